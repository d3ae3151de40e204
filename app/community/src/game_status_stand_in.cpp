#include "community/game_status_stand_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/service_status/service_status.hpp"

namespace halvenrod::community {
namespace {

using Clock = std::chrono::steady_clock;

// A client that says nothing is let go after this; the probe it stands for waits 5 s too.
constexpr auto kClientTime = std::chrono::seconds(5);
// A handshake carries a host name of at most 255 characters: anything longer is not a client.
constexpr std::uint32_t kLongestPacket = 2048;

// True once `fd` can be read; false when the stop pipe closes, time runs out or poll fails.
bool readable(int fd, int stop, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

class ClientReader {
 public:
  ClientReader(int fd, int stop) : fd_(fd), stop_(stop), deadline_(Clock::now() + kClientTime) {}

  std::optional<std::uint8_t> byte() {
    std::string one;
    if (!bytes(1, one)) return std::nullopt;
    return static_cast<std::uint8_t>(one[0]);
  }

  bool bytes(std::size_t count, std::string& out) {
    out.assign(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
      if (!readable(fd_, stop_, deadline_)) return false;
      const ssize_t got = ::recv(fd_, out.data() + filled, count - filled, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      filled += static_cast<std::size_t>(got);
    }
    return true;
  }

  // One length-framed packet of the game protocol.
  std::optional<std::string> packet() {
    auto length = core::read_varint([this] { return byte(); });
    std::string body;
    if (!length || *length == 0 || *length > kLongestPacket || !bytes(*length, body)) return std::nullopt;
    return body;
  }

 private:
  int fd_;
  int stop_;
  Clock::time_point deadline_;
};

// A handshake that asks for the status: packet id 0, any protocol, a host, a port, next state 1.
bool is_status_handshake(std::string_view packet) {
  std::size_t at = 0;
  auto next = [&]() -> std::optional<std::uint8_t> {
    if (at >= packet.size()) return std::nullopt;
    return static_cast<std::uint8_t>(packet[at++]);
  };
  if (next() != std::optional<std::uint8_t>(0)) return false;
  if (!core::read_varint(next)) return false;  // protocol: a status is given to any
  const auto host = core::read_varint(next);
  if (!host || *host > packet.size() - at) return false;
  at += *host;
  if (packet.size() - at != 3) return false;  // the port, then the next state
  return packet[at + 2] == '\x01';
}

std::string status_response(std::string_view document) {
  std::string packet(1, '\x00');
  core::append_varint(packet, static_cast<std::uint32_t>(document.size()));
  packet += document;
  std::string framed;
  core::append_varint(framed, static_cast<std::uint32_t>(packet.size()));
  return framed + packet;
}

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<std::unique_ptr<GameStatusStandIn>, std::string> GameStatusStandIn::start(std::string status_json) {
  std::unique_ptr<GameStatusStandIn> s(new GameStatusStandIn());
  s->status_json_ = std::move(status_json);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  s->stop_read_ = pipe_ends[0];
  s->stop_write_ = pipe_ends[1];
  s->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listener_ < 0) return std::unexpected(errno_text("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::unexpected(errno_text("bind"));
  if (::getsockname(s->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(errno_text("getsockname"));
  }
  if (::listen(s->listener_, 16) != 0) return std::unexpected(errno_text("listen"));
  s->port_ = ntohs(address.sin_port);
  s->thread_ = std::thread([raw = s.get()] { raw->serve(); });
  return s;
}

GameStatusStandIn::~GameStatusStandIn() {
  if (stop_write_ >= 0) ::close(stop_write_);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, stop_read_}) {
    if (fd >= 0) ::close(fd);
  }
}

void GameStatusStandIn::serve() {
  // One client at a time: the launcher asks once per check.
  while (readable(listener_, stop_read_, std::nullopt)) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void GameStatusStandIn::answer(int client) {
  ClientReader reader(client, stop_read_);
  const auto handshake = reader.packet();
  if (!handshake || !is_status_handshake(*handshake)) return;
  const auto request = reader.packet();
  if (!request || *request != std::string_view("\x00", 1)) return;
  const std::string response = status_response(status_json_);
  // A few hundred bytes fit the socket's buffer: one send does not block.
  (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
  ::shutdown(client, SHUT_WR);
}

}  // namespace halvenrod::community
