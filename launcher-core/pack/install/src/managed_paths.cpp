/*
 * Decides which paths in an instance folder a pack may place or remove, and lists the files that
 * lie there. Pack paths pass check_metadata_path, removals the wider check_removal_path, and
 * list_into walks a folder, refusing links and names that are not UTF-8. The rest answers one
 * question: when a removal and a release path differ just in ASCII letter case, do they name one
 * entry on disk or two? ReleaseSpellings finds the other spelling, NameLook reads and keeps folder
 * listings, and the two-argument removal_moves decides from those facts alone, without touching
 * the disk.
 */
#include "core/install/managed_paths.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/errors/platform_error.hpp"
#include "core/paths/relative_path.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

bool is_pack_top_folder(std::string_view top) {
  static constexpr std::array<std::string_view, 7> kFolders = {
      "mods", "config", "kubejs", "scripts", "shaderpacks", "resourcepacks", "defaultconfigs"};
  for (auto f : kFolders) {
    if (f == top) return true;
  }
  return false;
}

// Decodes each sequence instead of matching bit patterns alone, because a well-formed pattern can
// still carry a forbidden value. The bytes C0 AF give n = 1 and cp = 0x2F, which is below kMin[1]
// = 0x80, so this overlong "/" is refused.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the string is refused before its missing byte is read.
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // n is the count of continuation bytes, so kMin[n] is the smallest code point that needs that
    // length. Surrogates and values above 0x10FFFF have no valid UTF-8 form.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// What the listing can return: real names below "mods", valid UTF-8. With `plain`, also no
// separator of either system and no control byte in any name.
bool is_mods_entry_path(std::string_view path, bool plain) {
  if (!path.starts_with("mods/") || !is_valid_utf8(path)) return false;
  std::size_t start = 0;
  // "<=" lets a trailing slash produce one last, empty part: for "mods/" start becomes 5, the
  // size, and the empty part is refused. Without a trailing slash, start ends at size + 1 and the
  // loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      // Where char is signed, a UTF-8 byte from 0x80 up would compare as negative and pass for a
      // control byte, hence the cast.
      const auto u = static_cast<unsigned char>(c);
      if (plain && (u < 0x20 || u == 0x7f || c == '\\')) return false;
    }
    start = end + 1;
  }
  return true;
}

// Appends to `out` while it recurses, so after an error `out` holds a partial list that must not
// be used.
CoreResult<void> list_into(InstanceLock& lock, const std::string& folder, std::vector<std::string>& out) {
  if (auto ok = resolve_in_folder(lock.folder(), folder); !ok) {
    return std::unexpected(on_file(std::move(ok.error()), folder));
  }
  auto entries = lock.folder().dir().list(folder);
  if (!entries) return std::unexpected(on_file(io_error(entries.error()), folder));
  for (const platform::DirEntry& entry : *entries) {
    const std::string path = folder + "/" + entry.name;
    // A "\" is an ordinary byte of a name here, but the path walk would split on it; the
    // folder itself is resolved already and the entry's own kind shows a link.
    if (entry.name.find('\\') == std::string::npos) {
      if (auto ok = resolve_in_folder(lock.folder(), path); !ok) {
        return std::unexpected(on_file(std::move(ok.error()), path));
      }
    }
    // One link fails the whole listing rather than being skipped, so a caller does not mistake an
    // incomplete list for a full one.
    if (entry.kind == platform::EntryKind::Symlink) {
      return std::unexpected(on_file(CoreError::invalid(kLinkInFolderMessage), path));
    }
    // A folder is only walked: an empty one holds nothing to lose, whatever its name.
    if (entry.kind == platform::EntryKind::Directory) {
      if (auto ok = list_into(lock, path, out); !ok) return ok;
      continue;
    }
    // Every path handed on must be UTF-8 as a whole, folder names included: a journal that
    // holds another path could not be read back.
    if (!is_valid_utf8(path)) return std::unexpected(on_file(CoreError::invalid(kBadModsNameMessage), path));
    out.push_back(path);
  }
  return {};
}

}  // namespace

// Returns the path as validate_relative_path hands it back, and the later tests look at that form.
// A bare name such as "mods" has no slash and is refused, since it names no file inside a pack
// folder.
CoreResult<std::string> check_metadata_path(std::string_view path) {
  auto valid = validate_relative_path(path);
  if (!valid) return valid;
  const std::size_t slash = valid->find('/');
  if (slash == std::string::npos || !is_pack_top_folder(std::string_view(*valid).substr(0, slash))) {
    return std::unexpected(CoreError::invalid(kOutsidePackFoldersMessage));
  }
  // A shader pack must be a .zip directly in its folder: "shaderpacks/a.zip" passes,
  // "shaderpacks/x/a.zip" has a second slash and fails. The ending is compared with its case, so
  // ".ZIP" fails too.
  if (valid->substr(0, slash) == "shaderpacks" &&
      (!valid->ends_with(".zip") || valid->find('/', slash + 1) != std::string::npos)) {
    return std::unexpected(CoreError::invalid(kOutsidePackFoldersMessage));
  }
  return valid;
}

// Falls back to the looser mods rule, so a file found below "mods" can be removed even when its
// name would be refused in a pack. If both rules refuse, the caller gets the error of the first.
CoreResult<std::string> check_removal_path(std::string_view path) {
  auto checked = check_metadata_path(path);
  if (checked || !is_mods_entry_path(path, true)) return checked;
  return std::string(path);
}

// Backslashes and control bytes pass here, matching the names list_into can hand out for "mods".
bool is_listed_mods_path(std::string_view path) { return is_mods_entry_path(path, false); }

namespace {

// The folder where two spellings of one path first part, and each one's name in it.
struct Parting {
  std::string folder;
  // Both are views into the arguments of parting_of, so those strings must outlive the Parting.
  std::string_view name, twin_name;
};

// One `start` serves both strings, because everything before it was equal. For "mods/Lib/a.jar"
// and "mods/lib/a.jar" the first parts agree, start becomes 5, and the result is folder "mods"
// with the names "Lib" and "lib".
Parting parting_of(std::string_view path, std::string_view twin) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::size_t twin_end = twin.find('/', start);
    const std::string_view name = path.substr(start, end == path.npos ? path.npos : end - start);
    const std::string_view twin_name = twin.substr(start, twin_end == twin.npos ? twin.npos : twin_end - start);
    if (name != twin_name || end == path.npos || twin_end == twin.npos) {
      // An empty folder string stands for the instance folder itself; otherwise the slash before
      // the name is cut off.
      return Parting{std::string(path.substr(0, start == 0 ? 0 : start - 1)), name, twin_name};
    }
    start = end + 1;
  }
}

}  // namespace

// True when the removal's file is an entry of its own and may go without taking the release's file
// along.
bool removal_moves(std::string_view removal, const RemovalLook& look) {
  if (!look.found) return false;
  // Where the twin finds nothing, no folder took the removal's name for the twin's.
  if (!look.twin || !look.twin_found) return true;
  if (!look.parting_entries) return false;
  const Parting parting = parting_of(removal, *look.twin);
  // Both spellings in one listing mean two separate entries. If "mods/A.jar" is found but the
  // listing holds just "a.jar", the file system ignores case and both paths reach the release's
  // file, so it stays.
  return look.parting_entries->contains(std::string(parting.name)) &&
         look.parting_entries->contains(std::string(parting.twin_name));
}

// Reads a folder on the first request and answers from listed_ after that, so changes on disk in
// between are not seen. The pointer leads into listed_. A missing folder, or a file in its place,
// is kept as an empty set; other errors are returned and not kept.
CoreResult<const std::unordered_set<std::string>*> NameLook::entries_of(const std::string& folder) {
  auto listed = listed_.find(folder);
  if (listed == listed_.end()) {
    auto entries = lock_.folder().dir().list(folder);
    std::unordered_set<std::string> names;
    if (entries) {
      for (platform::DirEntry& entry : *entries) names.insert(std::move(entry.name));
    } else if (!entries.error().is(platform::ErrorKind::NotFound) &&
               !entries.error().is(platform::ErrorKind::NotADirectory)) {
      return std::unexpected(instance_file_error(entries.error()));
    }
    listed = listed_.emplace(folder, std::move(names)).first;
  }
  return &listed->second;
}

// Leaves bytes outside A-Z alone, so UTF-8 sequences stay intact and the length does not change.
std::string fold_ascii_case(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Goes from the instance folder down and stops at the first name that fails. "mods/a.jar" asks
// about "mods" in "" and then about "a.jar" in "mods".
template <class Holds>
CoreResult<bool> NameLook::every_component(std::string_view path, Holds holds) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string folder(path.substr(0, start == 0 ? 0 : start - 1));
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    auto names = entries_of(folder);
    if (!names) return std::unexpected(std::move(names.error()));
    if (!holds(**names, name)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

CoreResult<bool> NameLook::found(std::string_view path) {
  auto info = lock_.folder().dir().stat_if_exists(path);
  if (!info) {
    // A file standing where the path needs a folder means that nothing can lie there, which is an
    // answer and not a failure.
    if (info.error().is(platform::ErrorKind::NotADirectory)) return false;
    return std::unexpected(instance_file_error(info.error()));
  }
  if (*info && (*info)->kind == platform::EntryKind::Symlink) {
    return std::unexpected(CoreError::invalid(kLinkInFolderMessage));
  }
  return info->has_value();
}

CoreResult<bool> NameLook::listed(std::string_view path) {
  return every_component(path, [](const std::unordered_set<std::string>& names, std::string_view name) {
    // The exact name costs one lookup; the scan that folds every entry runs when that misses.
    if (names.contains(std::string(name))) return true;
    const std::string folded = fold_ascii_case(name);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& entry) { return fold_ascii_case(entry) == folded; });
  });
}

// Keys are folded copies, but the values are views into `files`, which must outlive this object
// unchanged. Of two paths that fold alike, emplace keeps the first.
ReleaseSpellings::ReleaseSpellings(const std::vector<PackFile>& files) {
  by_folded_.reserve(files.size());
  for (const PackFile& f : files) by_folded_.emplace(fold_ascii_case(f.path), std::string_view(f.path));
}

std::optional<std::string_view> ReleaseSpellings::twin_of(std::string_view path) const {
  auto found = by_folded_.find(fold_ascii_case(path));
  if (found == by_folded_.end() || found->second == path) return std::nullopt;
  return found->second;
}

// Gathers the facts for the two-argument form. An empty optional means nothing was found at the
// removal's path, which is distinct from false, where a file is found but must stay.
CoreResult<std::optional<bool>> removal_moves(NameLook& look, const ReleaseSpellings& release,
                                              std::string_view removal) {
  RemovalLook seen;
  auto found = look.found(removal);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<bool>();
  seen.found = true;
  seen.twin = release.twin_of(removal);
  if (seen.twin) {
    auto twin_found = look.found(*seen.twin);
    if (!twin_found) return std::unexpected(std::move(twin_found.error()));
    seen.twin_found = *twin_found;
    if (seen.twin_found) {
      auto entries = look.entries_of(parting_of(removal, *seen.twin).folder);
      if (!entries) return std::unexpected(std::move(entries.error()));
      seen.parting_entries = *entries;
    }
  }
  return std::optional<bool>(removal_moves(removal, seen));
}

CoreResult<bool> removal_names_entry(NameLook& look, std::string_view removal, std::string_view path) {
  if (removal == path) return true;
  if (fold_ascii_case(removal) != fold_ascii_case(path)) return false;
  auto found = look.found(removal);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return false;
  // Takes `path` as present without looking; just the removal was looked up.
  RemovalLook seen{true, path, true, nullptr};
  auto entries = look.entries_of(parting_of(removal, path).folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  seen.parting_entries = *entries;
  return !removal_moves(removal, seen);
}

// A missing "mods" answers false, so it can be told apart from an instance that could not be read.
CoreResult<bool> has_mods_folder(InstanceLock& lock) {
  auto info = lock.folder().dir().stat_if_exists("mods");
  if (!info) return std::unexpected(on_file(io_error(info.error()), "mods"));
  return info->has_value();
}

// Paths come in the order the folders list them, not sorted, and an error discards those already
// collected.
CoreResult<std::vector<std::string>> list_managed_files(InstanceLock& lock, std::string_view folder) {
  std::vector<std::string> out;
  if (auto ok = list_into(lock, std::string(folder), out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace halvenrod::core
