#pragma once
// libcurl-level pieces shared by Client and by code that drives easy handles itself
// (the download engine's multi loop). Includes curl.h, unlike the rest of the module.

#include <curl/curl.h>

#include <string_view>

#include "common/http/client.hpp"
#include "common/http/error.hpp"
#include "common/http/response.hpp"

namespace halvenrod::http {

// curl_global_init once per process, thread-safe. False when libcurl failed to initialise.
bool ensure_curl_initialised();

// Applies a client's settings to an easy handle: user agent, timeouts, stall limits,
// redirect policy (https only), pinned addresses, proxy policy, certificate verification,
// and in test builds the extra CA and connect-to hooks. The lists handed to libcurl are
// kept by this module for the life of the process, so nothing needs releasing.
void apply_options(CURL* handle, const ClientOptions& options);

// Maps a finished transfer's result to an Error. `response_started` tells whether a final
// response head had arrived (a receive failure after it is BodyRead, before it SendFailed);
// `redirect_seen` tells whether a redirect answer was received (an unsupported protocol
// then means a refused redirect target); `aborted_by_caller` marks a callback that
// stopped the transfer. `detail` is the CURLOPT_ERRORBUFFER text, may be empty.
Error classify_failure(CURLcode code, std::string_view detail, bool response_started,
                       bool redirect_seen, bool aborted_by_caller);

// Collects response header lines as libcurl hands them over (CURLOPT_HEADERFUNCTION).
// Each status line starts a new head, so after redirects and 1xx answers only the last
// head remains.
class ResponseHeadParser {
 public:
  void feed(std::string_view line);
  const ResponseHead& head() const { return head_; }
  ResponseHead& head() { return head_; }
  bool complete() const { return complete_; }            // the blank line after the head was seen
  bool redirect_seen() const { return redirect_seen_; }  // some head had a 3xx status

 private:
  ResponseHead head_;
  bool complete_ = false;
  bool redirect_seen_ = false;
};

}  // namespace halvenrod::http
