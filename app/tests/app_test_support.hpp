/*
 * Gives tests a throwaway folder, small file helpers and a shell that records what it is asked to
 * do. FakeServices keeps emitted events, opened addresses and the exit code in plain members,
 * holds credentials in memory, and has switches that make opening or the executable lookup fail.
 * The event lists are guarded by a mutex, and a condition variable wakes a waiting test; the other
 * members have no lock, so set them before the command that reads them starts.
 */
#pragma once
// A fresh folder per test and a stand-in for the shell's services.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "state/app_services.hpp"
#include "state/app_state.hpp"
#include "platform/credentials/memory_credential_store.hpp"

namespace halvenrod::app::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halv-app-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why the template is a mutable
    // string. It also creates the folder, so each object gets its own.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // function returns. An existing file is replaced.
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The machine's java program, found on PATH.
inline std::filesystem::path machine_java() {
  const char* path = ::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // For the last entry colon is npos and substr takes the whole rest. With "/a:/b" the loop
    // tries /a/java, then /b/java, and stops.
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "java";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "/usr/bin/java";
}

class FakeServices final : public AppServices, public core::EventSink {
 public:
  core::EventSink& events() override { return *this; }
  // Events may come from the game watcher's thread.
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(events_mutex_);
    emitted.emplace_back(std::string(event), std::move(payload));
    // Pushed under the same lock as the event, so equal indexes in the two lists belong together.
    emitted_at.push_back(std::chrono::steady_clock::now());
    events_changed_.notify_all();
    return {};
  }
  // Returns a copy, so the caller can walk it while more events arrive.
  std::vector<std::pair<std::string, std::string>> events_so_far() {
    std::lock_guard lock(events_mutex_);
    return emitted;
  }
  // The payload of the first event of that name, waiting for it up to `timeout`.
  std::optional<std::string> wait_for_event(std::string_view name,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(events_mutex_);
    std::optional<std::string> found;
    // The condition is also tested before the first wait, so an event emitted earlier is found at
    // once. On a timeout the result stays empty.
    events_changed_.wait_for(lock, timeout, [&] {
      for (const auto& [event, payload] : emitted) {
        if (event == name) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void open_folder(const std::filesystem::path& folder, FolderOpened done) override {
    // A real opener takes precedence: the refusal switch is not consulted and the folder is not
    // recorded.
    if (folder_opener) return folder_opener(folder, std::move(done));
    if (refuse_open) return done(std::unexpected(std::string("no file manager")));
    opened.push_back(folder.string());
    done({});
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    if (refuse_open) return std::unexpected(std::string("no browser"));
    // Recorded before the browser runs, so the address is kept even if the browser reports an
    // error.
    opened.emplace_back(url);
    if (browser) return browser(url);
    return {};
  }
  platform::CredentialStore& credential_store() override { return store; }
  // Only notes the code; the test process carries on.
  void exit_process(int code) override { exit_code = code; }
  platform::Result<std::filesystem::path> executable_path() override {
    // An unset path plays a platform that cannot name its own executable.
    if (!executable) return std::unexpected(platform::make_error(platform::ErrorKind::NotFound, "no executable"));
    return *executable;
  }

  platform::MemoryCredentialStore store;
  std::optional<std::filesystem::path> executable;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::chrono::steady_clock::time_point> emitted_at;  // when each event came
  std::vector<std::string> opened;
  bool refuse_open = false;
  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::optional<int> exit_code;  // what the command asked the shell to end the process with
  // Where set, opens folders instead (a real opener).
  std::function<void(const std::filesystem::path&, FolderOpened)> folder_opener;
  // What the browser does with an opened address (a fake account service's start page).
  std::function<std::expected<void, std::string>(std::string_view)> browser;
};

}  // namespace halvenrod::app::testing
