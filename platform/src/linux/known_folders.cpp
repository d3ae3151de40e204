#include "platform/known_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// Removes everything below the folder without following a link: a link is removed itself.
Result<void> empty_folder(const Dir& dir) {
  auto entries = dir.list();
  if (!entries) return std::unexpected(entries.error());
  for (const DirEntry& entry : *entries) {
    if (entry.kind == EntryKind::Directory) {
      auto sub = dir.open_dir(entry.name);
      if (!sub) return std::unexpected(sub.error());
      if (auto ok = empty_folder(*sub); !ok) return ok;
      if (auto ok = dir.remove_dir(entry.name); !ok) return ok;
    } else if (auto ok = dir.remove_file(entry.name); !ok) {
      return ok;
    }
  }
  return {};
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
  auto dir = Dir::open(absolute);
  if (!dir) return std::unexpected(dir.error());
  struct stat st{};
  if (fstat(dir->native_handle(), &st) != 0) return std::unexpected(error_from_errno(errno));
  // Someone else may have made the folder first (a shared parent): it is only ours when
  // we own it and nobody else can enter it.
  if (st.st_uid != geteuid()) {
    return std::unexpected(make_error(
        ErrorKind::PermissionDenied, fmt::format("\"{}\" belongs to another user", absolute.string())));
  }
  if ((st.st_mode & 077) != 0) {
    if (open == OpenToOthers::Refuse) {
      return std::unexpected(make_error(
          ErrorKind::PermissionDenied, fmt::format("\"{}\" is open to other users", absolute.string())));
    }
    // Through the open handle: the folder checked above is the one that changes.
    if (fchmod(dir->native_handle(), 0700) != 0) return std::unexpected(error_from_errno(errno));
    if ((st.st_mode & 022) != 0) {
      if (auto ok = empty_folder(*dir); !ok) return std::unexpected(ok.error());
    }
  }
  return dir;
}

}  // namespace halvenrod::platform
