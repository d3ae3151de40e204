#pragma once
// The desktop web-view shell behind one small interface: one window with the embedded page,
// page commands in, events out, the event loop. The Linux implementation is GTK 3 +
// WebKitGTK; another platform's sits beside it.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "core/errors/progress.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/window_fit.hpp"

namespace halvenrod::app {

inline constexpr std::string_view kAppScheme = "halvenrod";
inline constexpr std::string_view kAppOrigin = "halvenrod://app";
inline constexpr std::string_view kMainWindowLabel = "main";

// Built once before the window exists (on the start-up thread with the large stack).
struct ShellContext {
  std::string title = "HALVENROD";
  std::string start_page = "/index.html";
  WindowConfig window;
};
std::expected<ShellContext, std::string> build_shell_context();

// A page command: the window it came from, its name, its argument object and the reply.
using CommandHandler = std::function<void(std::string_view window_label, std::string_view command,
                                          json::Value args, Reply reply)>;

class WebShell : public core::EventSink {
 public:
  ~WebShell() override = default;
  // Creates the main window with its web view, hidden, and starts loading the page; its
  // commands wait for the event loop.
  virtual std::expected<void, std::string> create_main_window(const ShellContext& context) = 0;
  // Sizes the main window to its monitor's work area and centres it.
  virtual std::expected<void, std::string> fit_main_window() = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Shows the window.
  virtual void show_main_window() = 0;
  // Runs the event loop until the window closes.
  virtual void run() = 0;
  virtual void quit() = 0;
  // Ends the process with `code` from the event loop, after what was already posted to it
  // (events to the page among them). Callable from any thread.
  virtual void exit_process(int code) = 0;
};

// Opens the display. Fails when there is none.
std::expected<std::unique_ptr<WebShell>, std::string> make_web_shell(int& argc, char**& argv);

// The scripts injected at document start: the command bridge `window.__HALVENROD__`, the
// link opener that hands external links to the desktop, and the receipt the shell gets for
// every key and mouse button the page's document takes (the input order waits on it).
std::string_view bridge_script();
std::string_view link_opener_script();
std::string_view input_receipt_script();
// Schemes the link opener passes to the desktop.
bool is_external_link(std::string_view url);
// The event that tells the page an external link did not open: {"message": sentence}.
inline constexpr std::string_view kLinkOpenFailedEvent = "link-open-failed";

}  // namespace halvenrod::app
