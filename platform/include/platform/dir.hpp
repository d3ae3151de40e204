#pragma once
// Folder handles and link-free access below them.
//
// Every relative path given to a Dir is walked one component at a time from the handle,
// never following a symbolic link: a link anywhere on the way, the last component
// included, fails with ErrorKind::Link. Components are separated by "/"; an empty path
// means the folder itself; absolute paths and empty, "." or ".." components fail with
// InvalidArgument, so a path can never leave the folder.

#include <cstdint>
#include <filesystem>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace halvenrod::platform {

enum class EntryKind { File, Directory, Symlink, Other };

struct EntryInfo {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  // Modification time, nanoseconds since the Unix epoch.
  std::int64_t mtime_ns = 0;
};

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool create = false;      // create when missing
  bool create_new = false;  // fail with AlreadyExists when present
  bool truncate = false;
  unsigned mode = 0644;     // permissions of a created file, before the umask
  bool exact_mode = false;  // a created file gets `mode` as given, whatever the umask

  static OpenOptions read_only() {
    OpenOptions o;
    o.read = true;
    return o;
  }
  // A fresh file that must not exist yet (temporary files of atomic writes).
  static OpenOptions create_new_file() {
    OpenOptions o;
    o.write = true;
    o.create_new = true;
    return o;
  }
  // A fresh file only this user can read or write (0600 whatever the umask).
  static OpenOptions create_new_private_file() {
    OpenOptions o = create_new_file();
    o.mode = 0600;
    o.exact_mode = true;
    return o;
  }
  static OpenOptions create_truncate() {
    OpenOptions o;
    o.write = true;
    o.create = true;
    o.truncate = true;
    return o;
  }
  // Appends to an existing file; it is not created.
  static OpenOptions append_existing() {
    OpenOptions o;
    o.write = true;
    o.append = true;
    return o;
  }
  static OpenOptions read_write() {
    OpenOptions o;
    o.read = true;
    o.write = true;
    return o;
  }
};

class Dir {
 public:
  Dir() = default;
  Dir(Dir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  // Opens an absolute folder path. The ancestors are resolved by the system as usual;
  // the last component must not be a link. Callers that also distrust the ancestors
  // call check_no_link_ancestors first.
  static Result<Dir> open(const std::filesystem::path& absolute);

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] NativeHandle native_handle() const { return fd_; }
  // The path this handle was opened with (for messages and the desktop opener only;
  // access always goes through the handle).
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // A sub-folder handle.
  Result<Dir> open_dir(std::string_view rel) const;
  // Creates one folder (its parent must exist). AlreadyExists when something is there.
  Result<void> create_dir(std::string_view rel, unsigned mode = 0755) const;
  // Creates every missing folder of the path; existing folders are fine, links are not.
  // Each created folder gets `mode` whatever the umask, and its parent is flushed so the
  // new entry survives a power cut.
  Result<void> create_dirs(std::string_view rel, unsigned mode = 0755) const;
  // create_dirs, then the handle of the last folder from the same link-free walk (the
  // path is never looked up again, so a folder swapped for a link meanwhile cannot redirect it).
  Result<Dir> create_and_open_dirs(std::string_view rel, unsigned mode = 0755) const;
  // Metadata of the entry itself (a link is reported as Symlink, not followed).
  // A missing entry fails with NotFound.
  Result<EntryInfo> stat(std::string_view rel) const;
  // Like stat, but a missing entry (or a missing parent) is an empty answer.
  Result<std::optional<EntryInfo>> stat_if_exists(std::string_view rel) const;
  // The folder's entries, without "." and "..", in no particular order.
  Result<std::vector<DirEntry>> list(std::string_view rel = {}) const;

  Result<File> open_file(std::string_view rel, const OpenOptions& options) const;
  // Reads a whole file; with a cap, a longer file fails with TooLarge.
  Result<std::string> read_file(std::string_view rel,
                                std::optional<std::size_t> max_bytes = std::nullopt) const;

  // Renames `from` (below this folder) to `to` below `to_dir`, replacing an existing
  // file there in one step. Both must be on the same file system.
  Result<void> rename(std::string_view from, const Dir& to_dir, std::string_view to) const;
  Result<void> rename(std::string_view from, std::string_view to) const {
    return rename(from, *this, to);
  }
  // Like rename, but never replaces: an entry already at `to` fails with AlreadyExists. A file
  // system that cannot rename so fails with Unsupported.
  Result<void> rename_no_replace(std::string_view from, const Dir& to_dir, std::string_view to) const;
  // Gives the file at `existing` a second name. Never replaces anything: an entry already at
  // `new_name` fails with AlreadyExists.
  Result<void> hard_link(std::string_view existing, std::string_view new_name) const;
  Result<void> remove_file(std::string_view rel) const;
  // Removes an empty folder.
  Result<void> remove_dir(std::string_view rel) const;
  // Flushes the folder itself, making renames and creations inside it durable.
  Result<void> sync() const;

 private:
  Dir(NativeHandle fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  NativeHandle fd_ = -1;
  std::filesystem::path path_;
};

// Fails with ErrorKind::Link when the path or any of its ancestors, up to the root, is a
// symbolic link. Entries that do not exist yet are skipped (a folder still to be created
// is fine); other metadata failures are returned.
Result<void> check_no_link_ancestors(const std::filesystem::path& absolute);

// Creates an absolute folder path with every missing parent, walking from the root one
// component at a time without following any link (a link on the way fails with Link).
// Existing folders are kept.
Result<void> create_dir_all(const std::filesystem::path& absolute, unsigned mode = 0755);
// create_dir_all, answering the handle of the folder from the same walk.
Result<Dir> open_dir_all(const std::filesystem::path& absolute, unsigned mode = 0755);

}  // namespace halvenrod::platform
