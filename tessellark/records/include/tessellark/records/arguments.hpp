#pragma once
// Launch-argument templates of a version document: "game" and "jvm" lists of plain texts
// and conditional arguments.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "tessellark/records/rules.hpp"

namespace tessellark {

// One text, or a list of texts (a list of one stays a list).
using SingleOrVec = std::variant<std::string, std::vector<std::string>>;

struct VersionConditionalArgument {
  SingleOrVec value;
  std::optional<RuleList> rules;  // none and an empty list stay apart
  friend bool operator==(const VersionConditionalArgument&, const VersionConditionalArgument&) = default;
};

// A plain text or a conditional argument.
using VersionArgument = std::variant<std::string, VersionConditionalArgument>;

struct VersionArguments {
  std::vector<VersionArgument> game;
  std::vector<VersionArgument> jvm;
  friend bool operator==(const VersionArguments&, const VersionArguments&) = default;
};

// The value of "arguments": null gives none; object or array form.
halvenrod::json::Result<std::optional<VersionArguments>> deserialize_arguments(halvenrod::json::Reader& r);
halvenrod::json::Result<std::vector<VersionArgument>> deserialize_argument_list(halvenrod::json::Reader& r);

// Tries a buffered list element as a conditional argument; the failure only says it is not
// one (its text is the reason, for diagnostics).
std::expected<VersionConditionalArgument, std::string> deserialize_conditional_argument(
    const halvenrod::json::Value& value);
std::expected<SingleOrVec, std::string> deserialize_single_or_vec(const halvenrod::json::Value& value);

// The value of "arguments": null, or the object with the lists that are not empty.
void write_arguments(halvenrod::json::Writer& w, const std::optional<VersionArguments>& arguments);
// Writes the member "arguments".
void serialize_arguments_entry(halvenrod::json::Writer& w, const std::optional<VersionArguments>& arguments);
// Writes one member "game" or "jvm" with its list.
void serialize_argument_list(halvenrod::json::Writer& w, std::string_view key,
                             const std::vector<VersionArgument>& list);

}  // namespace tessellark
