#pragma once
// Rules of a version document: whether a library or a launch argument applies to this
// machine. Operating-system version patterns are compiled once, while the document is read.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace re2 {
class RE2;
}

namespace tessellark {

enum class RuleAction : std::uint8_t { Allow, Disallow };

std::string_view rule_action_text(RuleAction a) noexcept;

// A compiled operating-system version pattern that keeps its source text. Equal when the
// source texts are equal.
class OsVersionPattern {
 public:
  // Compiles with the engine's defaults (case-sensitive, UTF-8, no added anchors). The
  // engine refuses back-references and look-around; the error is its own description.
  static std::expected<OsVersionPattern, std::string> compile(std::string source);

  [[nodiscard]] const std::string& source() const noexcept { return source_; }
  // True when the pattern matches anywhere in `text`.
  [[nodiscard]] bool find_in(std::string_view text) const;

  friend bool operator==(const OsVersionPattern& a, const OsVersionPattern& b) { return a.source_ == b.source_; }

 private:
  OsVersionPattern(std::string source, std::shared_ptr<const re2::RE2> regex)
      : source_(std::move(source)), regex_(std::move(regex)) {}
  std::string source_;
  std::shared_ptr<const re2::RE2> regex_;  // immutable, so copies share it
};

struct RuleOs {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<OsVersionPattern> version;
  friend bool operator==(const RuleOs&, const RuleOs&) = default;
};

struct Rule {
  RuleAction action = RuleAction::Allow;
  RuleOs os;
  std::unordered_map<std::string, bool> features;
  friend bool operator==(const Rule&, const Rule&) = default;
};

using RuleList = std::vector<Rule>;

// The value of a "rules" member: null gives none, an array gives the list in order.
halvenrod::json::Result<std::optional<RuleList>> deserialize_rule_list(halvenrod::json::Reader& r);
// One rule, object or array form.
halvenrod::json::Result<Rule> deserialize_rule(halvenrod::json::Reader& r);
// Writes the list as an array ("[]" when empty); every rule with "action", "os", "features".
void write_rule(halvenrod::json::Writer& w, const RuleList& rules);
// The value of a "rules" member: null, or the list.
void write_rule_list(halvenrod::json::Writer& w, const std::optional<RuleList>& rules);

}  // namespace tessellark
