/*
 * Builds the phrases that describe an expected struct; a count of 1 gives "1 element", 0 gives "0
 * elements".
 */
#include "common/json/record.hpp"

#include <fmt/format.h>

namespace halvenrod::json {

std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_length_expectation(std::string_view name, std::size_t n) {
  return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

}  // namespace halvenrod::json
