/*
 * Starts the windowed program step by step and then hands the main thread to the event loop.
 * `run_windowed` opens the shell, builds the context on a separate thread, creates the window and
 * sets up the state; a failing step prints its reason and yields the start-failure code. Page
 * commands then pass from the shell's handler through the permission check to the dispatcher, and
 * reach the desktop, the credential store and the shell through `ShellServices`. The state,
 * services and task runtime are locals that the handler captures by reference, which holds because
 * the process ends inside `run_windowed`.
 */
#include "shell/windowed_app.hpp"

#include <fmt/core.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "commands/guard_texts.hpp"
#include "common/json/writer.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/process.hpp"
#include "state/setup.hpp"
#include "shell/startup_trace.hpp"
#include "shell/web_shell.hpp"
#include "dispatch/task_runtime.hpp"

namespace halvenrod::app {
namespace {

constexpr int kStartFailure = 101;
constexpr std::chrono::seconds kBrowserEarlyWait{5};
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

std::expected<void, std::string> opened(platform::Result<void> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return {};
}

class ShellServices final : public AppServices {
 public:
  explicit ShellServices(WebShell& shell) : shell_(shell) {}
  core::EventSink& events() override { return shell_; }
  void open_folder(const std::filesystem::path& folder, FolderOpened done) override {
    platform::desktop_opener().open(folder.string(), platform::kDesktopOpenerWait,
                                    [done = std::move(done)](platform::Result<void> result) {
                                      done(opened(std::move(result)));
                                    });
  }
  // A sign-in answers the page only after the browser is opened: a few seconds catch an opener
  // that fails at once, and one that fails later reaches the page as an event.
  std::expected<void, std::string> open_url(std::string_view url) override {
    // The callback captures the shell itself rather than `this`, so a late failure depends only on
    // the shell still being there. The page gets the fixed sentence, not the opener's error.
    return opened(platform::open_with_desktop(url, kBrowserEarlyWait, [&shell = shell_](const platform::Error&) {
      std::string payload;
      json::write_escaped(payload, kBrowserFailed);
      (void)shell.emit(kLinkOpenFailedEvent, "{\"message\":" + payload + "}");
    }));
  }
  platform::CredentialStore& credential_store() override {
    // Workers may ask at the same time: the first creates the store and the others wait for it, so
    // all share one.
    std::call_once(store_once_, [this] { store_ = platform::make_system_credential_store(); });
    return *store_;
  }
  platform::Result<std::filesystem::path> executable_path() override { return platform::current_executable_path(); }
  // For worker threads only: on the event loop's thread the endless pause would block the very
  // loop that has to end the process. `pause` returns after a handled signal, hence the loop.
  [[noreturn]] void exit_process(int code) override {
    shell_.exit_process(code);
    // The event loop ends the process; this worker has nothing more to do.
    for (;;) pause();
  }

 private:
  WebShell& shell_;
  std::once_flag store_once_;
  std::unique_ptr<platform::CredentialStore> store_;
};

struct ContextJob {
  // Starts as an error, so a job that has not run cannot be mistaken for a finished context.
  std::expected<ShellContext, std::string> result = std::unexpected(std::string());
};

// The shell's context is built on its own thread with a large stack; the main thread keeps
// the default one.
std::expected<ShellContext, int> build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<ContextJob*>(data)->result = build_shell_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fmt::print(stderr, "unable to create thread with 8MiB stack\n");
    return std::unexpected(kStartFailure);
  }
  // `job` lives on this stack frame, so the thread must be finished before the function returns;
  // the join also makes its result visible here.
  pthread_join(thread, nullptr);
  if (!job.result) {
    fmt::print(stderr, "The generated context failed during creation: {}\n", job.result.error());
    return std::unexpected(kStartFailure);
  }
  return std::move(*job.result);
}

int start_failure(std::string_view description) {
  fmt::print(stderr, "Unable to start HALVENROD: {}\n", description);
  return kStartFailure;
}

}  // namespace

int run_windowed(int argc, char** argv, UpdaterTrust trust) {
  trace_startup("main");
  auto shell = make_web_shell(argc, argv);
  if (!shell) return start_failure(shell.error());
  trace_startup("gtk-ready");

  auto context = build_context_on_large_stack();
  // The reason has already been printed and the error is the exit code itself, so `start_failure`
  // is not used here.
  if (!context) return context.error();

  trace_startup("context-built");
  if (auto created = (*shell)->create_main_window(*context); !created) return start_failure(created.error());
  trace_startup("window-created");
  // Must follow `create_main_window`, because set-up also fits that window to its monitor. The
  // page is already loading, but its commands wait for the event loop, so the handler can be set
  // later.
  auto state = setup_app(**shell, std::move(trust));
  if (!state) return start_failure(state.error());
  trace_startup("app-set-up");

  ShellServices services(**shell);
  // Between 4 and 16 workers: 8 hardware threads give 8, 32 give 16, and 0, meaning unknown, gives
  // 4.
  TaskRuntime runtime(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16));
  (*shell)->set_command_handler([&](std::string_view window, std::string_view command, json::Value args, Reply reply) {
    // Only a known command can be refused for lack of permission. An unknown name goes on to the
    // dispatcher, whose false result becomes the not-found reply.
    if (find_command(command) && !command_allowed(window, command)) {
      reply(std::unexpected(acl_rejection(command)));
      return;
    }
    // `args` is moved but `reply` is not, since it is still needed when the dispatcher does not
    // take the command.
    if (!dispatch_command(CommandContext{*state, &services}, runtime, command, std::move(args), reply)) {
      reply(std::unexpected(not_found_rejection(command)));
    }
  });
  (*shell)->show_main_window();
  (*shell)->run();
  // Closing the window ends the process; commands still running on workers are abandoned.
  std::fflush(nullptr);
  // `_exit` skips destructors and exit handlers, so nothing joins the workers. It does not flush
  // stdio either, which is why the flush comes first.
  _exit(0);
}

}  // namespace halvenrod::app
