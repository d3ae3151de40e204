#pragma once
// A small scriptable HTTP/1.1 server on 127.0.0.1 for hermetic tests, plain or TLS.
// Routes are scripted per method and path; every request is logged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvenrod::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (case-insensitive), if any.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

struct RecordedRequest {
  std::string method{};
  std::string target{};  // as sent: path and query
  std::string path{};    // target without the query
  HeaderList headers{};
  std::string body{};
  std::chrono::steady_clock::time_point arrived{};  // when the request head was complete
  std::size_t connection = 0;                       // which connection it came on (1, 2, ...)

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

enum class CutMode {
  Close,  // orderly close (TLS close_notify, then FIN)
  Reset,  // abortive close: SO_LINGER 0, the peer sees a reset
};

struct Reply {
  int status = 200;
  HeaderList headers{};
  std::string body{};

  // Framing. By default Content-Length is the body's length. `content_length` declares
  // another value (the connection is closed after the body when they differ).
  bool chunked = false;
  std::size_t chunk_size = 16 * 1024;  // also the write size of unchunked bodies
  std::optional<std::size_t> content_length{};

  std::chrono::milliseconds delay_before_headers{0};
  std::chrono::milliseconds delay_between_chunks{0};

  // Stop after this many body bytes and close the connection as `cut_mode` says.
  std::optional<std::size_t> cut_after{};
  CutMode cut_mode = CutMode::Close;

  // Serve `body` as a resource: answers If-None-Match / If-Modified-Since with 304 and
  // Range / If-Range with 206 or 416. ETag and Last-Modified below are sent when set.
  bool resource = false;
  std::optional<std::string> etag{};           // full tag, quotes included: "\"v1\""
  std::optional<std::string> last_modified{};  // an HTTP-date

  // Convenience builders.
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply redirect(int status, std::string location);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct ServerOptions {
  bool tls = true;
  std::vector<std::string> extra_names{};  // more DNS names for the server certificate
};

class Server {
 public:
  static std::expected<std::unique_ptr<Server>, std::string> start(ServerOptions options = {});
  ~Server();  // stops accepting, closes every connection, joins every thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  bool tls() const;
  // "https://localhost:PORT" (or http), and that origin followed by `path`.
  std::string origin() const;
  std::string url(std::string_view path) const;
  // Same, with another host name (for routing through HALV_TEST_CONNECT_TO).
  std::string url_for_host(std::string_view host, std::string_view path) const;

  // Scripting. `method` "*" matches any method; a HEAD falls back to the GET route.
  // `path` matches the target without its query. A queue is used in turn and its last
  // reply repeats once the queue is used up. Unscripted paths answer 404.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::vector<Reply> queue);
  void on(std::string method, std::string path, Handler handler);

  // The request log, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view path) const;
  void clear_requests();
  // Waits until at least `count` requests arrived; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t connections_accepted() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_{};
};

// Sets HALV_TEST_CA_FILE to the shared test CA and HALV_TEST_CONNECT_TO to the given
// libcurl connect-to entries ("host:port:127.0.0.1:port") for the life of the object, and
// clears the proxy variables so that no request of a test leaves the machine through a
// proxy. The previous values come back afterwards. Set it before starting transfers.
class ScopedTestHooks {
 public:
  explicit ScopedTestHooks(std::vector<std::string> connect_to = {}, bool trust_test_ca = true);
  ~ScopedTestHooks();
  ScopedTestHooks(const ScopedTestHooks&) = delete;
  ScopedTestHooks& operator=(const ScopedTestHooks&) = delete;

  // "host:port:127.0.0.1:<server port>" for the given server.
  static std::string route(std::string_view host, std::uint16_t port, const Server& server);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_{};
};

}  // namespace halvenrod::testsupport
