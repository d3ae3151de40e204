#pragma once
// Starting the game's Java process and capturing what it prints into the instance's
// process log ("logs/launcher-process.log", one older generation kept), with the
// session's secrets removed and the size capped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.hpp"
#include "core/preferences/memory.hpp"
#include "platform/process.hpp"
#include "tessellark/base/installer.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kProcessLogPath = "logs/launcher-process.log";
inline constexpr std::string_view kPreviousProcessLogPath = "logs/launcher-process.previous.log";
inline constexpr std::string_view kProcessLogHeader = "Minecraft process output; session token redacted.\n";
inline constexpr std::string_view kProcessLogLimitMarker = "\n[Log limit reached; process output is still drained.]\n";
inline constexpr std::uint64_t kProcessLogLimit = 4'194'304;
inline constexpr std::string_view kRedacted = "[REDACTED]";

// Where the two drains report that they are done; shared by the drains and the watcher.
class DrainCompletions;

struct StartedGame {
  platform::Child process;
  std::shared_ptr<DrainCompletions> completions;
};

struct GameExitWait {
  platform::ExitStatus status;
  // Both drains reached the end of their pipe before the deadline; only then is the log whole.
  bool drains_complete = false;
};

using MemoryFiguresReader = std::function<CoreResult<MemoryFigures>()>;

// The values following "--accessToken" and "--clientToken" among the game arguments, in order.
std::vector<std::string> collect_session_secrets(const std::vector<std::string>& game_args);

// The heap size of the first well-formed "-Xmx<MiB>M" JVM argument.
std::optional<std::uint32_t> heap_size_of(const std::vector<std::string>& jvm_args);

// Redacts a stream that arrives in pieces: an occurrence of a secret split across pieces is
// still replaced whole. Holds back at most (longest secret - 1) bytes.
class OutputRedactor {
 public:
  explicit OutputRedactor(std::vector<std::string> secrets);
  // The bytes that can be written now.
  std::string feed(std::string_view bytes);
  // Everything still held back, redacted; the stream has ended.
  std::string finish();

 private:
  std::string take(std::size_t cut);
  std::vector<std::string> secrets_;
  std::size_t keep_ = 0;
  std::string pending_;
};

// Rotates the log, writes its header, starts the game (null standard input, both outputs
// drained into the log by two threads, no inherited descriptors, the JVM option variables
// removed from its environment).
CoreResult<StartedGame> start_game_process(const tessellark::Game& game, bool ignore_memory_checks,
                                           const MemoryFiguresReader& memory_figures = read_memory_figures);

// Waits for the game to exit, then up to `drain_deadline` for both drains to finish.
CoreResult<GameExitWait> wait_game_exit(StartedGame started,
                                        std::chrono::milliseconds drain_deadline = std::chrono::milliseconds(250));

}  // namespace halvenrod::core
