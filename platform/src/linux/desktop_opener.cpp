/*
 * Starts a desktop opener program for a target and reports through callbacks how it went. Each
 * started child goes to a watcher, whose single thread sleeps in poll until a child exits, a
 * deadline passes or a new child is added. A child that ends before its deadline is answered with
 * its result; one still running at the deadline is answered with success and stays watched, so
 * that a later failure can go to the late callback. The mutex guards the list and the stop flag,
 * and callbacks run with it released.
 */
#include "platform/desktop_opener.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/process.hpp"

namespace halvenrod::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often openers are looked at when the system gives no descriptor to wait on.
constexpr std::chrono::milliseconds kBlindPoll{50};

// Any ending that is not a success becomes an error, with the signal taking precedence over the
// exit code in the text.
Result<void> verdict(const ExitStatus& status) {
  if (status.success()) return {};
  return std::unexpected(make_error(ErrorKind::Other, status.signal != 0
                                                          ? fmt::format("xdg-open ended by signal {}", status.signal)
                                                          : fmt::format("xdg-open exited with {}", status.code.value_or(-1))));
}

// A negative wait counts as zero, so a child still running is answered at the watcher's next look.
Clock::time_point deadline_after(std::chrono::milliseconds wait) {
  // A year is forever here, and keeps the sum from overflowing.
  const auto capped = std::clamp(wait, std::chrono::milliseconds::zero(), std::chrono::milliseconds(std::chrono::hours(24 * 365)));
  return Clock::now() + capped;
}

}  // namespace

// One thread waits on every running opener's exit descriptor at once, plus a wake-up
// descriptor for openers added meanwhile, and gives each answer when its opener exits or its
// wait runs out.
struct DesktopOpener::Watcher {
  struct Watched {
    Child child;
    Clock::time_point deadline;
    Answer answer;  // empty once given
    LateFailure late;
  };

  // The thread is started in the body, when the mutex, flag and list it uses have been built.
  Watcher() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread = std::thread([this] { run(); });
  }

  // The flag is set before the signal, so the woken thread sees it and returns. After the join
  // nobody else touches the list, so the answers still owed are given here without the lock.
  ~Watcher() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    signal();
    thread.join();
    if (wake >= 0) ::close(wake);
    for (auto& w : watched) {
      if (w.answer) w.answer(std::unexpected(make_error(ErrorKind::Other, "stopped watching the opener")));
    }
  }

  void add(Watched w) {
    {
      std::lock_guard lock(mutex);
      watched.push_back(std::move(w));
    }
    signal();
  }

  // The eventfd keeps a count, so a signal sent before the thread reaches poll still ends that
  // poll at once.
  void signal() const {
    if (wake < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      if (wake >= 0) fds.push_back(pollfd{.fd = wake, .events = POLLIN, .revents = 0});
      bool blind = wake < 0;
      std::optional<Clock::time_point> next;
      {
        // Descriptors are gathered under the lock but polled without it, so add() never waits for
        // a poll. Only this thread erases entries while it runs, so the children being polled stay
        // in the list.
        std::lock_guard lock(mutex);
        if (stopping) return;
        for (const auto& w : watched) {
          const int fd = w.child.exit_descriptor();
          if (fd >= 0) {
            fds.push_back(pollfd{.fd = fd, .events = POLLIN, .revents = 0});
          } else {
            blind = true;
          }
          // Only openers still owed an answer set a deadline; the others are waited for by their
          // exit alone.
          if (w.answer && (!next || w.deadline < *next)) next = w.deadline;
        }
      }
      long timeout = -1;
      if (next) {
        // Rounded up, so that 0.4 ms left gives 1 and not 0, which would make the loop spin until
        // the deadline. A wait cut at 60000 ms just goes round again.
        timeout = std::clamp<long>(std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count(), 0, 60000);
      }
      // With 200 ms left the blind wait is 50 ms; with no deadline at all it is 50 ms instead of
      // endless.
      if (blind) timeout = timeout < 0 ? kBlindPoll.count() : std::min<long>(timeout, kBlindPoll.count());
      if (::poll(fds.data(), fds.size(), static_cast<int>(timeout)) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(kBlindPoll);  // no descriptor to trust: look again shortly
      }
      // Reading sets the count back to zero; left alone, it would make every later poll return at
      // once.
      if (wake >= 0) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
      settle();
    }
  }

  // Gives the answers that are due and forgets the openers that ended. The calls are made
  // outside the lock, so that an answer may start another opener.
  void settle() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      const auto now = Clock::now();
      for (auto it = watched.begin(); it != watched.end();) {
        auto ended = it->child.try_wait();
        if (ended && !*ended) {
          // Taking the answer out with exchange marks it as given, so the child's end can then
          // lead only to the late callback.
          if (it->answer && now >= it->deadline) {
            due.emplace_back([answer = std::exchange(it->answer, nullptr)] { answer({}); });
          }
          ++it;
          continue;
        }
        Result<void> result = ended ? verdict(**ended) : Result<void>(std::unexpected(std::move(ended.error())));
        if (it->answer) {
          due.emplace_back([answer = std::exchange(it->answer, nullptr), result = std::move(result)] { answer(result); });
        } else if (!result && it->late) {
          due.emplace_back([late = std::exchange(it->late, nullptr), error = std::move(result.error())] { late(error); });
        }
        it = watched.erase(it);
      }
    }
    for (auto& call : due) call();
  }

  const int wake;
  std::mutex mutex;
  bool stopping = false;
  std::vector<Watched> watched;
  std::thread thread;
};

DesktopOpener::DesktopOpener(std::filesystem::path program)
    : program_(std::move(program)), watcher_(std::make_unique<Watcher>()) {}

DesktopOpener::~DesktopOpener() = default;

void DesktopOpener::open(std::string_view target, std::chrono::milliseconds wait, Answer answer,
                         LateFailure on_late_failure) {
  // A leading "-" would make the program read the target as an option. This answer and the one for
  // a failed start are given on the calling thread, before open returns.
  if (target.empty() || target.front() == '-') {
    answer(std::unexpected(
        make_error(ErrorKind::InvalidArgument, "the target to open must not be empty or start with \"-\"")));
    return;
  }
  Command cmd;
  cmd.program = program_;
  cmd.args = {std::string(target)};
  cmd.std_out = Stdio::Null;
  cmd.std_err = Stdio::Null;
  auto child = spawn(cmd);
  if (!child) {
    answer(std::unexpected(std::move(child.error())));
    return;
  }
  watcher_->add(Watcher::Watched{std::move(*child), deadline_after(wait), std::move(answer), std::move(on_late_failure)});
}

DesktopOpener& desktop_opener() {
  static DesktopOpener opener;
  return opener;
}

// Blocks until the answer is there. It must not be called from an answer or late callback of this
// opener: those run on the watcher's thread, which would then wait for itself.
Result<void> open_with_desktop(std::string_view target, std::chrono::milliseconds wait,
                               DesktopOpener::LateFailure on_late_failure) {
  // Shared because a std::function must be copyable and a promise is not.
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto answer = promise->get_future();
  desktop_opener().open(
      target, wait, [promise](Result<void> result) { promise->set_value(std::move(result)); },
      std::move(on_late_failure));
  return answer.get();
}

}  // namespace halvenrod::platform
