#include <charconv>

#include "common/http/curl_setup.hpp"

namespace halvenrod::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

void ResponseHeadParser::feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new head: an earlier one belonged to a redirect or an interim (1xx) answer.
    head_.status = 0;
    head_.headers.clear();
    complete_ = false;
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    rest = trim(rest);
    int status = 0;
    std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(3, rest.size()), status);
    head_.status = status;
    return;
  }
  std::string_view t = trim(line);
  if (t.empty()) {
    complete_ = true;
    if (head_.status >= 300 && head_.status < 400) redirect_seen_ = true;
    return;
  }
  // Folded continuation lines (obsolete since RFC 7230) carry no field of their own.
  if (line.front() == ' ' || line.front() == '\t') return;
  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return;
  head_.headers.add(std::string(trim(t.substr(0, colon))), std::string(trim(t.substr(colon + 1))));
}

}  // namespace halvenrod::http
