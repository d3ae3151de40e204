/*
 * Reports memory, free disk space, host name and system version. Memory figures and the system's
 * display name are read from text files and handed to parse_meminfo and
 * parse_os_release_pretty_name; the rest comes from system calls, whose errno becomes the error.
 */
#include "platform/system_info.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"

namespace halvenrod::platform {
namespace {

Result<std::string> read_small_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_from_errno(errno));
  return File(fd).read_to_end(std::size_t{1} << 20);
}

}  // namespace

Result<MemoryStatus> memory_status() {
  auto text = read_small_file("/proc/meminfo");
  if (!text) return std::unexpected(text.error());
  return parse_meminfo(*text);
}

Result<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
  struct statvfs st{};
  for (;;) {
    if (statvfs(path.c_str(), &st) == 0) break;
    if (errno != EINTR) return std::unexpected(error_from_errno(errno));
  }
  // f_bavail leaves out blocks reserved for root and counts in f_frsize units: 1,000 blocks of
  // 4,096 bytes give 4,096,000.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

Result<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last zero byte is kept out of the call, so the buffer stays terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return std::unexpected(error_from_errno(errno));
  return std::string(buf);
}

Result<OsInfo> os_info() {
  utsname u{};
  if (uname(&u) != 0) return std::unexpected(error_from_errno(errno));
  OsInfo info{.pretty_name = {}, .kernel_name = u.sysname, .kernel_release = u.release,
              .architecture = u.machine};
  for (const char* candidate : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_small_file(candidate)) {
      info.pretty_name = parse_os_release_pretty_name(*text);
      // The first readable file decides, even when it holds no name; the kernel name then fills in
      // below.
      break;
    }
  }
  if (info.pretty_name.empty()) info.pretty_name = info.kernel_name;
  return info;
}

}  // namespace halvenrod::platform
