#pragma once
// Opening a folder or a web address with the desktop's default application.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/error.hpp"

namespace halvenrod::platform {

// Generous: without a file manager the opener tries every browser it knows before it gives up,
// which took over 20 s on a loaded machine, and only its exit status says whether anything
// opened. An opener still running at the end runs the application itself and counts as a
// success.
inline constexpr std::chrono::milliseconds kDesktopOpenerWait{120000};

// Starts the desktop's opener and watches every opener it started on one thread of its own,
// so that no caller's thread is held while an opener hangs.
class DesktopOpener {
 public:
  // `program`: the opener, a bare name looked up on PATH when each opener starts.
  explicit DesktopOpener(std::filesystem::path program = "xdg-open");
  // Stops watching; an answer not yet given is given then, as a failure. Openers still
  // running are left to run.
  ~DesktopOpener();
  DesktopOpener(const DesktopOpener&) = delete;
  DesktopOpener& operator=(const DesktopOpener&) = delete;

  using Answer = std::function<void(Result<void>)>;
  using LateFailure = std::function<void(const Error&)>;

  // Starts the opener on `target` (an absolute folder path or an http(s) address) as one
  // argument, without a shell, and returns at once. `answer` is called exactly once: on this
  // thread when the opener cannot start, otherwise on the watcher's thread when the opener
  // exits (a failing exit status is an error) or, still running at the end of `wait`, with
  // success; `on_late_failure` is then called there if it fails afterwards. A target that is
  // empty or begins with "-" is refused, so it can never be read as an option.
  void open(std::string_view target, std::chrono::milliseconds wait, Answer answer, LateFailure on_late_failure = {});

 private:
  struct Watcher;
  std::filesystem::path program_;
  std::unique_ptr<Watcher> watcher_;
};

// The process's one opener ("xdg-open"), started on first use.
DesktopOpener& desktop_opener();

// Waits up to `wait` for the process's opener on `target`, for a caller that needs the answer
// before it goes on; `on_late_failure` hears of an opener that fails after that.
Result<void> open_with_desktop(std::string_view target, std::chrono::milliseconds wait = kDesktopOpenerWait,
                               DesktopOpener::LateFailure on_late_failure = {});

}  // namespace halvenrod::platform
