#include "core/user_settings/user_settings.hpp"

#include <utility>

#include "common/text/utf8.hpp"
#include "core/errors/platform_error.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// An unsigned 32-bit decimal with an optional "+", nothing else.
bool is_version_number(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.size() > 20) return false;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n <= 0xFFFFFFFFull;
}

}  // namespace

CoreResult<std::optional<std::string>> read_options_file(InstallFolder& folder, std::string_view relative) {
  if (auto ok = resolve_in_folder(folder, relative); !ok) return std::unexpected(std::move(ok.error()));
  // Looked at without following a link; a folder or link is refused before it is opened.
  auto info = folder.dir().stat_if_exists(relative);
  if (!info) return std::unexpected(io_error(info.error()));
  if (!*info) return std::optional<std::string>();
  if ((*info)->kind != platform::EntryKind::File || (*info)->size > kMaxOptionsFile) {
    return std::unexpected(CoreError::invalid(kOptionsSizeMessage));
  }
  auto file = folder.dir().open_file(relative, platform::OpenOptions::read_only());
  if (!file) {
    if (file.error().is(platform::ErrorKind::NotFound)) return std::optional<std::string>();
    if (file.error().is(platform::ErrorKind::Link)) return std::unexpected(CoreError::invalid(kOptionsSizeMessage));
    return std::unexpected(io_error(file.error()));
  }
  auto bytes = file->read_to_end(kMaxOptionsFile);
  if (!bytes) {
    if (bytes.error().is(platform::ErrorKind::TooLarge)) return std::unexpected(CoreError::invalid(kOptionsGrewMessage));
    return std::unexpected(io_error(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

bool is_valid_options_text(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return false;
  bool version = false;
  bool lang = false;
  bool render_distance = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (end < bytes.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;

    if (!version && line.starts_with("version:")) {
      version = is_version_number(text::trim_unicode_whitespace(line.substr(8)));
    }
    if (line.starts_with("lang:") && line.size() >= 6) lang = true;
    if (line.starts_with("renderDistance:")) render_distance = true;
  }
  return version && lang && render_distance;
}

CoreResult<bool> checkpoint_user_settings(const std::filesystem::path& instance) {
  auto folder = open_install_folder(instance);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto live = read_options_file(*folder, kOptionsFile);
  if (!live) return std::unexpected(std::move(live.error()));
  auto saved = read_options_file(*folder, kSavedOptionsFile);
  if (!saved) return std::unexpected(std::move(saved.error()));

  bool restored = false;
  if (*live && !(*live)->empty()) {
    if (is_valid_options_text(**live) && *saved != *live) {
      if (*saved && is_valid_options_text(**saved)) {
        if (auto ok = write_file_atomic(*folder, kPreviousOptionsFile, **saved); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
      }
      if (auto ok = write_file_atomic(*folder, kSavedOptionsFile, **live); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    // A broken live file stays for the game; the saved copy waits for a valid one.
  } else if (*saved && is_valid_options_text(**saved)) {
    if (auto ok = write_file_atomic(*folder, kOptionsFile, **saved); !ok) return std::unexpected(std::move(ok.error()));
    restored = true;
  }

  auto current = read_options_file(*folder, kOptionsFile);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) {
    platform::OpenOptions probe;
    probe.read = true;
    probe.write = true;
    if (!folder->dir().open_file(kOptionsFile, probe)) {
      return std::unexpected(CoreError::invalid(kOptionsNotWritableMessage));
    }
  }
  return restored;
}

}  // namespace halvenrod::core
