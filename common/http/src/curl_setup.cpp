#include "common/http/curl_setup.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvenrod::http {
namespace {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl keeps pointers to RESOLVE and CONNECT_TO lists until a transfer ends, and the
// handles of the download engine outlive this call. The set of distinct lists is tiny
// (one per pinned host and test route), so they are interned for the life of the process.
curl_slist* interned_list(const std::vector<std::string>& entries) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, std::unique_ptr<curl_slist, SlistFree>> lists;
  std::lock_guard lock(mutex);
  auto& slot = lists[entries];
  if (!slot) {
    curl_slist* list = nullptr;
    for (const auto& e : entries) {
      curl_slist* grown = curl_slist_append(list, e.c_str());
      if (grown == nullptr) {
        curl_slist_free_all(list);
        return nullptr;
      }
      list = grown;
    }
    slot.reset(list);
  }
  return slot.get();
}

long clamp_ms(std::chrono::milliseconds d) {
  return d.count() <= 0 ? 1L : static_cast<long>(std::min<long long>(d.count(), 0x7fffffffLL));
}

#ifdef HALV_TEST_HOOKS
// Test builds only: trust one extra CA file and route chosen host:port pairs to loopback.
// Both come from the environment of the test process.
void apply_test_hooks(CURL* handle) {
  if (const char* ca = std::getenv("HALV_TEST_CA_FILE"); ca != nullptr && *ca != '\0') {
    // The test CA replaces the bundle file while CAPATH keeps pointing at the system's
    // hashed certificate folder, so the system roots stay trusted as well.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  }
  if (const char* routes = std::getenv("HALV_TEST_CONNECT_TO");
      routes != nullptr && *routes != '\0') {
    std::vector<std::string> entries;
    std::string_view rest = routes;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      if (!item.empty()) entries.emplace_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, interned_list(entries));
  }
}
#endif

}  // namespace

bool ensure_curl_initialised() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

void apply_options(CURL* handle, const ClientOptions& options) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");

  if (options.user_agent) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent->c_str());
  if (options.connect_timeout)
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*options.connect_timeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   options.total_timeout ? clamp_ms(*options.total_timeout) : 0L);
  if (options.low_speed_limit > 0 && options.low_speed_time.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_limit));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.low_speed_time.count()));
  }

  if (options.max_redirects > 0) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    // A redirect may never downgrade to plain http (or leave for another protocol).
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  }

  if (!options.pinned.empty()) {
    std::vector<std::string> entries;
    for (const auto& pin : options.pinned) {
      bool v6 = pin.address.find(':') != std::string::npos;
      entries.push_back(fmt::format("{}:{}:{}{}{}", pin.host, pin.port, v6 ? "[" : "", pin.address,
                                    v6 ? "]" : ""));
    }
    curl_easy_setopt(handle, CURLOPT_RESOLVE, interned_list(entries));
  }

  // An empty proxy string switches off the proxy environment variables as well.
  if (options.proxy == ProxyPolicy::None) curl_easy_setopt(handle, CURLOPT_PROXY, "");
  // A proxy's "200 Connection established" is not the server's answer: header callbacks
  // must only ever see the server's heads.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Older protocol versions are refused here, whatever the system's TLS policy allows.
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));

  // Certificates and host names are always checked; there is no switch to turn this off.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);

#ifdef HALV_TEST_HOOKS
  apply_test_hooks(handle);
#endif
}

Error classify_failure(CURLcode code, std::string_view detail, bool response_started,
                       bool redirect_seen, bool aborted_by_caller) {
  Error error;
  error.curl_code = static_cast<int>(code);
  error.message = detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
  if (aborted_by_caller) {
    error.kind = ErrorKind::Aborted;
    error.message = "transfer stopped by the caller";
    return error;
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: error.kind = ErrorKind::Connect; break;
    case CURLE_OPERATION_TIMEDOUT: error.kind = ErrorKind::Timeout; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT: error.kind = ErrorKind::Tls; break;
    case CURLE_TOO_MANY_REDIRECTS: error.kind = ErrorKind::Redirect; break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // After a redirect answer this is the https-only redirect policy refusing the target.
      error.kind = redirect_seen ? ErrorKind::Redirect : ErrorKind::Other;
      break;
    case CURLE_SEND_ERROR: error.kind = ErrorKind::SendFailed; break;
    case CURLE_GOT_NOTHING: error.kind = ErrorKind::SendFailed; break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSL_SHUTDOWN_FAILED:
      error.kind = response_started ? ErrorKind::BodyRead : ErrorKind::SendFailed;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR: error.kind = ErrorKind::Aborted; break;
    default: error.kind = ErrorKind::Other; break;
  }
  return error;
}

}  // namespace halvenrod::http
