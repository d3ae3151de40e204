#pragma once
// Transfer failures as values. The kinds are what callers decide on: whether to retry,
// fall back to a cached copy, restart a body, or give up.

#include <string>
#include <string_view>

namespace halvenrod::http {

enum class ErrorKind {
  Connect,     // name resolution, refused or unreachable peer, connect timeout excluded
  Tls,         // handshake failure, untrusted or mismatched certificate
  Timeout,     // connect timeout, the request's total time limit, or a stalled transfer
  SendFailed,  // failed while sending the request or before the response head arrived
  BodyRead,    // the response head arrived, then the body broke off or could not be read
  Redirect,    // too many redirects, or a redirect to a target other than https
  Aborted,     // a caller's callback stopped the transfer
  Other,       // malformed request, unsupported scheme, out of memory, anything else
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message{};    // libcurl's own text, with its detail when it gives one
  int curl_code = 0;        // the CURLcode, 0 when the failure did not come from libcurl
  int response_status = 0;  // status of the last response head seen before the failure, 0 if none
  std::string url{};        // the address asked for; empty when the failure came before any request
};

std::string_view to_string(ErrorKind kind);

}  // namespace halvenrod::http
