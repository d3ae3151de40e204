#pragma once
// The file where a community with a state folder keeps what it must know on its next start.
// It is replaced whole at each change, through a new file renamed over it, so a community
// killed at any moment (SIGKILL, the OOM killer, a power cut) leaves the last change it
// answered, never a mix.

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
  // killed community may have left.
  static std::expected<std::unique_ptr<StateFile>, std::string> open(const std::filesystem::path& folder,
                                                                    std::string_view name);

  // Puts `text`, the state as of change `generation`, in place, flushed with its folder. Writers
  // on several threads go one at a time, and one whose generation is already on disk (or older
  // than what is) writes nothing: an older state never replaces a newer one. A write that fails
  // leaves the file as it was, as far as a later start can tell.
  std::expected<void, std::string> write(std::uint64_t generation, std::string_view text);

 private:
  StateFile(platform::Dir folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
  std::string partial_name() const { return name_ + ".partial"; }
  std::expected<void, std::string> replace(std::string_view text);
  std::string put_back();

  platform::Dir folder_;
  std::string name_;
  std::mutex writing_;
  std::optional<std::uint64_t> written_;  // the generation on disk, once this run has written one
  // The file's bytes as this run last wrote them; nothing when it has written none, or when a
  // failed save left them unknown.
  std::optional<std::string> on_disk_;
};

}  // namespace halvenrod::community
