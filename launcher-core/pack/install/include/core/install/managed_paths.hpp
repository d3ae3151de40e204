#pragma once
// Which paths of an instance the pack installer may touch, and the listing of "mods" that
// finds foreign files to quarantine.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/errors/core_error.hpp"
#include "core/install/instance_state.hpp"
#include "core/manifest/manifest.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kOutsidePackFoldersMessage =
    "Служебные данные установки содержат недопустимый путь. Миры и личные настройки сохранены.";
inline constexpr std::string_view kBadModsNameMessage = "Неверное имя файла в mods";

// A path from the installer's own bookkeeping: under one of the pack's seven top folders.
CoreResult<std::string> check_metadata_path(std::string_view path);

// A path the installer may move to quarantine: a metadata path, or a player's file anywhere
// under "mods" whose name the pack path rule cannot spell (spaces, non-ASCII, long names).
// Such a name is still one plain component per level, so it cannot leave the folder.
CoreResult<std::string> check_removal_path(std::string_view path);

// A path the "mods" listing could have returned: UTF-8, real names only, but any bytes in a
// name ("\\", control bytes). Such a file can be moved aside through the folder handle even
// when check_removal_path refuses to carry its name in a journal.
bool is_listed_mods_path(std::string_view path);

// Whether anything named "mods" sits in the instance folder.
CoreResult<bool> has_mods_folder(InstanceLock& lock);

// Every file below `folder`, depth first, "/"-separated. A link anywhere below stops the
// listing with the link error; a file whose path is not UTF-8 with kBadModsNameMessage (an
// empty folder of any name lists nothing).
CoreResult<std::vector<std::string>> list_managed_files(InstanceLock& lock, std::string_view folder);

// What a name finds in the instance. A folder that ignores letter case (exFAT, NTFS) also
// answers a name it does not hold under that spelling, with the entry it holds under another.
enum class NameFinds { Nothing, OwnEntry, OtherSpelling };

// Whether a removal's file goes to quarantine, from what its name finds and, when the release
// has a path spelt like it but for letter case, what that path finds. Only an entry the folder
// holds under the removal's own spelling moves, and never one the release's path reaches: on a
// folder that ignores case, that entry is the release's file.
bool removal_moves(NameFinds removal, std::optional<NameFinds> release_twin);

// Looks names up in an instance, listing each folder once.
class NameLook {
 public:
  explicit NameLook(InstanceLock& lock) : lock_(lock) {}
  // A name with a "\\" is looked up as one entry; a link on the way or at the name is an error.
  CoreResult<NameFinds> find(std::string_view path);
  // Whether every component of `path` is an entry of its folder under this spelling or one that
  // differs only in letter case. Only a listing shows that: a FUSE file system may still answer
  // a name whose entry was just moved away.
  CoreResult<bool> listed(std::string_view path);

 private:
  CoreResult<const std::unordered_set<std::string>*> entries_of(const std::string& folder);
  // Whether `holds` (a folder's entries, a name) accepts each component of `path`.
  template <class Holds>
  CoreResult<bool> every_component(std::string_view path, Holds holds);
  InstanceLock& lock_;
  std::unordered_map<std::string, std::unordered_set<std::string>> listed_;
};

// The release's paths by their spelling without letter case (ASCII: the release's paths are
// ASCII, and its rules allow no two that differ only in case).
class ReleaseSpellings {
 public:
  explicit ReleaseSpellings(const std::vector<PackFile>& files);
  // The release's path spelt like `path` but for letter case, other than `path` itself.
  [[nodiscard]] std::optional<std::string_view> twin_of(std::string_view path) const;

 private:
  std::unordered_map<std::string, std::string_view> by_folded_;
};

// removal_moves, looked up on disk: whether the apply may move the file at `removal`; nothing
// when its name finds nothing.
CoreResult<std::optional<bool>> removal_moves(NameLook& look, const ReleaseSpellings& release,
                                              std::string_view removal);

}  // namespace halvenrod::core
