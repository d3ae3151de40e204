#pragma once

#include <string>

#include "common/http/headers.hpp"

namespace halvenrod::http {

struct ResponseHead {
  int status = 0;
  Headers headers{};
  std::string effective_url{};  // after redirects
};

struct Response {
  int status = 0;
  Headers headers{};            // of the final response only
  std::string body{};           // empty for HEAD, or when the request streamed its body
  std::string effective_url{};  // after redirects
};

}  // namespace halvenrod::http
