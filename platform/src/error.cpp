/*
 * Builds an error from a kind and a text, with code 0.
 */
#include "platform/error.hpp"

namespace halvenrod::platform {

Error make_error(ErrorKind kind, std::string message) {
  return Error{.kind = kind, .code = 0, .message = std::move(message)};
}

}  // namespace halvenrod::platform
