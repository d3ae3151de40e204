/*
 * Turns each failure kind into a short fixed word for display; the return after the switch gives
 * "other" to a value outside the named enumerators.
 */
#include "common/http/error.hpp"

namespace halvenrod::http {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connect: return "connect";
    case ErrorKind::Tls: return "tls";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::SendFailed: return "send";
    case ErrorKind::BodyRead: return "body";
    case ErrorKind::Redirect: return "redirect";
    case ErrorKind::Aborted: return "aborted";
    case ErrorKind::Other: return "other";
  }
  return "other";
}

}  // namespace halvenrod::http
