/*
 * Gives each request method its upper-case HTTP name; a value outside the enumerators falls
 * through to "GET".
 */
#include "common/http/request.hpp"

namespace halvenrod::http {

std::string_view to_string(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

}  // namespace halvenrod::http
