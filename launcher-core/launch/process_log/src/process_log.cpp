/*
 * Starts the game and copies its standard output and error into one capped log with the session's
 * secrets replaced. start_game_process() checks memory, rotates the log, spawns the child and
 * gives each pipe to a detached thread, which reads, redacts and writes through the shared
 * ProcessLogSink until the pipe ends. The threads report to DrainCompletions, which
 * wait_game_exit() consults once the process is gone. Each thread holds its pipe and a share of
 * the sink and completions, so the capture does not depend on anyone waiting.
 */
#include "core/process_log/process_log.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "core/errors/platform_error.hpp"
#include "core/paths/install_folder.hpp"
#include "tessellark/base/java.hpp"
#include "platform/dir.hpp"
#include "platform/thread.hpp"

namespace halvenrod::core {

// Messages and live senders are counted apart: a message means a drain got to its end, while a
// sender that leaves without one has failed. With no sender left no message can follow, so a
// waiter stops before the deadline.
class DrainCompletions {
 public:
  void sender_started() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void send() {
    std::lock_guard lock(mutex_);
    ++messages_;
    changed_.notify_all();
  }
  void sender_gone() {
    std::lock_guard lock(mutex_);
    --senders_;
    changed_.notify_all();
  }
  // True when `count` messages arrived before the deadline.
  bool wait_for_messages(int count, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return messages_ >= count || senders_ == 0; });
    // Tested again because the wait also ends at the deadline or when the last sender is gone.
    return messages_ >= count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int senders_ = 0;
  int messages_ = 0;
};

namespace {

constexpr std::size_t kReadSize = 8192;
constexpr std::size_t kDrainStack = 2u << 20;

// The log file shared by the two drains; one chunk is written under the lock at a time.
struct ProcessLogSink {
  std::mutex mutex;
  platform::File file;
  std::uint64_t written = 0;
  bool limit_reached = false;

  void write_chunk(std::string_view chunk) {
    if (chunk.empty()) return;
    std::lock_guard lock(mutex);
    // With 4194300 bytes written and a chunk of 10, room is 4: four bytes are stored, then the
    // marker, once. Later chunks find no room and are dropped. A chunk that fits exactly brings no
    // marker; the next one does.
    const std::uint64_t room = written >= kProcessLogLimit ? 0 : kProcessLogLimit - written;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()));
    // A failed write must not stop the capture: the game would block on a full pipe.
    if (n > 0) (void)file.write_all(chunk.substr(0, n));
    // Counts bytes even if their write failed. The header and the marker are not counted, so the
    // file can grow slightly past the limit.
    written += n;
    if (room < chunk.size() && !limit_reached) {
      (void)file.write_all(kProcessLogLimitMarker);
      limit_reached = true;
    }
  }
};

void drain_process_output(platform::Pipe& pipe, ProcessLogSink& sink, std::vector<std::string> secrets,
                          DrainCompletions& completions) {
  // One redactor for each stream: bytes from the other pipe in between would break up a secret
  // that is split across two reads.
  OutputRedactor redactor(std::move(secrets));
  std::array<std::byte, kReadSize> buf{};
  for (;;) {
    auto n = pipe.read(buf);
    // A read error ends the capture of this stream like its end does.
    if (!n || *n == 0) break;
    sink.write_chunk(redactor.feed(std::string_view(reinterpret_cast<const char*>(buf.data()), *n)));
  }
  sink.write_chunk(redactor.finish());
  // Sent after the held-back bytes are written, so a message means this stream's output has been
  // handed to the log in full.
  completions.send();
}

CoreResult<void> start_drain(platform::Pipe pipe, std::shared_ptr<ProcessLogSink> sink,
                             std::vector<std::string> secrets, std::shared_ptr<DrainCompletions> completions) {
  // Registered before the thread exists; otherwise a waiter could see no senders and give up
  // before the drain had begun.
  completions->sender_started();
  auto body = [pipe = std::make_shared<platform::Pipe>(std::move(pipe)), sink, secrets = std::move(secrets),
               completions]() mutable {
    // A failing drain ends only its own thread; the watcher then sees it as unfinished.
    try {
      drain_process_output(*pipe, *sink, std::move(secrets), *completions);
    } catch (...) {
    }
    // Reached after success and after an exception alike, and always after send(), so a finished
    // drain is never taken for a failed one.
    completions->sender_gone();
  };
  auto thread = platform::Thread::start(kDrainStack, std::move(body));
  if (!thread) {
    // The body never runs in this case, so the registration is taken back here.
    completions->sender_gone();
    return std::unexpected(io_error(thread.error()).with_detail("drain thread"));
  }
  thread->detach();
  return {};
}

// Renames any existing log to the previous generation and leaves a log holding only the header.
CoreResult<platform::File> prepare_log(const std::filesystem::path& working_dir) {
  auto folder = open_install_folder(working_dir);
  if (!folder) return std::unexpected(folder.error());
  if (auto r = resolve_in_folder(*folder, kProcessLogPath); !r) return std::unexpected(r.error());
  if (auto r = folder->dir().create_dirs("logs"); !r) return std::unexpected(io_error(r.error()));
  // Checked again now that logs exists, together with the older log's path, before the rename
  // touches either.
  if (auto r = resolve_in_folder(*folder, kProcessLogPath); !r) return std::unexpected(r.error());
  if (auto r = resolve_in_folder(*folder, kPreviousProcessLogPath); !r) return std::unexpected(r.error());
  auto existing = folder->dir().stat_if_exists(kProcessLogPath);
  if (!existing) return std::unexpected(io_error(existing.error()));
  if (*existing) {
    if (auto r = folder->dir().rename(kProcessLogPath, kPreviousProcessLogPath); !r) {
      return std::unexpected(io_error(r.error()));
    }
  }
  if (auto r = write_file_atomic(*folder, kProcessLogPath, kProcessLogHeader); !r) return std::unexpected(r.error());
  // Opened for appending, so the drains' output follows the header just written.
  auto file = folder->dir().open_file(kProcessLogPath, platform::OpenOptions::append_existing());
  if (!file) return std::unexpected(io_error(file.error()));
  return std::move(*file);
}

}  // namespace

std::vector<std::string> collect_session_secrets(const std::vector<std::string>& game_args) {
  std::vector<std::string> secrets;
  // Stops one short of the end: a flag in last place has no value to collect.
  for (std::size_t i = 0; i + 1 < game_args.size(); ++i) {
    if ((game_args[i] == "--accessToken" || game_args[i] == "--clientToken") && !game_args[i + 1].empty()) {
      secrets.push_back(game_args[i + 1]);
    }
  }
  return secrets;
}

std::optional<std::uint32_t> heap_size_of(const std::vector<std::string>& jvm_args) {
  for (const auto& arg : jvm_args) {
    // Six characters is the shortest form, such as "-Xmx1M". "-Xmx4096M" has 9, so the digits are
    // the 4 characters from index 4. "-Xmx4G" is passed over, and so is a number too large for 32
    // bits.
    if (arg.size() < 6 || !arg.starts_with("-Xmx") || !arg.ends_with("M")) continue;
    std::string_view digits(arg.data() + 4, arg.size() - 5);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) continue;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return value;
  }
  return std::nullopt;
}

CoreResult<StartedGame> start_game_process(const tessellark::Game& game, bool ignore_memory_checks,
                                           const MemoryFiguresReader& memory_figures) {
  // Comes before the log is touched, so a refusal for lack of memory leaves the earlier logs as
  // they were. Without a readable -Xmx argument there is no check.
  if (const auto heap = heap_size_of(game.jvm_args); heap && !ignore_memory_checks) {
    auto figures = memory_figures();
    if (!figures) return std::unexpected(figures.error());
    // In MiB, then shifted to bytes: a heap of 1024 needs 3072 MiB, and any heap from 2048 up
    // needs 4096 MiB. The latter is 2^32 bytes, so the sum has to be 64 bits wide before the
    // shift.
    const std::uint64_t need = (std::uint64_t{std::min<std::uint32_t>(*heap, 2048)} + 2048) << 20;
    if (figures->avail_phys < need || figures->avail_page_file < need) {
      return std::unexpected(CoreError::invalid(kLowMemoryMessage));
    }
  }

  auto log = prepare_log(game.mc_dir);
  if (!log) return std::unexpected(log.error());
  const auto secrets = collect_session_secrets(game.game_args);

  platform::Command command = tessellark::game_command(game);
  command.environment = tessellark::java_process_environment();
  // The game outlives the launcher: a Ctrl+C or hang-up of the launcher's terminal must not
  // reach it.
  command.new_session = true;
  command.std_in = platform::Stdio::Null;
  command.std_out = platform::Stdio::Pipe;
  command.std_err = platform::Stdio::Pipe;

  auto child = platform::spawn(command);
  if (!child) return std::unexpected(io_error(child.error()).with_detail("game start"));

  auto sink = std::make_shared<ProcessLogSink>();
  sink->file = std::move(*log);
  auto completions = std::make_shared<DrainCompletions>();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  CoreResult<void> started = {};
  if (!out || !err) started = std::unexpected(CoreError::io(std::string("game output is not piped")));
  if (started) started = start_drain(std::move(*out), sink, secrets, completions);
  if (started) started = start_drain(std::move(*err), sink, secrets, completions);
  if (!started) {
    // Nobody would read its output: the game would block on a full pipe.
    (void)child->kill();
    (void)child->wait();
    return std::unexpected(started.error());
  }
  return StartedGame{.process = std::move(*child), .completions = std::move(completions)};
}

CoreResult<GameExitWait> wait_game_exit(StartedGame started, std::chrono::milliseconds drain_deadline) {
  auto status = started.process.wait();
  if (!status) return std::unexpected(io_error(status.error()));
  // Taken after the exit, so the game's running time does not use up the drains' allowance.
  const auto deadline = std::chrono::steady_clock::now() + drain_deadline;
  // Two messages, one for each output stream.
  const bool complete = started.completions && started.completions->wait_for_messages(2, deadline);
  return GameExitWait{.status = *status, .drains_complete = complete};
}

}  // namespace halvenrod::core
