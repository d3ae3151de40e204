/*
 * Probes three services and reports which of them answered. probe_services first refuses
 * configurations it should not probe, then runs two HTTP requests on their own threads while the
 * calling thread talks to the game server. The game path resolves the host, filters the addresses,
 * connects, sends one handshake plus status request and checks the framed reply. Every socket step
 * there takes the same absolute deadline, so time spent in one step is lost to the later ones.
 * Failures inside a probe end as false, while a missing answer as a whole is nullopt.
 */
#include "core/service_status/service_status.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "common/url/url.hpp"
#include "core/http_fetch/http_fetch.hpp"

#ifndef HALV_GAME_SERVER_HOST
// Used only when the build does not define the macro itself.
#define HALV_GAME_SERVER_HOST "play.halvenrod.ru"
#endif

namespace halvenrod::core {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of one descriptor, closed on destruction, so each early return in the probe releases
// the connection. A negative descriptor from a failed socket() call may be stored and is never
// closed.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, possibly hitting an unrelated one that reused
  // the number.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Milliseconds left, never negative, because poll() takes a negative timeout as "wait forever".
// The cast truncates, so 0.9 ms left already counts as 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// True means poll() reported something, which may also be an error or hang-up; the caller's next
// socket call finds out which. An interrupted wait starts again with a freshly computed timeout,
// so signals cannot stretch the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int timeout = remaining_ms(deadline);
    if (timeout == 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Returns a connected, still non-blocking socket, or null on failure or timeout. The other helpers
// rely on the non-blocking mode: their calls return EAGAIN instead of hanging past the deadline.
std::unique_ptr<Socket> connect_before(const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  auto socket = std::make_unique<Socket>(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket->fd() < 0) return nullptr;
  if (::connect(socket->fd(), address, length) != 0) {
    if (errno != EINPROGRESS || !wait_for(socket->fd(), POLLOUT, deadline)) return nullptr;
    // A pending connect becomes writable when it fails as well as when it succeeds; only SO_ERROR
    // tells the two apart.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket->fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return nullptr;
  }
  return socket;
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the whole process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      // A send may take only part of the data, so the view shrinks to what is still unsent.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One byte, or nothing at the end of the stream, an error or the deadline.
std::optional<std::uint8_t> read_byte(int fd, Clock::time_point deadline) {
  for (;;) {
    // Reading single bytes keeps the length prefix from swallowing the start of the packet, which
    // read_exact must still find in the stream.
    std::uint8_t byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got == 1) return byte;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
      continue;
    }
    return std::nullopt;
  }
}

// Fills the buffer to its current size, so the caller sizes it beforehand. On false its contents
// may be partial.
bool read_exact(int fd, std::string& buffer, Clock::time_point deadline) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::recv(fd, buffer.data() + filled, buffer.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLIN, deadline)) return false;
    } else {
      return false;  // early eof
    }
  }
  return true;
}

// Parallel vectors: lengths[i] belongs to addresses[i], so both must grow together.
struct Resolved {
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
};

// Name resolution cannot be interrupted, so it runs on its own thread and is abandoned when
// the deadline passes first.
std::optional<Resolved> resolve_before(std::string host, std::uint16_t port, Clock::time_point deadline) {
  // Shared between caller and thread: if the caller gives up first, the thread still has a live
  // promise to store its late result in.
  auto promise = std::make_shared<std::promise<std::optional<Resolved>>>();
  auto future = promise->get_future();
  std::thread([promise, host = std::move(host), port] {
    // The zeroed family asks for both IPv4 and IPv6, and the socket type avoids repeated entries
    // for other types. Passing the port as the service puts it into each returned address.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
      promise->set_value(std::nullopt);
      return;
    }
    Resolved resolved;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      sockaddr_storage storage{};
      // The entries are copied because the list is freed before the result is handed over.
      std::memcpy(&storage, ai->ai_addr, ai->ai_addrlen);
      resolved.addresses.push_back(storage);
      resolved.lengths.push_back(ai->ai_addrlen);
    }
    ::freeaddrinfo(list);
    promise->set_value(std::move(resolved));
  }).detach();
  if (future.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (network & mask);
}

#ifdef HALV_TEST_HOOKS
bool is_loopback_address(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    return in_v4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr), 0x7F000000, 8);
  }
  return address.sa_family == AF_INET6 &&
         IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

// A port from 1 to 65535; anything else names no server (0 is refused by every connect).
std::uint16_t port_from(std::string_view text) {
  // Parsing into a wider type lets 70000 be refused instead of wrapping to 4464. The end check
  // rejects trailing text such as "25565x".
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}
#endif

bool probe_http(const http::Client& client, http::Method method, const std::string& url, bool only_200) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
  // The body is never read: stop as soon as the status is known.
  request.on_body = [](std::string_view) { return false; };
  // Stays 0 when no response head arrives, which fails both tests below.
  int status = 0;
  request.on_head = [&status](const http::ResponseHead& head) {
    status = head.status;
    return true;
  };
  auto response = client.perform(request);
  // The status noted in on_head still counts when perform returns no response, as may happen once
  // on_body stops the transfer.
  if (response) status = response->status;
  // A 204 passes for a caller that accepts the whole 2xx range but not for one that insists on
  // 200.
  return only_200 ? status == 200 : (status >= 200 && status <= 299);
}

}  // namespace

std::string service_status_json(const ServiceStatus& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("game")
      .boolean(status.game)
      .key("account")
      .boolean(status.account)
      .key("downloads")
      .boolean(status.downloads)
      .key("checkedAt")
      .u64(status.checked_at)
      .end_object();
  return out;
}

ProbeTargets builtin_probe_targets() {
  ProbeTargets targets;
  targets.game_host = HALV_GAME_SERVER_HOST;
#ifdef HALV_TEST_HOOKS
  // Test builds only, like the configuration: the window tests probe no outside name.
  if (const char* host = std::getenv("HALVENROD_TEST_GAME_SERVER"); host != nullptr && *host != '\0') {
    targets.game_host = host;
  }
  // The local community's stand-in game server. Only loopback is accepted there, so the hook
  // cannot aim the probe at any other machine.
  if (const char* port = std::getenv("HALVENROD_TEST_GAME_SERVER_PORT"); port != nullptr && *port != '\0') {
    targets.game_host = "127.0.0.1";
    targets.game_port = port_from(port);
    targets.game_addresses = is_loopback_address;
  }
#endif
  if (auto config = builtin_launcher_config()) {
    targets.catalog_url = config->catalog_url.href();
    targets.auth_base_url = config->auth_base_url.href();
  }
  return targets;
}

bool is_public_address(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    // The ranges are written in host byte order, hence ntohl before comparing.
    const std::uint32_t a = ntohl(v4.sin_addr.s_addr);
    struct Range {
      std::uint32_t network;
      int prefix;
    };
    static constexpr Range kRefused[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 3},
    };
    for (const auto& range : kRefused) {
      if (in_v4(a, range.network, range.prefix)) return false;
    }
    return true;
  }
  if (address.sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const std::uint8_t* b = v6.sin6_addr.s6_addr;
    // Loopback, link-local and IPv4-mapped addresses all fall outside this block, so they need no
    // entries of their own.
    if ((b[0] & 0xE0) != 0x20) return false;  // only global unicast 2000::/3
    return !(b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8);  // documentation
  }
  return false;
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow. 767 (0x2FF)
// gives 0xFF, then 0x05. The do loop makes 0 produce one byte.
void append_varint(std::string& out, std::uint32_t value) {
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value != 0);
}

std::expected<std::uint32_t, VarIntError> read_varint(const std::function<std::optional<std::uint8_t>()>& next_byte) {
  std::uint32_t value = 0;
  for (int index = 0; index < 5; ++index) {
    auto byte = next_byte();
    if (!byte) return std::unexpected(VarIntError::UnexpectedEnd);
    // Four bytes carry 28 bits, so the fifth may add only 4. A larger value would overflow 32 bits
    // or announce a sixth byte.
    if (index == 4 && *byte > 0x0F) return std::unexpected(VarIntError::Invalid);
    value |= static_cast<std::uint32_t>(*byte & 0x7F) << (7 * index);
    if ((*byte & 0x80) == 0) return value;
  }
  return std::unexpected(VarIntError::Invalid);
}

std::string status_request_bytes(std::string_view host, std::uint16_t port) {
  std::string body;
  // Packet id 0, followed by version, length-prefixed host, port and next state.
  body += '\x00';
  append_varint(body, static_cast<std::uint32_t>(kGameProtocolVersion));
  append_varint(body, static_cast<std::uint32_t>(host.size()));
  body += host;
  // The port goes out high byte first: 25565 becomes 0x63 0xDD.
  body += static_cast<char>(port >> 8);
  body += static_cast<char>(port & 0xFF);
  body += '\x01';
  std::string out;
  // The prefix counts the body only, so the body must be complete first. A 9-character host gives
  // 1 + 2 + 1 + 9 + 2 + 1 = 16.
  append_varint(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  // The status request is a second frame: length 1, then packet id 0 with no fields.
  out += '\x01';
  out += '\x00';
  return out;
}

bool is_valid_status_packet(std::string_view packet) {
  std::size_t pos = 0;
  auto next = [&]() -> std::optional<std::uint8_t> {
    if (pos >= packet.size()) return std::nullopt;
    return static_cast<std::uint8_t>(packet[pos++]);
  };
  auto id = read_varint(next);
  if (!id || *id != 0) return false;
  auto length = read_varint(next);
  // By now pos has moved past both VarInts, so the declared text length must match the remaining
  // bytes exactly; short or trailing data fails.
  if (!length || *length != packet.size() - pos) return false;
  auto document = json::parse(packet.substr(pos));
  if (!document || document->kind() != json::Value::Kind::Object) return false;
  const json::Value* version = document->find("version");
  if (!version || version->kind() != json::Value::Kind::Object) return false;
  const json::Value* protocol = version->find("protocol");
  if (!protocol) return false;
  // Any integer that fits a signed 64-bit value; the number itself is not compared.
  return protocol->kind() == json::Value::Kind::Signed ||
         (protocol->kind() == json::Value::Kind::Unsigned && protocol->u() <= 0x7FFFFFFFFFFFFFFFull);
}

bool probe_game_server(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout,
                       const AddressFilter& filter) {
  // Fixed once as a point in time, so resolving, connecting and the exchange share a single
  // budget.
  const auto deadline = Clock::now() + timeout;
  auto resolved = resolve_before(std::string(host), port, deadline);
  if (!resolved) return false;
  std::unique_ptr<Socket> socket;
  for (std::size_t i = 0; i < resolved->addresses.size() && !socket; ++i) {
    const auto* address = reinterpret_cast<const sockaddr*>(&resolved->addresses[i]);
    // The filter judges the resolved address, and that same address is then connected to without
    // another lookup, so the name cannot lead elsewhere in between. The loop ends at the first
    // successful connection.
    if (!filter(*address)) continue;
    socket = connect_before(address, resolved->lengths[i], deadline);
  }
  if (!socket) return false;
  if (!send_all(socket->fd(), status_request_bytes(host, port), deadline)) return false;
  auto length = read_varint([&] { return read_byte(socket->fd(), deadline); });
  // Id and text length take at least one byte each, so anything under 3 has no room for a
  // document. The upper limit bounds the allocation a server can cause below.
  if (!length || *length < 3 || *length > 65536) return false;
  std::string packet(*length, '\0');
  if (!read_exact(socket->fd(), packet, deadline)) return false;
  return is_valid_status_packet(packet);
}

std::optional<ServiceStatus> probe_services(const LauncherConfig& config, bool verification,
                                            const ProbeTargets& targets) {
  // Only the built-in services are probed: another configuration gets no answer at all.
  if (verification || config.development) return std::nullopt;
  if (config.catalog_url.href() != targets.catalog_url || config.auth_base_url.href() != targets.auth_base_url) {
    return std::nullopt;
  }
  auto client = build_http_client();
  if (!client) return std::nullopt;
  auto capabilities = config.auth_base_url.join("launcher/capabilities");
  if (!capabilities) return std::nullopt;

  // Both tasks use locals by reference. Futures from std::async wait for their task when
  // destroyed, and being declared after client and capabilities they are destroyed first.
  auto account = std::async(std::launch::async, [&] {
    return probe_http(*client, http::Method::Get, capabilities->href(), true);
  });
  auto downloads = std::async(std::launch::async, [&] {
    return probe_http(*client, http::Method::Head, config.catalog_url.href(), false);
  });
  // Runs on the calling thread while the two requests are in flight, so the waits overlap instead
  // of adding up.
  const bool game = probe_game_server(targets.game_host, targets.game_port,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout),
                                      targets.game_addresses);
  // get() blocks until each request has finished, so the time stamped below is that of the
  // completed probe.
  ServiceStatus status{.game = game, .account = account.get(), .downloads = downloads.get()};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would turn into a huge unsigned timestamp.
  if (now.count() < 0) return std::nullopt;
  status.checked_at = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return status;
}

}  // namespace halvenrod::core
