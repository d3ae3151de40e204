#pragma once
// Shared pieces of the download engine's tests: a fresh folder that also serves as the
// user's cache folder, a progress recorder, and small file helpers.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/crypto/digest.hpp"
#include "platform/testing/scratch.hpp"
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

using halvenrod::platform::testing::read_file;
using halvenrod::platform::testing::ScopedEnv;
using halvenrod::platform::testing::write_file;

// A fresh folder per test; XDG_CACHE_HOME points into it so the URL cache is the test's own.
class TempFolder {
 public:
  TempFolder() : cache_env_("XDG_CACHE_HOME", (folder_.path() / "cache").string()) {}
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  halvenrod::platform::testing::TempFolder folder_{"tessellark-dl"};
  ScopedEnv cache_env_;
};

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
