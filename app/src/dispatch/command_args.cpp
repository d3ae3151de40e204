/*
 * Turns a page's JSON arguments into typed values or a rejection sentence. The getters share one
 * path: find looks the key up, missing words an absent key, and invalid words a value of the wrong
 * type or range. The optional getters treat absent and null alike and hand anything else to the
 * strict ones. Nothing is cached, so the calls may come in any order, but the object refers to the
 * command name and the arguments and must not outlive them.
 */
#include "dispatch/command_args.hpp"

#include <limits>

#include "common/json/reader.hpp"

namespace halvenrod::app {

// Arguments that are not an object give nullptr for any key, so a required argument is then
// reported as missing.
const json::Value* CommandArgs::find(std::string_view key) const {
  if (args_.kind() != json::Value::Kind::Object) return nullptr;
  return args_.find(key);
}

std::string CommandArgs::missing(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " +
         std::string(description);
}

// Returns a copy, so the text stays valid after the arguments are gone. An explicit null counts as
// present and is rejected for its type, not as missing.
std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (v->kind() != json::Value::Kind::String) {
    return std::unexpected(invalid(key, "invalid type: " + json::found::value(*v) + ", expected a string"));
  }
  return std::string(v->str());
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (v->kind() != json::Value::Kind::Bool) {
    return std::unexpected(invalid(key, "invalid type: " + json::found::value(*v) + ", expected a boolean"));
  }
  return v->boolean();
}

std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (v->kind() == json::Value::Kind::Unsigned) {
    // The largest accepted number is 4294967295; 4294967296 gets the "invalid value" rejection
    // instead of being cut down to 0 by the cast.
    if (v->u() <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v->u());
    return std::unexpected(invalid(key, "invalid value: " + json::found::value(*v) + ", expected u32"));
  }
  // Still an integer, so it is worded as a wrong value; text, booleans and the like fall through
  // to "invalid type".
  if (v->kind() == json::Value::Kind::Signed) {
    return std::unexpected(invalid(key, "invalid value: " + json::found::value(*v) + ", expected u32"));
  }
  return std::unexpected(invalid(key, "invalid type: " + json::found::value(*v) + ", expected u32"));
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  // The key is known to be present and not null here, so the strict getter can fail only on the
  // type.
  auto value = text(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_boolean(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  auto value = boolean(key);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<bool>(*value);
}

// Stops at the first bad key, so with two bad arguments the page hears only of the one listed
// first.
std::expected<void, std::string> CommandArgs::require_texts(std::initializer_list<std::string_view> keys) const {
  for (std::string_view key : keys) {
    if (auto value = text(key); !value) return std::unexpected(std::move(value.error()));
  }
  return {};
}

}  // namespace halvenrod::app
