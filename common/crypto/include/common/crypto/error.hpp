#pragma once
// Failures of the decoders and key checks. Callers map them to their own messages; the
// description is for logs and developer-facing errors only.

#include <expected>
#include <string_view>

namespace halvenrod::crypto {

enum class Error {
  InvalidLength,     // wrong number of characters or bytes for the form asked for
  InvalidCharacter,  // a character outside the alphabet (white space included)
  InvalidPadding,    // "=" missing, misplaced, forbidden or not canonical
  NonCanonical,      // non-zero unused bits in the last base64 symbol
  InvalidFormat,     // text does not match any accepted layout (UUID forms)
  InvalidKey,        // bytes are not a usable Ed25519 public key
};

std::string_view describe(Error error) noexcept;

template <class T>
using Result = std::expected<T, Error>;

}  // namespace halvenrod::crypto
