#include "platform/known_folders.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace halvenrod::platform {
namespace {

// An environment value that names an absolute path; relative values are ignored, as the
// base-directory rules ask.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v != '/') return std::nullopt;
  return std::filesystem::path(v);
}

Result<std::filesystem::path> xdg_or_home(const char* name, const char* below_home) {
  if (auto v = absolute_env(name)) return *v;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / below_home;
}

// A suffix for names of ours beside a folder: never one that is there already.
Result<std::string> random_suffix() {
  unsigned char bytes[8];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_errno(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// The folder's handle and mode, when it is ours. Someone else may have made it first (a shared
// parent): it is only ours when we own it.
Result<std::pair<Dir, mode_t>> open_ours(const std::filesystem::path& absolute) {
  auto dir = Dir::open(absolute);
  if (!dir) return std::unexpected(dir.error());
  struct stat st{};
  if (fstat(dir->native_handle(), &st) != 0) return std::unexpected(error_from_errno(errno));
  if (st.st_uid != geteuid()) {
    return std::unexpected(make_error(
        ErrorKind::PermissionDenied, fmt::format("\"{}\" belongs to another user", absolute.string())));
  }
  return std::pair<Dir, mode_t>(std::move(*dir), st.st_mode);
}

// Others can no longer write into the folder behind the handle. A file system that keeps no
// modes (exFAT or NTFS through FUSE, a CIFS mount) accepts a chmod and changes nothing, so the
// mode is read back rather than trusted.
Result<void> check_closed(const Dir& dir, const std::filesystem::path& absolute) {
  struct stat st{};
  if (fstat(dir.native_handle(), &st) != 0) return std::unexpected(error_from_errno(errno));
  if ((st.st_mode & 022) != 0) {
    return std::unexpected(make_error(
        ErrorKind::PermissionDenied,
        fmt::format("\"{}\" stays open to other users: its file system keeps no folder modes", absolute.string())));
  }
  return {};
}

// Puts a fresh private folder in the place of one that others could write into. Its content is
// never walked nor deleted: whatever they put there (a folder of someone else's, a mount) is
// moved aside whole, by a rename within the parent, to "<name>.moved-<random>", and stays
// there for its owners. The fresh folder is made first, so a file system that keeps no modes
// is refused before anything moves, and no call on it leaves a folder behind.
Result<void> replace_open_folder(const std::filesystem::path& absolute) {
  const std::filesystem::path folder = absolute.has_filename() ? absolute : absolute.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(make_error(
        ErrorKind::InvalidArgument, fmt::format("\"{}\" names no folder to replace", absolute.string())));
  }
  auto parent = Dir::open(folder.parent_path());
  if (!parent) return std::unexpected(parent.error());
  auto suffix = random_suffix();
  if (!suffix) return std::unexpected(suffix.error());
  const std::string fresh_name = name + ".new-" + *suffix;
  const std::string aside_name = name + ".moved-" + *suffix;
  if (auto ok = parent->create_dir(fresh_name, 0700); !ok) return ok;
  auto fresh = parent->open_dir(fresh_name);
  Result<void> ready = fresh ? Result<void>() : Result<void>(std::unexpected(fresh.error()));
  if (ready && fchmod(fresh->native_handle(), 0700) != 0) ready = std::unexpected(error_from_errno(errno));
  if (ready) ready = check_closed(*fresh, absolute);
  if (ready) ready = parent->rename(name, aside_name);
  if (ready) ready = parent->rename(fresh_name, name);
  // The fresh folder is ours and still empty when a step failed.
  if (!ready) (void)parent->remove_dir(fresh_name);
  return ready;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto v = absolute_env("HOME")) return *v;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return std::unexpected(error_from_errno(rc));
  if (found == nullptr || pw.pw_dir == nullptr || *pw.pw_dir != '/') {
    return std::unexpected(make_error(ErrorKind::NotFound, "the user has no home folder"));
  }
  return std::filesystem::path(pw.pw_dir);
}

Result<std::filesystem::path> data_home() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> cache_home() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }
Result<std::filesystem::path> config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> runtime_dir() {
  if (auto v = absolute_env("XDG_RUNTIME_DIR")) return *v;
  return std::unexpected(make_error(ErrorKind::NotFound, "the session has no runtime folder"));
}

Result<Dir> ensure_private_dir(const std::filesystem::path& absolute, OpenToOthers open) {
  if (!absolute.is_absolute() || !absolute.has_relative_path()) {
    return std::unexpected(make_error(
        ErrorKind::InvalidArgument, fmt::format("\"{}\" is not an absolute folder path", absolute.string())));
  }
  // Missing parents are created private too; existing ones are left as they are.
  std::filesystem::path prefix = absolute.root_path();
  for (const auto& part : absolute.relative_path()) {
    if (part.empty()) continue;
    prefix /= part;
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(error_from_errno(errno));
    }
  }
  auto dir = open_ours(absolute);
  if (!dir) return std::unexpected(dir.error());
  const mode_t mode = dir->second;
  if ((mode & 077) == 0) return std::move(dir->first);
  if (open == OpenToOthers::Refuse) {
    return std::unexpected(make_error(
        ErrorKind::PermissionDenied, fmt::format("\"{}\" is open to other users", absolute.string())));
  }
  if (open == OpenToOthers::TightenScratch && (mode & 022) != 0) {
    if (auto ok = replace_open_folder(absolute); !ok) return std::unexpected(ok.error());
    dir = open_ours(absolute);
    if (!dir) return std::unexpected(dir.error());
  }
  // Through the open handle: the folder checked above is the one that changes.
  if ((dir->second & 077) != 0 && fchmod(dir->first.native_handle(), 0700) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  if (auto ok = check_closed(dir->first, absolute); !ok) return std::unexpected(ok.error());
  return std::move(dir->first);
}

}  // namespace halvenrod::platform
