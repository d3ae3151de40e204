#pragma once
// A fresh folder per test and a stand-in for the shell's services.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_services.hpp"
#include "app_state.hpp"
#include "platform/credentials/memory_credential_store.hpp"

namespace halvenrod::app::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halv-app-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class FakeServices final : public AppServices, public core::EventSink {
 public:
  core::EventSink& events() override { return *this; }
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    emitted.emplace_back(std::string(event), std::move(payload));
    return {};
  }
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    if (refuse_open) return std::unexpected(std::string("no file manager"));
    opened.push_back(folder.string());
    return {};
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    if (refuse_open) return std::unexpected(std::string("no browser"));
    opened.emplace_back(url);
    if (browser) return browser(url);
    return {};
  }
  platform::CredentialStore& credential_store() override { return store; }
  platform::Result<std::filesystem::path> executable_path() override {
    if (!executable) return std::unexpected(platform::make_error(platform::ErrorKind::NotFound, "no executable"));
    return *executable;
  }

  platform::MemoryCredentialStore store;
  std::optional<std::filesystem::path> executable;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::string> opened;
  bool refuse_open = false;
  // What the browser does with an opened address (a fake account service's start page).
  std::function<std::expected<void, std::string>(std::string_view)> browser;
};

}  // namespace halvenrod::app::testing
