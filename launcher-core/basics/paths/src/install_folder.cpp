#include "core/paths/install_folder.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/crypto/uuid.hpp"
#include "core/errors/platform_error.hpp"
#include "core/paths/relative_path.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {

struct InstallFolder::Impl {
  platform::Dir dir;
  std::filesystem::path path;
};

InstallFolder::InstallFolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstallFolder::InstallFolder(InstallFolder&&) noexcept = default;
InstallFolder& InstallFolder::operator=(InstallFolder&&) noexcept = default;
InstallFolder::~InstallFolder() = default;
const std::filesystem::path& InstallFolder::path() const { return impl_->path; }
platform::Dir& InstallFolder::dir() { return impl_->dir; }

namespace {

// The launcher's own data is the player's alone.
constexpr unsigned kPrivateFolderMode = 0700;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Splits a relative path the way Windows reads it: both separators count, empty pieces
// vanish, and a rooted or drive-prefixed path is refused outright.
CoreResult<std::vector<std::string_view>> split_components(std::string_view rel) {
  std::vector<std::string_view> parts;
  if (!rel.empty() && is_separator(rel.front())) return std::unexpected(CoreError::invalid(kPathEscapesMessage));
  if (rel.size() >= 2 && rel[1] == ':') return std::unexpected(CoreError::invalid(kPathEscapesMessage));
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = start;
    while (end < rel.size() && !is_separator(rel[end])) ++end;
    const std::string_view part = rel.substr(start, end - start);
    if (part == "." || part == "..") return std::unexpected(CoreError::invalid(kPathEscapesMessage));
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// "catalog-state.json" -> "catalog-state.<uuid>.tmp"; ".name" and "name" get ".<uuid>.tmp" appended.
std::string temporary_name(std::string_view file_name) {
  const std::string uuid = crypto::Uuid::random_v4().to_string();
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name) + "." + uuid + ".tmp";
  return std::string(file_name.substr(0, dot + 1)) + uuid + ".tmp";
}

// A failure below the folder: a link met on the way is refused as such, the rest are Io.
CoreError below_folder_error(const platform::Error& e) {
  if (e.is(platform::ErrorKind::Link)) return CoreError::invalid(kLinkInFolderMessage);
  return io_error(e);
}

// The path in the form the folder handle takes ("/"-separated, empty pieces dropped) and what
// sits there, every existing component checked for a link. One look at the whole path does
// it: the folder handle reaches the last component only through parents that are no links,
// and the first missing one (or a file where a folder is expected) ends the path.
struct Walked {
  std::string path;
  std::optional<platform::EntryInfo> entry;
};

CoreResult<Walked> look_in_folder(InstallFolder& folder, std::string_view relative) {
  auto parts = split_components(relative);
  if (!parts) return std::unexpected(std::move(parts.error()));
  Walked walked;
  for (std::string_view part : *parts) {
    if (!walked.path.empty()) walked.path.push_back('/');
    walked.path.append(part);
  }
  if (walked.path.empty()) return walked;
  auto info = folder.dir().stat_if_exists(walked.path);
  if (!info) {
    const auto& e = info.error();
    if (e.is(platform::ErrorKind::NotADirectory)) return walked;
    return std::unexpected(below_folder_error(e).at(walked.path));
  }
  if (*info && (*info)->kind == platform::EntryKind::Symlink) {
    return std::unexpected(CoreError::invalid(kLinkInFolderMessage));
  }
  walked.entry = *info;
  return walked;
}

CoreResult<std::string> walk_in_folder(InstallFolder& folder, std::string_view relative) {
  auto walked = look_in_folder(folder, relative);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return std::move(walked->path);
}

}  // namespace

CoreResult<void> check_no_link_ancestors(const std::filesystem::path& path) {
  auto ok = platform::check_no_link_ancestors(path);
  if (ok) return {};
  if (ok.error().is(platform::ErrorKind::Link)) return std::unexpected(CoreError::invalid(kLinkAncestorMessage));
  return std::unexpected(io_error(ok.error()));
}

CoreResult<InstallFolder> open_install_folder(const std::filesystem::path& path) {
  if (auto ok = check_no_link_ancestors(path); !ok) return std::unexpected(std::move(ok.error()));
  // The handle comes from the link-free walk itself: opening the path again would let a
  // parent swapped for a link after the walk send every later write outside.
  auto dir = platform::open_dir_all(path, kPrivateFolderMode);
  if (!dir) {
    // A link that appeared after the check is still a link on the way.
    if (dir.error().is(platform::ErrorKind::Link)) return std::unexpected(CoreError::invalid(kLinkAncestorMessage));
    return std::unexpected(io_error(dir.error()));
  }
  return InstallFolder(std::make_unique<InstallFolder::Impl>(InstallFolder::Impl{std::move(*dir), path}));
}

CoreResult<void> resolve_in_folder(InstallFolder& folder, std::string_view relative) {
  auto walked = walk_in_folder(folder, relative);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return {};
}

CoreResult<std::optional<platform::EntryInfo>> inspect_in_folder(InstallFolder& folder, std::string_view relative) {
  auto walked = look_in_folder(folder, relative);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return walked->entry;
}

CoreResult<void> replace_with_new_file(const platform::Dir& dir, std::string_view temporary, std::string_view name,
                                       std::string_view bytes, std::string_view shown,
                                       std::optional<unsigned> exact_mode) {
  platform::OpenOptions create = platform::OpenOptions::create_new_file();
  if (exact_mode) {
    create.mode = *exact_mode;
    create.exact_mode = true;
  }
  // Every failure is at the target: the temporary file is only ever its new content.
  auto file = dir.open_file(temporary, create);
  if (!file) {
    return std::unexpected(
        io_error(file.error()).at(shown).with_detail("creating a temporary file for " + std::string(shown)));
  }
  // A temporary file left behind by a failure would pile up beside the target.
  auto fail = [&](const platform::Error& e, std::string_view step) -> CoreResult<void> {
    file->close();
    (void)dir.remove_file(temporary);
    return std::unexpected(below_folder_error(e).at(shown).with_detail(std::string(step) + " " + std::string(shown)));
  };
  if (auto ok = file->write_all(bytes); !ok) return fail(ok.error(), "writing");
  // The data must be on disk before the rename makes it the target's content.
  if (auto ok = file->sync(); !ok) return fail(ok.error(), "flushing");
  file->close();
  if (auto ok = dir.rename(temporary, name); !ok) return fail(ok.error(), "replacing");
  return {};
}

CoreResult<void> write_file_atomic(InstallFolder& folder, std::string_view relative, std::string_view bytes,
                                   unsigned mode) {
  auto valid = validate_relative_path(relative);
  if (!valid) return std::unexpected(std::move(valid.error()));
  const std::string& path = *valid;
  if (auto ok = resolve_in_folder(folder, path); !ok) return ok;

  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Everything from here on happens in this one folder handle, so the temporary file, the
  // rename and the flush all see the same folder.
  auto dir = folder.dir().create_and_open_dirs(parent, kPrivateFolderMode);
  if (!dir) return std::unexpected(below_folder_error(dir.error()).at(parent).with_detail("creating the folder of " + path));
  if (auto ok = resolve_in_folder(folder, path); !ok) return ok;

  if (auto ok = replace_with_new_file(*dir, temporary_name(name), name, bytes, path, mode); !ok) return ok;
  // Until the folder itself is flushed, a power cut can undo the rename of a write
  // reported as done.
  if (auto ok = dir->sync(); !ok) {
    return std::unexpected(io_error(ok.error()).at(parent).with_detail("flushing the folder of " + path));
  }
  return {};
}

CoreResult<std::optional<std::string>> read_file_in_folder(InstallFolder& folder, std::string_view relative) {
  auto path = walk_in_folder(folder, relative);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = folder.dir().read_file(*path);
  if (!bytes) {
    if (bytes.error().is(platform::ErrorKind::NotFound)) return std::optional<std::string>();
    return std::unexpected(below_folder_error(bytes.error()).at(*path));
  }
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace halvenrod::core
