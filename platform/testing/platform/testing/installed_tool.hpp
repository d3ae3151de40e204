#pragma once
// Where a system tool a test drives (strace, mkfs.ext4, losetup) is installed, if it is.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace halvenrod::platform::testing {

// The tool's path from PATH or the system folders (root's tools live in sbin, which a
// newcomer's PATH may lack); empty when it is not installed.
inline std::filesystem::path find_tool(std::string_view name) {
  std::vector<std::filesystem::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (std::size_t colon = 0; colon != std::string_view::npos; rest.remove_prefix(colon + 1)) {
      colon = rest.find(':');
      if (colon != 0) dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
    }
  }
  for (const char* system : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) dirs.emplace_back(system);
  for (const std::filesystem::path& dir : dirs) {
    const std::filesystem::path tool = dir / name;
    if (::access(tool.c_str(), X_OK) == 0) return tool;
  }
  return {};
}

}  // namespace halvenrod::platform::testing
