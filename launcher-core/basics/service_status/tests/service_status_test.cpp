/*
 * Checks the status protocol and the probes built on it at three depths: byte functions against
 * tables of cases, the game probe against a throwaway TCP server on loopback, and, when test hooks
 * are compiled in, the whole service probe against local servers. The helpers build wire bytes by
 * hand, so a test can spoil one part, such as the packet id or a length, and leave the rest
 * correct. The fake server's thread takes one connection, records the request, answers or stays
 * silent, then waits for the client to leave, while the test thread reads the record under a lock.
 */
#include "core/service_status/service_status.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace halvenrod;
using namespace halvenrod::core;
using namespace std::chrono_literals;

namespace {

// The reader gets one byte per call and nullopt past the end, so a cut-off number shows up as an
// error value and never as a read outside the string.
std::expected<std::uint32_t, VarIntError> varint_of(std::string bytes) {
  std::size_t pos = 0;
  return read_varint([&]() -> std::optional<std::uint8_t> {
    if (pos >= bytes.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes[pos++]);
  });
}

// Seven bits go out per byte, lowest first, and the high bit says that more follow. 767 is 0x2FF:
// the low seven bits give 0x7F, sent as 0xFF, and the remaining 5 gives 0x05. The do-while makes
// zero come out as one 0x00 byte instead of nothing.
std::string varint(std::uint32_t v) {
  std::string out;
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}

// A status answer packet (without its length prefix) holding `document`.
std::string status_packet(std::string_view document, std::uint8_t id = 0, int length_delta = 0) {
  // length_delta falsifies only the declared length, not the text. With a 65-byte document, -1
  // declares 64 and leaves a byte over, while +1 declares 66 and ends a byte short.
  return std::string(1, static_cast<char>(id)) + varint(static_cast<std::uint32_t>(document.size() + length_delta)) +
         std::string(document);
}

sockaddr_storage address_of(const char* text) {
  sockaddr_storage storage{};
  if (std::string_view(text).find(':') != std::string_view::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &v6->sin6_addr);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, text, &v4->sin_addr);
  }
  return storage;
}

// A game server on 127.0.0.1 that reads the request and answers with fixed bytes (or never).
class FakeGameServer {
 public:
  // The socket is already listening when the constructor returns, so a probe can connect at once
  // even if the thread has not reached accept yet.
  explicit FakeGameServer(std::optional<std::string> answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Port 0 in the bind lets the kernel pick a free port, so it has to be read back here before
    // port() can report it.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 4);
    // Started last, because serve() uses the listening socket at once. The members declared below
    // thread_ are ready too, since member initialisers run before the constructor body.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeGameServer() {
    // The order matters: set the flag, wake the thread, join it, and only then close the
    // descriptor it may still be using. A connected client is not cut off here, so the join relies
    // on the client having closed its end.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // What the client sent, once the server has stopped reading it. The socket orders the two
  // threads, but only the lock tells the race checker so.
  std::string request() {
    std::unique_lock lock(mutex_);
    // Waiting on the flag means a notification sent before this call is not missed. If no request
    // comes within ten seconds the string is still empty, so the caller's comparison fails instead
    // of hanging.
    read_done_.wait_for(lock, std::chrono::seconds(10), [this] { return request_read_; });
    return request_;
  }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    const int client = ::accept(fd_, nullptr, nullptr);
    // Reached when the destructor shuts the listener down before a client was accepted; the count
    // then stays at zero.
    if (client < 0) return;
    ++connections_;
    char buffer[512];
    // TCP may deliver the request in pieces, so reading goes on until the last two bytes are 01
    // 00. The size is tested first because size() - 2 would wrap on a shorter string and make
    // substr throw.
    std::string request;
    // The handshake and the status request arrive as one buffer.
    while (request.size() < 2 || request.substr(request.size() - 2) != std::string("\x01\x00", 2)) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      // Zero means the client closed and a negative value means an error. Whatever arrived is
      // still published below, so request() does not wait in vain.
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard lock(mutex_);
      request_ = std::move(request);
      request_read_ = true;
    }
    read_done_.notify_all();
    // Ending the write side after the answer lets a client that was promised more bytes meet the
    // end of the stream at once. Without an answer the connection stays open and mute, which
    // leaves the client only its timeout.
    if (answer_) {
      (void)::send(client, answer_->data(), answer_->size(), MSG_NOSIGNAL);
      ::shutdown(client, SHUT_WR);
    }
    // Holds the connection until the client closes it. Closing earlier would turn the silent case
    // into an end of stream, and closing with unread input can reset the connection and lose the
    // answer.
    while (!stop_ && ::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  // nullopt means stay silent; an empty string would instead close the write side straight away.
  std::optional<std::string> answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable read_done_;
  // Guarded by mutex_ together with request_read_, since the server thread writes them and the
  // test thread reads them.
  std::string request_;
  bool request_read_ = false;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
};

// Passed in place of the default address filter so that a probe may contact loopback.
bool accept_any(const sockaddr&) { return true; }

// 65 bytes long, so its length fits in a single VarInt byte.
constexpr std::string_view kDocument = R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20}})";

}  // namespace

TEST(StatusProtocol, VarInt) {
  struct Case {
    std::string bytes;
    std::optional<std::uint32_t> value;
    // Compared only when value is empty.
    VarIntError error = VarIntError::Invalid;
  };
  // The bytes ff 05 read as 127 + 5 * 128 = 767. Four bytes carry 28 bits, so a fifth may add only
  // four more: 0f fills 32 bits exactly and 10 overflows. A fifth byte of 8f asks for a sixth and
  // is Invalid, not UnexpectedEnd. The zero byte needs an explicit length because a plain literal
  // would end at it.
  const Case cases[] = {
      {std::string("\x00", 1), 0u},
      {"\x7f", 127u},
      {"\xff\x05", 767u},
      {"\xff\xff\xff\xff\x0f", 0xFFFFFFFFu},
      {"\x80\x80\x80\x80\x10", std::nullopt, VarIntError::Invalid},
      {"\x80\x80\x80\x80\x8f", std::nullopt, VarIntError::Invalid},
      {"\x80", std::nullopt, VarIntError::UnexpectedEnd},
      {"", std::nullopt, VarIntError::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    auto v = varint_of(c.bytes);
    if (c.value) {
      ASSERT_TRUE(v);
      EXPECT_EQ(*v, *c.value);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.error);
    }
  }
}

TEST(StatusProtocol, RequestBytes) {
  const std::string host = "play.example.org";  // 16 bytes
  const std::string bytes = status_request_bytes(host, 25565);
  // One length byte, a 23-byte handshake and the two-byte status request. The 23 (0x17) are id 1,
  // protocol 2, host length 1, host 16, port 2 and next state 1.
  ASSERT_EQ(bytes.size(), 26u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x17\x00\xff\x05", 4));
  EXPECT_EQ(bytes.substr(4, 1), std::string("\x10"));
  EXPECT_EQ(bytes.substr(5, 16), host);
  // The port is big-endian: 0x63 * 256 + 0xdd = 25344 + 221 = 25565. Next state 1 closes the
  // handshake, then 01 00 is the separate status request.
  EXPECT_EQ(bytes.substr(21), std::string("\x63\xdd\x01\x01\x00", 5));
}

TEST(StatusProtocol, StatusPackets) {
  struct Case {
    std::string packet;
    bool valid;
  };
  // The protocol has to be a JSON integer within range, but not a known version: -3 passes, while
  // "767", 767.5 and 2^64 - 1 fail. White space around the document is accepted and other trailing
  // text is not. The declared length must match the text to the byte.
  const Case cases[] = {
      {status_packet(kDocument), true},
      {status_packet(R"( {"version":{"protocol":5}} )"), true},
      {status_packet(R"({"version":{"protocol":-3}})"), true},
      {status_packet(R"({"version":{"protocol":"767"}})"), false},
      {status_packet(R"({"version":{"protocol":767.5}})"), false},
      {status_packet(R"({"version":{"protocol":18446744073709551615}})"), false},
      {status_packet(R"({"description":"x"})"), false},
      {status_packet(R"({"version":{"protocol":767}} x)"), false},
      {status_packet(kDocument, 1), false},
      {status_packet(kDocument, 0, -1), false},
      {status_packet(kDocument, 0, 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_status_packet(c.packet), c.valid) << c.packet;
}

TEST(StatusProtocol, PublicAddresses) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"203.0.114.1", true},  {"8.8.8.8", true},     {"10.0.0.5", false},     {"192.168.1.2", false},
      {"127.0.0.1", false},   {"0.1.2.3", false},    {"100.64.0.1", false},   {"169.254.1.1", false},
      {"172.16.0.1", false},  {"172.31.255.255", false}, {"172.32.0.1", true}, {"192.0.0.8", false},
      {"192.0.2.1", false},   {"198.18.0.1", false}, {"198.19.255.1", false}, {"198.51.100.7", false},
      {"203.0.113.9", false}, {"224.0.0.1", false},  {"255.255.255.255", false},
      {"2a00:1450::1", true}, {"2001:db8::1", false}, {"::1", false},      {"fe80::1", false},
      {"fc00::1", false},     {"ff02::1", false},    {"::ffff:8.8.8.8", false},
  };
  for (const auto& c : cases) {
    auto storage = address_of(c.address);
    EXPECT_EQ(is_public_address(reinterpret_cast<const sockaddr&>(storage)), c.is_public) << c.address;
  }
}

TEST(GameProbe, AgainstAFakeServer) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;
    bool game;
  };
  const std::string good = status_packet(kDocument);
  // The good packet is 67 bytes: id, length and 65 of text. "early eof" promises 77 and then ends
  // the stream; "length 65537" announces far more than is sent; "length 2" is a well-formed frame
  // whose document is empty.
  const Case cases[] = {
      {"good", varint(static_cast<std::uint32_t>(good.size())) + good, true},
      {"wrong id", [] { auto p = status_packet(kDocument, 1); return varint(static_cast<std::uint32_t>(p.size())) + p; }(), false},
      {"length 2", varint(2) + std::string("\x00\x00", 2), false},
      {"length 65537", varint(65537) + good, false},
      {"early eof", varint(static_cast<std::uint32_t>(good.size() + 10)) + good, false},
      {"silent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A new server for each case, because serve() accepts a single connection.
    FakeGameServer server(c.answer);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_game_server("127.0.0.1", server.port(), 700ms, accept_any), c.game) << c.name;
    // Well above the 700 ms limit to allow for a busy machine, yet tight enough to catch a probe
    // that waits on the silent server without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
    EXPECT_EQ(server.request(), status_request_bytes("127.0.0.1", server.port())) << c.name;
  }
}

TEST(GameProbe, PrivateAddressesAreNeverContacted) {
  FakeGameServer server(std::nullopt);
  // No filter is passed here, so the default one applies and has to refuse loopback.
  EXPECT_FALSE(probe_game_server("127.0.0.1", server.port(), 500ms));
  EXPECT_EQ(server.connections(), 0);
}

TEST(ServiceProbe, OnlyTheBuiltInServices) {
  auto config = builtin_launcher_config();
  ASSERT_TRUE(config);
  ProbeTargets targets = builtin_probe_targets();
  EXPECT_FALSE(probe_services(*config, true, targets)) << "verification mode";
  auto development = *config;
  development.development = true;
  EXPECT_FALSE(probe_services(development, false, targets));
  // Copied afresh from the built-in targets before each change, so every refusal has exactly one
  // cause.
  ProbeTargets other = targets;
  other.catalog_url += "?x";
  EXPECT_FALSE(probe_services(*config, false, other));
  other = targets;
  other.auth_base_url = "https://id.example.org/";
  EXPECT_FALSE(probe_services(*config, false, other));
}

TEST(ServiceProbe, StatusJson) {
  EXPECT_EQ(service_status_json({.game = true, .account = false, .downloads = true, .checked_at = 1700000000123}),
            R"({"game":true,"account":false,"downloads":true,"checkedAt":1700000000123})");
}

#ifdef HALV_TEST_HOOKS
#include "testsupport/server.hpp"

TEST(ServiceProbe, AccountAndDownloadsAgainstLocalServices) {
  namespace ts = halvenrod::testsupport;
  // One local server plays both hosts; the routes below send each name on port 443 to it.
  auto server = ts::Server::start({.tls = true, .extra_names = {"id.halvenrod.ru", "files.halvenrod.ru"}});
  ASSERT_TRUE(server) << server.error();
  ts::ScopedTestHooks hooks({ts::ScopedTestHooks::route("id.halvenrod.ru", 443, **server),
                             ts::ScopedTestHooks::route("files.halvenrod.ru", 443, **server)});
  auto config = builtin_launcher_config();
  ASSERT_TRUE(config);
  ProbeTargets targets = builtin_probe_targets();
  targets.game_host = "localhost";  // resolves to loopback only: refused without a connection

  struct Case {
    int account_status, catalog_status;
    bool account, downloads;
  };
  // The 204 row separates the two rules: it is enough for downloads but not for the account
  // service.
  const Case cases[] = {{200, 200, true, true}, {204, 204, false, true}, {503, 404, false, false}};
  for (const auto& c : cases) {
    (*server)->on("GET", "/launcher/capabilities", ts::Reply::text(c.account_status, "{}"));
    (*server)->on("HEAD", "/catalog.json", ts::Reply::text(c.catalog_status, ""));
    // Taken before the probe and cut down to whole milliseconds in the comparison, so a probe
    // within the same millisecond still passes.
    const auto before = std::chrono::system_clock::now();
    auto status = probe_services(*config, false, targets);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->account, c.account) << c.account_status;
    EXPECT_EQ(status->downloads, c.downloads) << c.catalog_status;
    EXPECT_FALSE(status->game);
    EXPECT_GE(status->checked_at, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 before.time_since_epoch())
                                                                 .count()));
  }
  // Covers the requests of all three rounds: the catalog is only asked for by HEAD, so its body is
  // never transferred.
  for (const auto& request : (*server)->requests()) {
    if (request.path == "/catalog.json") {
      EXPECT_EQ(request.method, "HEAD");
    }
  }
}
#endif

#ifdef HALV_TEST_HOOKS
#include "platform/testing/scratch.hpp"

TEST(ServiceProbe, TheHookAimsTheGameProbeAtALoopbackStandIn) {
  namespace ts = halvenrod::testsupport;
  auto server = ts::Server::start({.tls = true, .extra_names = {"id.halvenrod.ru", "files.halvenrod.ru"}});
  ASSERT_TRUE(server) << server.error();
  ts::ScopedTestHooks hooks({ts::ScopedTestHooks::route("id.halvenrod.ru", 443, **server),
                             ts::ScopedTestHooks::route("files.halvenrod.ru", 443, **server)});
  (*server)->on("GET", "/launcher/capabilities", ts::Reply::text(200, "{}"));
  (*server)->on("HEAD", "/catalog.json", ts::Reply::text(200, ""));
  auto config = builtin_launcher_config();
  ASSERT_TRUE(config);

  const std::string good = status_packet(kDocument);
  FakeGameServer game(varint(static_cast<std::uint32_t>(good.size())) + good);
  // Set before the targets are built and the probe runs, so both see the port. The scoped object
  // has to live until the probe is done.
  platform::testing::ScopedEnv port("HALVENROD_TEST_GAME_SERVER_PORT", std::to_string(game.port()));
  const ProbeTargets targets = builtin_probe_targets();
  auto status = probe_services(*config, false, targets);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->game);
  // The handshake names the loopback address and the chosen port, which shows where the probe was
  // really aimed.
  EXPECT_EQ(game.request(), status_request_bytes("127.0.0.1", game.port()));

  // There, loopback only: the hook reaches no other machine, not even one nearby.
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {{"127.0.0.1", true},    {"127.4.5.6", true},      {"::1", true},
                        {"10.0.0.5", false},    {"192.168.1.2", false},   {"203.0.114.1", false},
                        {"2a00:1450::1", false}, {"::ffff:127.0.0.1", false}};
  for (const auto& c : cases) {
    auto storage = address_of(c.address);
    EXPECT_EQ(targets.game_addresses(reinterpret_cast<const sockaddr&>(storage)), c.accepted) << c.address;
  }
}
#endif
