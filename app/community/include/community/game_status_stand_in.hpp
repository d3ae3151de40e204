#pragma once
// The community's game server as the launcher's status line sees it: on a loopback port, it
// answers the game's server-list status exchange (handshake, then status request) with a
// status document, and nothing else of the game. Stops listening when destroyed.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace halvenrod::community {

class GameStatusStandIn {
 public:
  // Listens on 127.0.0.1 at a port of the system's choice; `status_json` is the document every
  // status request gets.
  static std::expected<std::unique_ptr<GameStatusStandIn>, std::string> start(std::string status_json);
  ~GameStatusStandIn();
  GameStatusStandIn(const GameStatusStandIn&) = delete;
  GameStatusStandIn& operator=(const GameStatusStandIn&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  GameStatusStandIn() = default;
  void serve();
  void answer(int client);

  std::string status_json_;
  int listener_ = -1;
  int stop_read_ = -1;  // a pipe: closing its write end ends the serving thread
  int stop_write_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace halvenrod::community
