#pragma once
// Safe access to the folders the launcher owns: every access goes through an open folder
// handle and relative paths that are checked for links and for leaving the folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kLinkAncestorMessage = "Папка установки или её родитель не должны быть ссылкой";
inline constexpr std::string_view kFolderIsLinkMessage = "Папка установки не должна быть ссылкой";
inline constexpr std::string_view kPathEscapesMessage = "Путь выходит за папку установки";
inline constexpr std::string_view kLinkInFolderMessage = "Ссылка в управляемой папке: установка остановлена";

// An open handle on a managed folder; closed when dropped. Move-only.
class InstallFolder {
 public:
  InstallFolder(InstallFolder&&) noexcept;
  InstallFolder& operator=(InstallFolder&&) noexcept;
  ~InstallFolder();

  // The absolute path the folder was opened with (for messages and for opening it again).
  [[nodiscard]] const std::filesystem::path& path() const;
  // The platform handle, for platform operations below the folder.
  [[nodiscard]] platform::Dir& dir();

  struct Impl;
  explicit InstallFolder(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Fails when the path or any parent up to the root is a link.
CoreResult<void> check_no_link_ancestors(const std::filesystem::path& path);

// Creates the folder and its parents when needed and opens it.
CoreResult<InstallFolder> open_install_folder(const std::filesystem::path& path);

// Checks that `relative` stays inside the folder and passes through no existing link.
// Nothing is created or changed.
CoreResult<void> resolve_in_folder(InstallFolder& folder, std::string_view relative);

// resolve_in_folder, answering what sits at the path: nothing (also when a file stands where a
// folder is expected on the way), or its metadata. A link at the path itself is refused too.
CoreResult<std::optional<platform::EntryInfo>> inspect_in_folder(InstallFolder& folder, std::string_view relative);

// Puts `bytes` at `name` in `dir` through `temporary`, a name of the caller's own: the file is
// created there exclusively, written, flushed and renamed over `name`. Whatever sat at `name`,
// a hard link to a file elsewhere included, is replaced, never written into. The folder itself
// is not flushed; a failure removes the temporary file. `shown` names the file in errors. The
// new file gets `exact_mode` whatever the umask, or 0644 under it.
CoreResult<void> replace_with_new_file(const platform::Dir& dir, std::string_view temporary, std::string_view name,
                                       std::string_view bytes, std::string_view shown,
                                       std::optional<unsigned> exact_mode = std::nullopt);

// Replaces the file at `relative` so that a reader sees the old or the new bytes, never a mix.
// The new file gets `mode` whatever the umask (0755 for programs the launcher writes).
CoreResult<void> write_file_atomic(InstallFolder& folder, std::string_view relative, std::string_view bytes,
                                   unsigned mode = 0600);

// Resolves `relative` and reads the whole file; nullopt when it does not exist.
CoreResult<std::optional<std::string>> read_file_in_folder(InstallFolder& folder, std::string_view relative);

}  // namespace halvenrod::core
