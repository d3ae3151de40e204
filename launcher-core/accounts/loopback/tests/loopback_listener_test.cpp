/*
 * Drives real loopback listeners over TCP and checks which HTTP request counts as the sign-in
 * callback, what other requests receive, and when the port stops accepting. `start` opens a
 * listener and splits its redirect URL into port, path and Host value; `get` builds a request from
 * those, and `round_trip` sends it and reads until the peer closes. `port_closes` watches the end
 * from outside by connecting until a connection fails. Each test starts its own listeners, so the
 * tests share only the constants.
 */
#include "core/loopback/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"

using namespace halvenrod;
using namespace halvenrod::core;
using namespace std::chrono_literals;

namespace {

// 43 characters is the accepted code length: the refusal table below tries 42 and 44 and expects
// both to fail.
const std::string kCode(43, 'C');

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return -1;
  }
  // A reply that never comes ends `recv` after 10 seconds, so a stuck listener fails an assertion
  // instead of hanging the run. Timeouts under test must stay well below this.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Takes ownership of `fd` and closes it, so callers must not close it again. Zero (peer closed)
// and a negative result (error or timeout) both end the loop, and whatever arrived before that is
// returned.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string round_trip(std::uint16_t port, std::string_view request) {
  const int fd = connect_to(port);
  // This marker equals no HTTP reply, so a failed connection shows up clearly in a failed
  // comparison.
  if (fd < 0) return "<refused>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return read_all(fd);
}

// Each probe that connects is a real connection for the listener under test, closed again without
// sending a byte.
bool port_closes(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Started {
  LoopbackListener listener;
  std::uint16_t port;
  std::string path;
  std::string host;
};

Started start(const LoopbackLimits& limits = {}) {
  auto listener = start_loopback_listener(limits);
  EXPECT_TRUE(listener);
  const std::string url = listener->redirect_url();
  const auto port_end = url.find('/', 17);
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, port_end - 17)));
  return {std::move(*listener), port, url.substr(port_end), url.substr(7, port_end - 7)};
}

std::string get(const Started& s, std::string_view target, std::string_view version = "HTTP/1.1") {
  return "GET " + std::string(target) + " " + std::string(version) + "\r\nHost: " + s.host + "\r\n\r\n";
}

// Compared as a whole, so a change to any header, their order or the text must be made here too.
// Content-Length counts UTF-8 bytes: 26 Cyrillic letters of 2 bytes plus 3 spaces and a full stop
// make 56.
const std::string kRefusal =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 56\r\n"
    "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'; base-uri 'none'\r\n"
    "Connection: close\r\n\r\nПопытка входа не подтверждена.";

}  // namespace

TEST(LoopbackListener, RedirectAddressHasAFreshTokenEachStart) {
  auto a = start();
  auto b = start();
  EXPECT_TRUE(a.listener.redirect_url().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(a.path.size(), std::string("/halv-id/discord/").size() + 43);
  EXPECT_TRUE(a.path.starts_with("/halv-id/discord/"));
  EXPECT_NE(a.path, b.path);
}

TEST(LoopbackListener, ValidCallbackStoresTheCodeServesThePageAndEnds) {
  auto s = start();
  const std::string reply = round_trip(s.port, get(s, s.path + "?code=" + kCode));
  // The reply has been read to its end by now, so the code must be stored before the listener
  // finishes the connection.
  EXPECT_EQ(s.listener.code(), kCode);
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 200);
  const auto head_end = reply.find("\r\n\r\n");
  const std::string body = reply.substr(head_end + 4);
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  const auto open = body.find("<style>") + 7;
  // The policy hash covers the exact bytes between the style tags (`open` skips the 7 characters
  // of "<style>"). Changing even a space in the page's CSS without changing the header makes a
  // browser drop the styles.
  const auto digest = crypto::sha256(std::string_view(body).substr(open, body.find("</style>") - open));
  EXPECT_NE(reply.find("Content-Security-Policy: default-src 'none'; frame-ancestors 'none'; base-uri 'none'; "
                       "style-src 'sha256-" + crypto::base64_encode(crypto::ByteView(digest)) + "'\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("<title>Вход передан лаунчеру · HALVENROD</title>"), std::string::npos);
  EXPECT_EQ(body.find("<script"), std::string::npos);
  // `s.listener` is still alive here, so it is the accepted callback that closes the port, not the
  // destructor.
  EXPECT_TRUE(port_closes(s.port));
}

TEST(LoopbackListener, RequestsThatAreNotTheCallbackGetTheRefusalAndTheListenerWaits) {
  auto s = start();
  const std::string q = "?code=" + kCode;
  const std::string host = "Host: " + s.host + "\r\n";
  const std::string refused[] = {
      get(s, "/halv-id/discord/" + std::string(43, 'x') + q),  // another token
      get(s, s.path + "/" + q),
      get(s, s.path + q + "#frag"),
      get(s, s.path + q + "&code=" + kCode),
      get(s, s.path + q + "&x=1"),
      get(s, s.path + "?code=" + std::string(42, 'C')),
      get(s, s.path + "?code=" + std::string(44, 'C')),
      get(s, s.path + "?code=" + std::string(42, 'C') + "="),
      get(s, s.path + "?code=" + std::string(42, 'C') + "."),
      get(s, s.path),
      "get " + s.path + q + " HTTP/1.1\r\n" + host + "\r\n",
      "HEAD " + s.path + q + " HTTP/1.1\r\n" + host + "\r\n",
      "POST " + s.path + q + " HTTP/1.1\r\n" + host + "\r\n",
      "GET " + s.path + q + " HTTP/1.1 extra\r\n" + host + "\r\n",
      "GET " + s.path + q + " HTTP/1.1\r\n" + host,  // no end of head: the peer stops sending
      "GET " + s.path + q + " HTTP/1.1\r\n" + host + "X: \xff\r\n\r\n",
      // A page that reached 127.0.0.1 under a name of its own, or sent no Host at all.
      "GET " + s.path + q + " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(s.port) + "\r\n\r\n",
      "GET " + s.path + q + " HTTP/1.1\r\nHost: localhost:" + std::to_string(s.port) + "\r\n\r\n",
      "GET " + s.path + q + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET " + s.path + q + " HTTP/1.1\r\n\r\n",
  };
  // All twenty requests go to one listener and the valid callback follows, so the default
  // connection budget must allow at least 21. Shutting down the sending side lets the request
  // without a blank line end at once rather than by timeout.
  for (const auto& request : refused) {
    const int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), kRefusal) << request;
  }
  EXPECT_FALSE(s.listener.code());

  // Still listening; tabs and runs of spaces between the parts, HTTP/1.0, an empty piece and
  // a percent-encoded code are all the callback.
  const std::string encoded = "%43" + std::string(42, 'C') + "&";
  // "%43" decodes to "C", so with the 42 that follow the code is again the 43 characters of
  // `kCode`.
  EXPECT_TRUE(round_trip(s.port, "GET\t " + s.path + "?code=" + encoded + "  HTTP/1.0\r\n" + host + "\r\n")
                  .starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(s.listener.code(), kCode);
}

TEST(LoopbackListener, LongHeadsAndSlowClientsAreRefusedWithoutHoldingUpTheCallback) {
  LoopbackLimits limits;
  limits.head_timeout = 300ms;
  auto s = start(limits);
  // This head has no closing blank line, so the refusal has to come without a complete head.
  EXPECT_EQ(round_trip(s.port, "GET " + s.path + "?code=" + kCode + " HTTP/1.1\r\nX: " + std::string(9000, 'a')), kRefusal);

  // A client that never finishes its head gets the refusal after its time is up.
  const int silent = connect_to(s.port);
  ASSERT_GE(silent, 0);
  ::send(silent, "GET /", 5, MSG_NOSIGNAL);
  EXPECT_EQ(read_all(silent), kRefusal);

  // While another one dawdles, the browser's callback is served at once.
  limits.head_timeout = 30s;
  auto t = start(limits);
  const int dawdler = connect_to(t.port);
  ASSERT_GE(dawdler, 0);
  ::send(dawdler, "GET /", 5, MSG_NOSIGNAL);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(round_trip(t.port, get(t, t.path + "?code=" + kCode)).starts_with("HTTP/1.1 200 OK"));
  // The bound lies below the dawdler's 30 second head timeout, so a listener that served clients
  // strictly in turn would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  ::close(dawdler);
}

TEST(LoopbackListener, EndsWhenDroppedAfterItsBudgetAndAfterItsLifetime) {
  {
    auto s = start();
    const auto port = s.port;
    { LoopbackListener dropped = std::move(s.listener); }
    EXPECT_TRUE(port_closes(port));
  }
  {
    LoopbackLimits limits;
    limits.max_connections = 3;
    auto s = start(limits);
    // Refused requests spend the budget too: three of them close the port without a callback.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(round_trip(s.port, get(s, "/other")), kRefusal);
    EXPECT_TRUE(port_closes(s.port));
  }
  {
    LoopbackLimits limits;
    limits.lifetime = 100ms;
    auto s = start(limits);
    EXPECT_TRUE(port_closes(s.port));
  }
}
