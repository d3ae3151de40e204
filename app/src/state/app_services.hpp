#pragma once
// What commands need of the world around them besides the state: the page's event channel,
// the desktop opener, the credential store and the running executable. The shell provides
// the real ones; tests provide their own.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors/progress.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/error.hpp"

namespace halvenrod::app {

class AppServices {
 public:
  virtual ~AppServices() = default;
  virtual core::EventSink& events() = 0;
  // Told once, from any thread, how opening a folder went; the text is the opener's failure.
  using FolderOpened = std::function<void(std::expected<void, std::string>)>;
  // Starts opening a folder in the file manager and returns without waiting for the opener,
  // which can hang for minutes.
  virtual void open_folder(const std::filesystem::path& folder, FolderOpened done) = 0;
  // Opens an http(s) address in the browser.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual platform::CredentialStore& credential_store() = 0;
  virtual platform::Result<std::filesystem::path> executable_path() = 0;
  // Ends the event loop and the process with `code` once the events already sent have gone
  // out; the shell's version does not return.
  virtual void exit_process(int code) = 0;
};

}  // namespace halvenrod::app
