#pragma once
// Strict gzip reading for small game files: exactly one member that uses up every input byte,
// inflated under a hard output cap so that a tiny file cannot expand without bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvenrod::core {

// The inflated bytes, or nothing for a decoding or checksum error, bytes after the member
// (a second member included) or more than `max_output` bytes of output.
std::optional<std::string> inflate_gzip_member(std::string_view compressed, std::size_t max_output);

}  // namespace halvenrod::core
