#pragma once
// Figures about the machine: memory, free disk space, names and versions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace halvenrod::platform {

// Raw memory figures in bytes; callers decide how they map onto their own policy.
struct MemoryStatus {
  std::uint64_t total_bytes = 0;       // physical memory
  std::uint64_t available_bytes = 0;   // physical memory available for new programs
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_free_bytes = 0;
};

// Parses the text of /proc/meminfo (figures in kB). MemTotal, MemAvailable, SwapTotal and
// SwapFree are required.
Result<MemoryStatus> parse_meminfo(std::string_view text);
Result<MemoryStatus> memory_status();

// Bytes free for an unprivileged user on the file system holding `path`.
Result<std::uint64_t> free_disk_space(const std::filesystem::path& path);

Result<std::string> host_name();

struct OsInfo {
  // The distribution's own name and version ("Debian GNU/Linux 12 (bookworm)"), or the
  // kernel's name when the system does not say.
  std::string pretty_name;
  std::string kernel_name;     // "Linux"
  std::string kernel_release;  // "6.1.0-18-amd64"
  std::string architecture;    // "x86_64", "aarch64"
};

Result<OsInfo> os_info();

// PRETTY_NAME from an os-release text (shell-style quoting removed); empty when absent.
std::string parse_os_release_pretty_name(std::string_view text);

}  // namespace halvenrod::platform
