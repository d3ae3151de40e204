/*
 * Runs an HTTP/1.1 server on the loopback interface, plain or TLS, that gives scripted answers and
 * records what it was asked. One thread accepts, and each connection gets its own thread, which
 * reads a request, logs it, picks a reply by method and path, and sends it, with delays or a cut
 * if the reply asks for them. Test threads and connection threads share the routes and the log
 * under one mutex. Destruction stops the acceptor first, then wakes and joins the connections.
 */
#include "testsupport/server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "resource.hpp"
#include "testsupport/test_ca.hpp"

namespace halvenrod::testsupport {
namespace {

// Tested before each read while the end of the head is missing, so the buffer can pass this limit
// by up to one chunk.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// The casts matter: tolower is undefined for negative values, which a plain char above 127 can be.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Searches a comma-separated header value without regard to case, so "keep-alive, Close" holds the
// token close. An absent header holds none.
bool has_token(std::optional<std::string_view> value, std::string_view token) {
  if (!value) return false;
  std::string_view v = *value;
  while (!v.empty()) {
    std::size_t comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (iequal(item, token)) return true;
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return false;
}

// One accepted socket, plain or TLS. The descriptor is closed only by its owner thread,
// under the lock, so that the server's shutdown can wake a blocked read without racing a
// reuse of the descriptor number.
struct Socket {
  std::mutex mutex;
  int fd = -1;
  SSL* ssl = nullptr;

  // End of stream and errors both come back as -1; callers treat either as the end of the
  // connection.
  long read(char* buf, std::size_t n) {
    if (ssl != nullptr) {
      int got = SSL_read(ssl, buf, static_cast<int>(n));
      return got > 0 ? got : -1;
    }
    for (;;) {
      ssize_t got = ::recv(fd, buf, n, 0);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? got : -1;
    }
  }

  // Loops because a send may take only part of the data. False means the peer can no longer be
  // written to, and some of the data may already have gone out.
  bool write(std::string_view data) {
    while (!data.empty()) {
      long sent;
      if (ssl != nullptr) {
        int w = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        sent = w > 0 ? w : -1;
      } else {
        sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
      }
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Calling it again does nothing, since fd is -1 by then. Reset sets a zero linger time, which
  // makes the kernel drop unsent data and send RST instead of FIN, and skips the TLS close
  // message. The other mode ends the TLS session and the sending side in order.
  void close(CutMode mode) {
    std::lock_guard lock(mutex);
    if (fd < 0) return;
    if (mode == CutMode::Reset) {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      if (ssl != nullptr) SSL_shutdown(ssl);
      ::shutdown(fd, SHUT_WR);
    }
    if (ssl != nullptr) {
      SSL_free(ssl);
      ssl = nullptr;
    }
    ::close(fd);
    fd = -1;
  }

  // Shuts the socket down but leaves fd open: a blocked recv returns, and the owner thread then
  // closes the descriptor itself.
  void wake() {
    std::lock_guard lock(mutex);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

// Held by pointer in the server's list, so its address stays fixed while its thread uses it. done
// is set as the thread's last step and tells the acceptor that a join will not wait long.
struct Connection {
  Socket socket;
  std::thread thread;
  std::atomic<bool> done{false};
};

// Answers either from handler or, when that is empty, from queue, where next is the index of the
// coming reply. The queue of a route without a handler must not be empty.
struct Route {
  std::string method;
  std::string path;
  std::vector<Reply> queue;
  std::size_t next = 0;
  Handler handler;
};

struct ParsedHead {
  RecordedRequest request;
  bool keep_alive = true;
  std::size_t content_length = 0;
  bool expect_continue = false;
};

// Expects the head up to and including the blank line. GET /a?x=1 HTTP/1.1 gives method GET,
// target /a?x=1 and path /a. Nothing is returned for a request line with fewer than two spaces, a
// header line without a colon, or a Content-Length that is not a plain number; serve answers those
// with 400.
std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead out;
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  out.request.method = std::string(line.substr(0, sp1));
  out.request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  out.request.path = out.request.target.substr(0, out.request.target.find('?'));
  head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    out.request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  const auto& req = out.request;
  // HTTP/1.1 connections persist unless the client says close; with any other version they end
  // unless it says keep-alive.
  out.keep_alive = version == "HTTP/1.1" ? !has_token(req.header("Connection"), "close")
                                         : has_token(req.header("Connection"), "keep-alive");
  if (auto cl = req.header("Content-Length")) {
    auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), out.content_length);
    if (ec != std::errc() || p != cl->data() + cl->size()) return std::nullopt;
  }
  out.expect_continue = has_token(req.header("Expect"), "100-continue");
  return out;
}

}  // namespace

// The mutex guards routes, log, accepted and, while the acceptor runs, connections. It is not held
// while a handler runs or a socket is read or written, so a slow client does not hold up the
// others. The object must stay at one address, because the threads keep pointers to it.
struct Server::Impl {
  ServerOptions options;
  int listen_fd = -1;
  std::uint16_t port = 0;
  SSL_CTX* ssl_ctx = nullptr;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // new requests in the log, or stopping
  std::vector<Route> routes;
  std::vector<RecordedRequest> log;
  std::list<std::unique_ptr<Connection>> connections;
  std::size_t accepted = 0;

  ~Impl() {
    // Set before anything is woken, so that each thread that wakes sees it and leaves its loop.
    stopping = true;
    if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    // Closed only after the join, so the acceptor can never call accept on a descriptor number
    // that has been reused.
    if (listen_fd >= 0) ::close(listen_fd);
    {
      // Taking the lock closes a gap: a thread in pause has either yet to test stopping or is
      // already waiting, so the notification cannot fall between the two.
      std::lock_guard lock(mutex);
      changed.notify_all();
    }
    // No lock is needed to walk the list, since the acceptor, the one thread that changes it, has
    // ended. Holding the lock through the joins would block connection threads that still need it.
    for (auto& c : connections) c->socket.wake();
    for (auto& c : connections)
      if (c->thread.joinable()) c->thread.join();
    // Must follow the joins: destroying a joinable std::thread ends the process.
    connections.clear();
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
  }

  // Sleeps unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return !stopping;
    std::unique_lock lock(mutex);
    // The wait releases the mutex while it sleeps. New requests notify changed as well, but the
    // predicate sends the thread back to sleep until the time is up or the server stops.
    changed.wait_for(lock, d, [&] { return stopping.load(); });
    return !stopping;
  }

  void accept_loop() {
    while (!stopping) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A signal, or a client that gave up before being accepted, is no reason to stop. Any
        // other error ends the loop, including the one caused by shutting down the listening
        // socket.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      // Reap finished connections so a long test does not pile up threads.
      for (auto it = connections.begin(); it != connections.end();) {
        // Joining under the lock cannot deadlock, because a thread that has set done no longer
        // takes the mutex.
        if ((*it)->done) {
          (*it)->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      auto conn = std::make_unique<Connection>();
      conn->socket.fd = fd;
      // Numbers start at 1 and are not reused, so requests with the same connection value came
      // over the same socket.
      std::size_t id = ++accepted;
      Connection* raw = conn.get();
      connections.push_back(std::move(conn));
      raw->thread = std::thread([this, raw, id] {
        serve(*raw, id);
        raw->done = true;
      });
    }
  }

  // Fills handler and returns nothing when the route has one; otherwise returns the reply itself.
  // The handler is copied so that it can run after the lock is released, even if the route is
  // replaced meanwhile.
  std::optional<Reply> pick(const RecordedRequest& request, Handler& handler) {
    std::lock_guard lock(mutex);
    auto find = [&](std::string_view method) -> Route* {
      for (auto& r : routes)
        if (r.path == request.path && r.method == method) return &r;
      return nullptr;
    };
    // An exact method goes before "*", and a HEAD request falls back to the GET route last.
    // send_reply then leaves out the body.
    Route* route = find(request.method);
    if (route == nullptr) route = find("*");
    if (route == nullptr && request.method == "HEAD") route = find("GET");
    if (route == nullptr) return Reply::text(404, "not found\n");
    if (route->handler) {
      handler = route->handler;
      return std::nullopt;
    }
    Reply reply = route->queue[route->next];
    // The last reply is repeated for good: a queue of 503, 200 answers 503 once and 200 from then
    // on.
    if (route->next + 1 < route->queue.size()) ++route->next;
    return reply;
  }

  void serve(Connection& conn, std::size_t id) {
    Socket& sock = conn.socket;
    if (ssl_ctx != nullptr) {
      SSL* ssl = SSL_new(ssl_ctx);
      {
        std::lock_guard lock(sock.mutex);
        // Set under the socket's lock like fd. From here close frees it, on the failed handshake
        // below too.
        sock.ssl = ssl;
      }
      SSL_set_fd(ssl, sock.fd);
      if (SSL_accept(ssl) != 1) {
        ERR_clear_error();  // a client that refuses our certificate ends up here
        sock.close(CutMode::Close);
        return;
      }
    }
    std::string buffer;
    char chunk[16384];
    while (!stopping) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead) {
          sock.close(CutMode::Close);
          return;
        }
        long got = sock.read(chunk, sizeof chunk);
        if (got <= 0) {
          ERR_clear_error();
          sock.close(CutMode::Close);
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      auto arrived = std::chrono::steady_clock::now();
      auto parsed = parse_head(std::string_view(buffer).substr(0, head_end + 4));
      if (!parsed) {
        sock.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        sock.close(CutMode::Close);
        return;
      }
      // Bytes past the head stay in the buffer: first the body, then perhaps the start of a next
      // request that the client sent early.
      buffer.erase(0, head_end + 4);
      // A client that sent Expect may hold its body back until this line arrives, and the loop
      // below would wait for it.
      if (parsed->expect_continue && parsed->content_length > 0)
        sock.write("HTTP/1.1 100 Continue\r\n\r\n");
      while (buffer.size() < parsed->content_length) {
        long got = sock.read(chunk, sizeof chunk);
        if (got <= 0) {
          sock.close(CutMode::Close);
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      RecordedRequest& request = parsed->request;
      request.body = buffer.substr(0, parsed->content_length);
      buffer.erase(0, parsed->content_length);
      request.arrived = arrived;
      request.connection = id;
      {
        std::lock_guard lock(mutex);
        // Logged before the reply is chosen and sent, so a test that has its answer will find the
        // request in the log.
        log.push_back(request);
        changed.notify_all();
      }
      Handler handler;
      std::optional<Reply> reply = pick(request, handler);
      if (!reply) reply = handler(request);
      if (reply->resource) reply = answer_resource(*reply, request);
      auto outcome = send_reply(sock, *reply, request);
      if (outcome == Outcome::Cut) {
        sock.close(reply->cut_mode);
        return;
      }
      if (outcome == Outcome::Close || !parsed->keep_alive) break;
    }
    sock.close(CutMode::Close);
  }

  // KeepAlive lets serve read the next request if the client agreed to that, Close ends the
  // connection in order, and Cut ends it in the reply's cut_mode.
  enum class Outcome { KeepAlive, Close, Cut };

  Outcome send_reply(Socket& sock, const Reply& reply, const RecordedRequest& request) {
    if (!pause(reply.delay_before_headers)) return Outcome::Close;
    const bool head = request.method == "HEAD";
    const bool bodiless_status =
        (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304;
    // A framing header given in the reply goes out as it is, and none is added beside it. This
    // lets a test send a length that does not fit the body.
    const bool user_framing = find_header(reply.headers, "Content-Length").has_value() ||
                              find_header(reply.headers, "Transfer-Encoding").has_value();
    const std::size_t declared = reply.content_length.value_or(reply.body.size());

    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
    for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
    if (!bodiless_status && !user_framing) {
      if (reply.chunked)
        out += "Transfer-Encoding: chunked\r\n";
      else
        out += fmt::format("Content-Length: {}\r\n", declared);
    }
    out += "\r\n";
    if (!sock.write(out)) return Outcome::Close;
    // These replies end with their headers. Body bytes sent here would be read by the client as
    // the start of the next response.
    if (head || bodiless_status) return Outcome::KeepAlive;

    // At least 1, since a step of 0 would keep the loop below from advancing.
    const std::size_t step = std::max<std::size_t>(1, reply.chunk_size);
    std::size_t sent = 0;
    std::string_view body = reply.body;
    while (sent < body.size()) {
      if (sent > 0 && !pause(reply.delay_between_chunks)) return Outcome::Close;
      std::size_t n = std::min(step, body.size() - sent);
      // cut_after counts body bytes, not chunk framing. With chunk_size 10 and cut_after 25,
      // pieces of 10, 10 and 5 go out before the cut. With cut_after 0, just the headers go out.
      bool cut = reply.cut_after && sent + n >= *reply.cut_after;
      if (cut) n = *reply.cut_after - sent;
      if (n > 0) {
        std::string_view piece = body.substr(sent, n);
        bool ok = reply.chunked ? sock.write(fmt::format("{:x}\r\n", n)) && sock.write(piece) &&
                                      sock.write("\r\n")
                                : sock.write(piece);
        if (!ok) return Outcome::Close;
        sent += n;
      }
      if (cut) return Outcome::Cut;
    }
    // Reached with an empty body and cut_after 0, where the loop never ran. A cut_after beyond the
    // end of the body has no effect.
    if (reply.cut_after && *reply.cut_after <= sent) return Outcome::Cut;
    if (reply.chunked && !sock.write("0\r\n\r\n")) return Outcome::Close;
    // When the declared length is wrong, the client would wait for missing bytes or take surplus
    // ones for the next response, so the connection cannot be used again.
    if (!reply.chunked && !user_framing && declared != body.size()) return Outcome::Close;
    if (has_token(find_header(reply.headers, "Connection"), "close")) return Outcome::Close;
    return Outcome::KeepAlive;
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

// Any early return destroys impl, whose destructor releases the TLS context and the socket made so
// far. The acceptor starts last, when the fields it reads are set.
std::expected<std::unique_ptr<Server>, std::string> Server::start(ServerOptions options) {
  // A client that goes away mid-reply must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);

  if (impl->options.tls) {
    auto ca = TestCa::shared();
    if (!ca) return std::unexpected(ca.error());
    auto cert = (*ca)->issue(impl->options.extra_names);
    if (!cert) return std::unexpected(cert.error());
    impl->ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (impl->ssl_ctx == nullptr) return std::unexpected("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(impl->ssl_ctx, TLS1_2_VERSION);
    BIO* cb = BIO_new_mem_buf(cert->cert_pem.data(), static_cast<int>(cert->cert_pem.size()));
    X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(cert->key_pem.data(), static_cast<int>(cert->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    bool ok = x != nullptr && key != nullptr && SSL_CTX_use_certificate(impl->ssl_ctx, x) == 1 &&
              SSL_CTX_use_PrivateKey(impl->ssl_ctx, key) == 1;
    // The context holds its own references after a successful load, so these are dropped either
    // way; both calls accept null.
    X509_free(x);
    EVP_PKEY_free(key);
    if (!ok) return std::unexpected("cannot load the server certificate");
  }

  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  int one = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname reads back below. Servers in
  // parallel tests therefore do not collide.
  addr.sin_port = 0;
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, 128) != 0)
    return std::unexpected(fmt::format("bind/listen: {}", std::strerror(errno)));
  socklen_t len = sizeof addr;
  ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl->port = ntohs(addr.sin_port);
  // The thread gets the plain pointer, which stays valid when the unique_ptr moves into the
  // Server. Clients may connect as soon as start returns, because the socket is already listening.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }
bool Server::tls() const { return impl_->ssl_ctx != nullptr; }

std::string Server::origin() const {
  return fmt::format("{}://127.0.0.1:{}", tls() ? "https" : "http", impl_->port);
}

std::string Server::url(std::string_view path) const { return origin() + std::string(path); }

// Only the name in the URL changes; the server still listens on the loopback address alone, so the
// client must be made to connect there, for example with ScopedTestHooks::route.
std::string Server::url_for_host(std::string_view host, std::string_view path) const {
  return fmt::format("{}://{}:{}{}", tls() ? "https" : "http", host, impl_->port, path);
}

void Server::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

// Replaces a route with the same method and path, and so starts again at the first reply. An empty
// queue becomes a single 404, because pick reads an element without checking.
void Server::on(std::string method, std::string path, std::vector<Reply> queue) {
  if (queue.empty()) queue.push_back(Reply::text(404, "not found\n"));
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->routes,
                [&](const Route& r) { return r.method == method && r.path == path; });
  impl_->routes.push_back(Route{std::move(method), std::move(path), std::move(queue), 0, {}});
}

void Server::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->routes,
                [&](const Route& r) { return r.method == method && r.path == path; });
  impl_->routes.push_back(Route{std::move(method), std::move(path), {}, 0, std::move(handler)});
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> Server::requests_for(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// Counts the whole log, not just requests that arrive during the call: with 2 already logged, a
// count of 3 waits for one more. False means the time ran out.
bool Server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

// Counts from the start of the server, including connections whose TLS handshake failed;
// clear_requests does not reset it.
std::size_t Server::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace halvenrod::testsupport
