#pragma once
// The body of the thread that watches a started game until it exits: it undoes a shader-free
// probe, classifies a failed exit, keeps the player's options, writes "logs/launcher-exit.json",
// clears the game-running flag and then tells the page with "game-exited".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/errors/progress.hpp"

namespace halvenrod::app {

struct GameExitWait {
  // The game's exit code as a signed 32-bit number (see core::game_exit_code for a game
  // ended by a signal); nothing when waiting failed.
  std::optional<std::int32_t> exit_code;
  // Both output drains reported their end in time, so the captured log is whole.
  bool output_complete = false;
};

struct GameWatch {
  // Blocks until the game has exited (the launch's process wait).
  std::function<GameExitWait()> wait_exit;
  std::filesystem::path instance;
  // The page's event channel; it outlives every game (it is the shell's).
  core::EventSink* events = nullptr;
  std::shared_ptr<std::atomic<bool>> game_running;
  // Releases what is left of the game process; may be empty.
  std::function<void()> release_process;
  bool started_without_shaders = false;
};

// Runs to the end whatever fails on the way; nothing is thrown or returned.
void handle_game_exit(GameWatch watch);

}  // namespace halvenrod::app
