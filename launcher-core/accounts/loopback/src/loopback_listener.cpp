/*
 * Receives a sign-in code over HTTP on a loopback port. start_loopback_listener opens the socket,
 * makes a random path and starts the thread, which owns the socket from then on. The thread's loop
 * polls, accepts and collects request heads from several clients; finish has each completed one
 * judged, puts a valid code into the shared slot and only then answers. Owner and thread share
 * that slot and an atomic stop flag. The loop ends on the first valid code, the flag, the
 * lifetime, a spent connection budget or a socket failure.
 */
#include "core/loopback/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/random.hpp"
#include "common/text/utf8.hpp"
#include "common/url/form_urlencoded.hpp"
#include "common/url/url.hpp"

namespace halvenrod::core {
namespace {

using Clock = std::chrono::steady_clock;

// The size is tested before each read, so a buffer can reach at most 8191 + 1024 = 9215 bytes.
constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kReceiveSize = 1024;
// Setting the stop flag does not wake poll, so this wait bounds how long the thread takes to
// notice it.
constexpr std::chrono::milliseconds kIdleRound{25};
// frame-ancestors and base-uri do not fall back to default-src, so they have to be named.
constexpr std::string_view kBasePolicy = "default-src 'none'; frame-ancestors 'none'; base-uri 'none'";

CoreError system_error(int code) { return CoreError::io(std::error_code(code, std::generic_category())); }

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_code(std::string_view text) {
  // 43 characters is what 32 bytes take in unpadded base64url: 256 bits at 6 per character,
  // rounded up.
  if (text.size() != 43) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Status and policy go into the head unescaped, so they must not contain line breaks. The code
// arrives in the URL, which is why caching and the referrer are switched off.
std::string answer(std::string_view status, std::string_view body, std::string_view policy) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += "Content-Security-Policy: " + std::string(policy) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// The page with CR LF turned into LF, and the policy that admits exactly its style block.
std::string success_answer() {
  std::string page(loopback_completion_page());
  // Browsers normalise CR LF to LF before hashing a style block, so a hash taken over CR LF would
  // not match. After the erase, the search goes on from the LF that moved into this position.
  for (std::size_t at = page.find("\r\n"); at != std::string::npos; at = page.find("\r\n", at)) page.erase(at, 1);
  std::string policy(kBasePolicy);
  const auto open = page.find("<style>");
  const auto close = open == std::string::npos ? std::string::npos : page.find("</style>", open);
  if (close != std::string::npos) {
    const auto start = open + std::string_view("<style>").size();
    // The hash covers only the text between the tags, as the policy's hash sources require.
    const auto digest = crypto::sha256(std::string_view(page).substr(start, close - start));
    policy += "; style-src 'sha256-" + crypto::base64_encode(crypto::ByteView(digest)) + "'";
  }
  return answer("200 OK", page, policy);
}

// Runs of whitespace yield no empty tokens. The tokens are views into the line and live no longer
// than it does.
std::vector<std::string_view> split_unicode_whitespace(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    // The line is valid UTF-8 already; find the length of this code point.
    const auto b = static_cast<unsigned char>(line[i]);
    // The lead byte gives the length: 0xD0 shifted right by 5 is 6, so two bytes; 0xE2 shifted
    // right by 4 is 0xE, so three.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    const auto decoded = text::decode_utf8(line.substr(i, len));
    const bool space = decoded && decoded->size() == 1 && text::is_unicode_whitespace((*decoded)[0]);
    if (space) {
      if (start != std::string_view::npos) tokens.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) tokens.push_back(line.substr(start));
  return tokens;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for the negative values a plain char can hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The Host header must name this listener as the browser was sent to it: a page that reaches
// 127.0.0.1 through a name it controls (DNS rebinding) sends its own name.
bool host_is_ours(std::string_view head, std::string_view expected_host) {
  // Starting at the first line feed skips the request line.
  std::size_t line_start = head.find('\n');
  bool found = false;
  while (line_start != std::string_view::npos) {
    ++line_start;
    const auto line_end = head.find('\n', line_start);
    std::string_view line = head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                           : line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "host")) {
      if (found) return false;  // two Host headers: refuse rather than guess
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value != expected_host) return false;
      found = true;
    }
    line_start = line_end;
  }
  // A request without a Host header is refused, even under HTTP/1.0.
  return found;
}

// The code of a valid callback, or nothing (the request gets the refusal).
std::optional<std::string> judge(std::string_view buffer, std::string_view expected_path, std::string_view expected_host) {
  const auto head_end = buffer.find("\r\n\r\n");
  // Also catches connections that timed out, closed early or hit the size limit before the head
  // was complete.
  if (head_end == std::string_view::npos) return std::nullopt;
  // Must come before the split below, which relies on valid UTF-8 to step through the line.
  if (!text::is_valid_utf8(buffer)) return std::nullopt;
  std::string_view request_line = buffer.substr(0, buffer.find('\n'));
  if (request_line.ends_with('\r')) request_line.remove_suffix(1);
  const auto tokens = split_unicode_whitespace(request_line);
  if (tokens.size() != 3 || tokens[0] != "GET" || !tokens[1].starts_with('/') ||
      (tokens[2] != "HTTP/1.1" && tokens[2] != "HTTP/1.0")) {
    return std::nullopt;
  }
  // The extra 2 keeps the line break of the last header and drops the blank line.
  if (!host_is_ours(buffer.substr(0, head_end + 2), expected_host)) return std::nullopt;
  auto target = url::parse("http://127.0.0.1" + std::string(tokens[1]));
  if (!target || target->pathname() != expected_path || target->fragment()) return std::nullopt;
  const auto pairs = url::parse_form_urlencoded(target->query().value_or(""));
  // Exactly one pair is allowed, so a repeated code or an additional parameter is refused.
  if (pairs.size() != 1 || pairs[0].first != "code" || !is_code(pairs[0].second)) return std::nullopt;
  return pairs[0].second;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a browser that has already closed the connection would end the process
    // with SIGPIPE. A short send just continues with the rest.
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool peer_is_loopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

struct Connection {
  // finish sets this back to -1 after closing, which marks the entry for removal from the open
  // list.
  int fd = -1;
  std::string buffer;
  Clock::time_point deadline;
  bool done = false;  // the head is complete, the peer closed, or the time is up
};

// Passed to the thread by value, so the thread depends on nothing in the starting function's
// frame.
struct Served {
  int listen_fd;
  std::string expected_path;
  std::string expected_host;
  std::shared_ptr<HandoffSlot> handoff;
  std::shared_ptr<std::atomic<bool>> stop;
  LoopbackLimits limits;
};

// Answers one finished connection and closes it; true when it carried the code.
bool finish(Connection& c, const Served& s) {
  // The answer goes out in blocking mode, each send waiting at most the head timeout.
  const int flags = ::fcntl(c.fd, F_GETFL);
  // On a non-blocking socket a full send buffer would make send_all give up and cut the page
  // short.
  if (flags >= 0) ::fcntl(c.fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{};
  // 2500 ms, for example, becomes 2 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(s.limits.head_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((s.limits.head_timeout.count() % 1000) * 1000);
  ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  auto code = judge(c.buffer, s.expected_path, s.expected_host);
  if (code) {
    // Offered before the answer is sent, so a browser that hangs up early does not lose the code.
    s.handoff->offer(std::move(*code));
    send_all(c.fd, success_answer());
  } else {
    send_all(c.fd, answer("404 Not Found", kLoopbackRefusalBody, kBasePolicy));
  }
  ::close(c.fd);
  c.fd = -1;
  // Moving the string out leaves the optional engaged, so this is still true for a valid request.
  return code.has_value();
}

void serve_loopback_callback(Served s) {
  const auto deadline = Clock::now() + s.limits.lifetime;
  std::size_t accepted = 0;
  std::vector<Connection> open;
  bool finished = false;
  while (!finished) {
    if (s.stop->load() || Clock::now() >= deadline) break;
    // A spent budget stops new clients only; those already accepted are still served.
    if (accepted >= s.limits.max_connections && open.empty()) break;

    std::vector<pollfd> fds;
    const bool may_accept = accepted < s.limits.max_connections && open.size() < s.limits.max_open_connections;
    // Left out when no client may be accepted, since a waiting connection would make poll return
    // at once and spin the loop.
    if (may_accept) fds.push_back({s.listen_fd, POLLIN, 0});
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(kIdleRound.count()));

    if (may_accept) {
      for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // Accepted sockets do not inherit non-blocking mode on Linux, so it is requested here;
        // otherwise one silent client would block the read loop.
        const int fd = ::accept4(s.listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
          finished = true;  // the socket is unusable: end quietly
          break;
        }
        // Counted before the peer check, so a rejected peer uses up budget too.
        ++accepted;
        if (!peer_is_loopback(peer)) {
          ::close(fd);
        } else {
          // The deadline is fixed at accept and not extended by incoming bytes, so trickling data
          // gains a client no time.
          open.push_back({fd, {}, Clock::now() + s.limits.head_timeout, false});
        }
        if (accepted >= s.limits.max_connections || open.size() >= s.limits.max_open_connections) break;
      }
    }

    const auto now = Clock::now();
    for (auto& c : open) {
      while (!c.done && c.buffer.size() < kHeadLimit) {
        char chunk[kReceiveSize];
        const auto got = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          c.done = true;
          break;
        }
        c.buffer.append(chunk, static_cast<std::size_t>(got));
        // Searches the whole buffer, because the blank line may be split between two reads.
        if (c.buffer.find("\r\n\r\n") != std::string::npos) c.done = true;
      }
      if (c.buffer.size() >= kHeadLimit || now >= c.deadline) c.done = true;
      // After the first valid code no further connection is answered.
      if (c.done && !finished && finish(c, s)) finished = true;
    }
    // Removal waits until the loop is over, as erasing inside it would invalidate the iteration.
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
  }
  // Finished connections are already gone from the list, so no descriptor is closed twice; the
  // rest close without an answer.
  for (auto& c : open) ::close(c.fd);
  ::close(s.listen_fd);
}

}  // namespace

CoreResult<LoopbackListener> start_loopback_listener(const LoopbackLimits& limits) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  // Callers pass errno as the argument, so it is read before close can overwrite it.
  auto fail = [fd](int code) {
    ::close(fd);
    return std::unexpected(system_error(code));
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  if (::listen(fd, 16) != 0) return fail(errno);
  const int flags = ::fcntl(fd, F_GETFL);
  // The accept loop ends on EAGAIN, so a blocking listener would hang the thread there.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(errno);
  const unsigned port = ntohs(address.sin_port);

  const std::string path = "/halv-id/discord/" + crypto::base64_encode_url_unpadded(crypto::random_bytes(32));
  auto handoff = std::make_shared<HandoffSlot>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::thread server;
  try {
    // The socket is already listening, so a browser may connect before the thread runs. Once the
    // thread starts it closes the socket; if starting throws, the handler below does.
    server = std::thread(serve_loopback_callback, Served{fd, path, host, handoff, stop, limits});
  } catch (const std::system_error& e) {
    return fail(e.code().value());
  }
  return LoopbackListener("http://" + host + path, std::move(handoff), std::move(stop), std::move(server));
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    // Assigning over a thread that is still joinable would terminate the process, so the current
    // one is stopped and joined first.
    stop_and_join();
    redirect_url_ = std::move(other.redirect_url_);
    handoff_ = std::move(other.handoff_);
    stop_ = std::move(other.stop_);
    server_ = std::move(other.server_);
  }
  return *this;
}

void LoopbackListener::stop_and_join() noexcept {
  // The flag must be set before the join, or the join could last for the rest of the lifetime. A
  // moved-from listener has no flag and no thread, so both steps are skipped.
  if (stop_) stop_->store(true);
  if (server_.joinable()) server_.join();
}

}  // namespace halvenrod::core
