#pragma once
// The file where a community with a state folder keeps what it must know on its next start.
// It is replaced whole at each change, through a new file renamed over it, so a community
// killed at any moment (SIGKILL, the OOM killer, a power cut) leaves the last change it
// answered, never a mix.
//
// The file is text: a first line naming its form ("halvenrod-community-state 2"), the
// caller's records, and a last line "end <SHA-256 of everything before it, in hex>", all
// written in one save, so a file cut anywhere, at a line end too, shows it. A file without the
// first line is of the form before it (the same records, nothing after them): it is read as it
// is and written in the new form by the next save.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dir.hpp"

namespace halvenrod::community {

class StateFile {
 public:
  // Opens the folder (the caller has made it and holds its lock) and clears the partial file a
  // killed community may have left. A file over `limit` bytes is neither read nor written.
  static std::expected<std::unique_ptr<StateFile>, std::string> open(const std::filesystem::path& folder,
                                                                    std::string_view name, std::size_t limit);

  // The records of a file read whole: the caller's text, and the line of the file it starts at.
  struct Records {
    std::string text;
    std::size_t first_line = 1;
  };
  struct ReadFailure {
    // Damaged: what the file holds is not a whole state (cut short, changed, a form no
    // community writes). Anything else (the disk failed, the form of a newer community) is not
    // damage, and deleting the file would not be the cure.
    bool damaged = false;
    std::string message;  // names the file and the cause
  };
  // What the last save wrote; nothing when there is no file yet. Nothing is written either way.
  std::expected<std::optional<Records>, ReadFailure> read();

  // Puts `records`, the state as of change `generation`, in place, flushed with its folder. Writers
  // on several threads go one at a time, and one whose generation is already on disk (or older
  // than what is) writes nothing: an older state never replaces a newer one. A write that fails
  // leaves the file as it was, as far as a later start can tell; one over the limit fails
  // without touching it, since the next start could not read it back.
  std::expected<void, std::string> write(std::uint64_t generation, std::string_view records);

  std::filesystem::path path() const { return folder_.path() / name_; }

 private:
  StateFile(platform::Dir folder, std::string name, std::size_t limit)
      : folder_(std::move(folder)), name_(std::move(name)), limit_(limit) {}
  std::string partial_name() const { return name_ + ".partial"; }
  std::expected<void, std::string> replace(std::string_view text);
  std::string put_back();

  platform::Dir folder_;
  std::string name_;
  std::size_t limit_;
  std::mutex writing_;
  std::optional<std::uint64_t> written_;  // the generation on disk, once this run has written one
  // The file's bytes as this run last read or wrote them (nothing: there was no file), while
  // `on_disk_known_`; a failed save, or a write before any read, leaves them unknown.
  std::optional<std::string> on_disk_;
  bool on_disk_known_ = false;
};

// The whole text a save writes for `records` (each ending in a newline).
std::string sealed_state(std::string_view records);

}  // namespace halvenrod::community
