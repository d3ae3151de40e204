#pragma once
// Shared pieces of the download engine's tests: a fresh folder that also serves as the
// user's cache folder, a progress recorder, and small file helpers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/crypto/digest.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark::test {

using Progress = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

class RecordingHandler final : public DownloadHandler {
 public:
  void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                std::uint32_t total_size) override {
    calls.emplace_back(count, total_count, size, total_size);
  }
  std::vector<Progress> calls;
};

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh folder per test; XDG_CACHE_HOME points into it so the URL cache is the test's own.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessellark-dl-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    cache_env_.emplace("XDG_CACHE_HOME", (path_ / "cache").string());
  }
  ~TempFolder() {
    cache_env_.reset();
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<ScopedEnv> cache_env_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline HexBytes sha1_of(std::string_view bytes) {
  HexBytes h;
  h.bytes = halvenrod::crypto::sha1(bytes);
  return h;
}

// Every name in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string read_all(halvenrod::platform::File& f) {
  auto bytes = f.read_to_end();
  return bytes ? *bytes : std::string("<read failed>");
}

}  // namespace tessellark::test
