/*
 * Lets a test route a client through a tunnel and see which targets it asked for. The constructor
 * binds a loopback listener and starts one accepting thread; each accepted client gets its own
 * relay thread, which reads the CONNECT request, records the target and then moves bytes until one
 * side ends. Those threads and the test share the lists under mutex_, and the destructor ends the
 * threads in a fixed order before closing their sockets.
 */
#pragma once
// A forward proxy on 127.0.0.1 that speaks only CONNECT: it answers "200 Connection
// established" and relays bytes both ways to 127.0.0.1 at the asked port, whatever the host.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessellark::test {

class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The address was bound with port 0, so the kernel picked a free one; getsockname is what
    // reveals it for url().
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    // Once accept4 fails on the shut-down listener, this join guarantees that open_ and relays_ no
    // longer grow, so the loops below see every client.
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, because a relay may still need mutex_ to record its target. Client
    // descriptors are closed only afterwards, so no relay can touch a reused number.
    for (auto& t : relays_) t.join();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The CONNECT targets asked for so far ("host:port").
  std::vector<std::string> tunnels() const {
    std::lock_guard lock(mutex_);
    return tunnels_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      open_.push_back(client);
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  void relay(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // "CONNECT host:port HTTP/1.1"
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    // For "CONNECT localhost:4433 HTTP/1.1" the spaces are at 7 and 22, so this takes 14
    // characters from 8: "localhost:4433".
    const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
    const auto colon = target.rfind(':');
    if (head.rfind("CONNECT ", 0) != 0 || colon == std::string::npos) return;
    {
      std::lock_guard lock(mutex_);
      tunnels_.push_back(target);
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(server);
      return;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    for (bool open = true; open;) {
      if (::poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        // End of stream, an error or a short send on either side ends both directions.
        open = got > 0 && ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
      }
    }
    ::close(server);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> relays_;
  std::vector<std::string> tunnels_;
};

}  // namespace tessellark::test
