#include "state_file.hpp"

#include <fmt/format.h>

#include "core/paths/install_folder.hpp"

namespace halvenrod::community {

std::expected<std::unique_ptr<StateFile>, std::string> StateFile::open(const std::filesystem::path& folder,
                                                                      std::string_view name) {
  auto dir = platform::Dir::open(folder);
  if (!dir) return std::unexpected(fmt::format("cannot open {}: {}", folder.string(), dir.error().message));
  std::unique_ptr<StateFile> file(new StateFile(std::move(*dir), std::string(name)));
  // The partial file is created exclusively: one left by a killed community would stop every write.
  if (auto removed = file->folder_.remove_file(file->partial_name());
      !removed && !removed.error().is(platform::ErrorKind::NotFound))
    return std::unexpected(fmt::format("cannot remove {}: {}", (folder / file->partial_name()).string(),
                                       removed.error().message));
  return file;
}

std::expected<void, std::string> StateFile::replace(std::string_view text) {
  const std::string shown = (folder_.path() / name_).string();
  if (auto ok = core::replace_with_new_file(folder_, partial_name(), name_, text, shown, 0600); !ok) {
    // An I/O failure's cause holds the system's text already; a refusal's does not.
    const core::CoreError& e = ok.error();
    return std::unexpected(e.detail.ends_with(e.message) ? e.detail : e.detail + ": " + e.message);
  }
  return {};
}

// Called once a new file is in place but its folder's flush failed: the save is refused, yet a
// community started over the folder would find the refused state. What this run last wrote
// goes back, so the disk says what was answered.
std::string StateFile::put_back() {
  std::expected<void, std::string> back = std::unexpected(std::string("what it held before is not known"));
  if (on_disk_) back = replace(*on_disk_);
  if (!back) {
    // Nothing is known of the file now: the next save writes, whatever its generation.
    written_.reset();
    on_disk_.reset();
    return "; putting the state before it back failed too: " + back.error();
  }
  if (auto flushed = folder_.sync(); !flushed)
    return fmt::format("; the state before it is back, but flushing {} failed again: {}", folder_.path().string(),
                       flushed.error().message);
  return "; the state before it is back";
}

std::expected<void, std::string> StateFile::write(std::uint64_t generation, std::string_view text) {
  std::lock_guard lock(writing_);
  if (written_ && *written_ >= generation) return {};
  if (auto ok = replace(text); !ok) return std::unexpected("cannot keep the state: " + ok.error());
  // Until the folder is flushed, a power cut can undo the rename.
  if (auto ok = folder_.sync(); !ok)
    return std::unexpected(fmt::format("cannot keep the state: flushing {}: {}{}", folder_.path().string(),
                                       ok.error().message, put_back()));
  written_ = generation;
  on_disk_ = std::string(text);
  return {};
}

}  // namespace halvenrod::community
