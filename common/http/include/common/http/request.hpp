#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/headers.hpp"
#include "common/http/response.hpp"

namespace halvenrod::http {

enum class Method { Get, Head, Post, Put, Delete };

std::string_view to_string(Method method);

// Called once with the final response head (after followed redirects), before the first
// body byte. Returning false stops the transfer with ErrorKind::Aborted.
using HeadCallback = std::function<bool(const ResponseHead&)>;
// Called with each body chunk as it arrives. Returning false stops the transfer with
// ErrorKind::Aborted. When set, Response::body stays empty.
using BodyCallback = std::function<bool(std::string_view chunk)>;

struct Request {
  Method method = Method::Get;
  std::string url{};   // absolute http(s) URL (a WHATWG URL's href)
  Headers headers{};   // Range, If-None-Match, Content-Type, ... are plain headers
  std::string body{};  // request body bytes (POST, PUT, DELETE); empty means none
  // Replaces the client's total timeout for this request only.
  std::optional<std::chrono::milliseconds> timeout{};
  HeadCallback on_head{};
  BodyCallback on_body{};
};

}  // namespace halvenrod::http
