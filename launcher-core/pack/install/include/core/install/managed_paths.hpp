#pragma once
// Which paths of an instance the pack installer may touch, and the listing of "mods" that
// finds foreign files to quarantine.

#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.hpp"
#include "core/install/instance_state.hpp"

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

}  // namespace halvenrod::core
