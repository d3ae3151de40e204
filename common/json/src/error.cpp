/*
 * Renders an error as "path: message", or as the bare message when path is empty.
 */
#include "common/json/error.hpp"

namespace halvenrod::json {

std::string Error::text() const {
  if (path.empty()) return message;
  std::string out;
  out.reserve(path.size() + 2 + message.size());
  out.append(path).append(": ").append(message);
  return out;
}

}  // namespace halvenrod::json
