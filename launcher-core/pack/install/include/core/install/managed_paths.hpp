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

// `path` with its ASCII capitals made small: the spelling that letter case alone cannot change.
std::string fold_ascii_case(std::string_view path);

// What looking a removal up on disk found.
struct RemovalLook {
  bool found = false;  // its name reaches an entry
  // The release's path spelt like the removal but for letter case, when there is one.
  std::optional<std::string_view> twin;
  bool twin_found = false;  // the twin's name reaches an entry
  // The names listed in the folder where the two spellings first part (the folders before
  // are spelt alike, so both names reach that one folder).
  const std::unordered_set<std::string>* parting_entries = nullptr;
};

// Whether a removal's file goes to quarantine. Whatever spells its folders or the listing, it
// goes unless a path of the release reaches the same entry: on a folder that ignores case, a
// twin that finds an entry finds the removal's, and the folder where they part lists one name
// for both (either spelling, or a third: NTFS with ignore_case lists every name in lower case).
// Only a folder that tells case apart lists both.
bool removal_moves(std::string_view removal, const RemovalLook& look);

// Looks names up in an instance, listing each folder once.
class NameLook {
 public:
  explicit NameLook(InstanceLock& lock) : lock_(lock) {}
  // Whether the name reaches an entry, under whatever spelling the folder holds it. A name
  // with a "\\" is looked up as one entry; a link on the way or at the name is an error.
  CoreResult<bool> found(std::string_view path);
  // The names a folder lists; none when it is missing.
  CoreResult<const std::unordered_set<std::string>*> entries_of(const std::string& folder);
  // Whether every component of `path` is an entry of its folder under this spelling or one that
  // differs only in letter case. Only a listing shows that: a FUSE file system may still answer
  // a name whose entry was just moved away.
  CoreResult<bool> listed(std::string_view path);

 private:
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

// Whether the removal `removal` names the entry at `path`, a name that reaches one, before anything
// moves: the same spelling, or, on a folder that ignores case, one that differs only in letter
// case and reaches the same entry (removal_moves' rule, with `path` as the twin).
CoreResult<bool> removal_names_entry(NameLook& look, std::string_view removal, std::string_view path);

}  // namespace halvenrod::core
