/*
 * Maps each Error to a fixed phrase, returned as a view of a string literal and therefore valid
 * for the whole run.
 */
#include "common/crypto/error.hpp"

namespace halvenrod::crypto {

std::string_view describe(Error error) noexcept {
  switch (error) {
    case Error::InvalidLength: return "invalid length";
    case Error::InvalidCharacter: return "invalid character";
    case Error::InvalidPadding: return "invalid padding";
    case Error::NonCanonical: return "non-canonical encoding";
    case Error::InvalidFormat: return "invalid format";
    case Error::InvalidKey: return "invalid Ed25519 public key";
  }
  // Reached only by a value outside the enumerators.
  return "unknown error";
}

}  // namespace halvenrod::crypto
