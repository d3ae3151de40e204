#pragma once
// Reading a command's camelCase arguments from the page's argument object, with the
// rejection texts the page sees for a missing key or a value of the wrong type.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"

namespace halvenrod::app {

class CommandArgs {
 public:
  // `args` is the page's argument object (anything else reads as an empty one).
  CommandArgs(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  // Absent or null: nullopt.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  // Checks required text arguments whose values the command does not use yet; the first
  // rejection in key order.
  std::expected<void, std::string> require_texts(std::initializer_list<std::string_view> keys) const;

 private:
  const json::Value* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view description) const;

  std::string_view command_;
  const json::Value& args_;
};


}  // namespace halvenrod::app
