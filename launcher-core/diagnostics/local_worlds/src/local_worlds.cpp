/*
 * Finds the newest readable world under an instance's "saves" folder and identifies it by a hash.
 * list_worlds opens the folders, passes each entry with a valid UTF-8 name to read_world and keeps
 * the best result; read_world checks the name and file kinds, then inflates, scans and hashes
 * "level.dat". A bad entry is merely passed over, while a failure to reach or list the folders
 * themselves is an error unless something simply does not exist. check_quick_play_world repeats
 * the whole listing and compares keys, so no state is kept between calls.
 */
#include "core/local_worlds/local_worlds.hpp"

#include <utility>

#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "core/local_worlds/gzip_member.hpp"
#include "core/local_worlds/level_dat.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// Covers the C0 controls, DEL with the C1 controls, and the bidirectional marks, embeddings,
// overrides and isolates.
bool is_dropped_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Only the part before the first dot counts, in any ASCII case: "Con.backup" gives the stem "CON"
// and is reserved, while "AUX1" and "COM0" are not. Without a dot, find returns npos and substr
// takes the whole name.
bool is_reserved_device_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string stem(name.substr(0, dot));
  for (char& ch : stem) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9') {
    return true;
  }
  return false;
}

CoreError link_or_io(const platform::Error& e) {
  if (e.is(platform::ErrorKind::Link)) return CoreError::invalid(kLinkAncestorMessage);
  return io_error(e);
}

}  // namespace

std::optional<std::string> clean_world_name(std::string_view bytes) {
  auto chars = text::decode_utf8(bytes);
  // Strict UTF-8 is tried first; the modified form is needed for names holding an encoded U+0000
  // or surrogate pairs.
  if (!chars) chars = text::decode_modified_utf8(bytes);
  if (!chars) return std::nullopt;
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : *chars) {
    if (is_dropped_char(c)) continue;
    // The limit counts kept code points, not bytes, and dropped marks use none of it. Trimming
    // comes afterwards, so 99 letters, two blanks and a "b" are cut to 100 characters and end up
    // as 99.
    if (kept == kMaxWorldNameChars) break;
    text::append_utf8(out, c);
    ++kept;
  }
  return std::string(text::trim_unicode_whitespace(out));
}

bool is_world_folder_name(std::string_view name) {
  // The empty check comes first because front() and back() need at least one character. The length
  // limit is in bytes.
  if (name.empty() || name.size() > kMaxWorldFolderName || name.front() == '-') return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  auto chars = text::decode_utf8(name);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  // No "/" and no trailing dot already make it one plain component ("." and ".." included).
  return !is_reserved_device_name(name);
}

std::optional<LocalWorld> read_world(const platform::Dir& saves, std::string_view entry_name) {
  // The name is checked before it is used for any file access.
  if (!is_world_folder_name(entry_name)) return std::nullopt;
  auto entry = saves.stat(entry_name);
  if (!entry || entry->kind != platform::EntryKind::Directory) return std::nullopt;
  auto world = saves.open_dir(entry_name);
  if (!world) return std::nullopt;
  auto level = world->stat("level.dat");
  if (!level || level->kind != platform::EntryKind::File || level->size > kMaxStoredLevelDat) return std::nullopt;
  auto file = world->open_file("level.dat", platform::OpenOptions::read_only());
  if (!file) return std::nullopt;
  // The open file is checked again: the entry may have been swapped after the first look.
  auto again = world->stat("level.dat");
  if (!again || again->kind != platform::EntryKind::File) return std::nullopt;
  auto stored = file->read_to_end(kMaxStoredLevelDat);
  if (!stored) return std::nullopt;
  auto inflated = inflate_gzip_member(*stored, kMaxInflatedLevelDat);
  if (!inflated) return std::nullopt;
  // The summary's level_name is a view into inflated, so that buffer must stay alive until the
  // name has been cleaned into its own string.
  auto summary = scan_level_dat(*inflated);
  if (!summary) return std::nullopt;

  std::optional<std::string> name = clean_world_name(summary->level_name);
  // An undecodable level name, or one with nothing left after cleaning, falls back to the folder
  // name.
  if (!name || name->empty()) name = clean_world_name(entry_name);
  if (!name || name->empty()) return std::nullopt;

  std::string keyed(entry_name);
  // A folder name cannot contain a 0 byte, so this marks clearly where it ends. Without it, folder
  // "a" with bytes "bc" would hash the same as folder "ab" with bytes "c".
  keyed.push_back('\0');
  keyed.append(*stored);
  return LocalWorld{sha256_hex(keyed), std::move(*name), std::string(entry_name), summary->last_played};
}

CoreResult<std::optional<LocalWorld>> list_worlds(const std::filesystem::path& instance,
                                                  std::string_view minecraft_version) {
  using Answer = std::optional<LocalWorld>;
  if (minecraft_version != kWorldsMinecraftVersion) return Answer();
  if (auto ok = platform::check_no_link_ancestors(instance); !ok) {
    // An instance that does not exist yet is a normal empty answer, not an error.
    if (ok.error().is(platform::ErrorKind::NotFound)) return Answer();
    return std::unexpected(link_or_io(ok.error()));
  }
  auto folder = platform::Dir::open(instance);
  if (!folder) {
    if (folder.error().is(platform::ErrorKind::NotFound)) return Answer();
    return std::unexpected(link_or_io(folder.error()));
  }
  auto saves_info = folder->stat("saves");
  if (!saves_info) {
    if (saves_info.error().is(platform::ErrorKind::NotFound)) return Answer();
    return std::unexpected(io_error(saves_info.error()));
  }
  if (saves_info->kind != platform::EntryKind::Directory) return Answer();
  auto saves = folder->open_dir("saves");
  if (!saves) return std::unexpected(io_error(saves.error()));
  auto entries = saves->list();
  if (!entries) return std::unexpected(io_error(entries.error()));
  // Too many entries to look at within the bound: no answer rather than a partial one.
  if (entries->size() > kMaxSavesEntries) return Answer();

  Answer best;
  for (const auto& entry : *entries) {
    if (!text::is_valid_utf8(entry.name)) continue;
    auto world = read_world(*saves, entry.name);
    if (!world) continue;
    // The tie rule makes the answer independent of the order in which the entries are listed.
    if (!best || world->last_played > best->last_played ||
        (world->last_played == best->last_played && world->folder > best->folder)) {
      best = std::move(world);
    }
  }
  return best;
}

CoreResult<LocalWorld> check_quick_play_world(const std::filesystem::path& instance,
                                              std::string_view minecraft_version, std::string_view key) {
  if (!is_sha256_hex(key)) return std::unexpected(CoreError::invalid(kWorldChangedMessage));
  auto world = list_worlds(instance, minecraft_version);
  if (!world) return std::unexpected(std::move(world.error()));
  // No world at all gets the same message as a different world; the I/O errors above are passed on
  // unchanged.
  if (!*world || (*world)->key != key) return std::unexpected(CoreError::invalid(kWorldChangedMessage));
  return std::move(**world);
}

CoreResult<std::optional<LocalWorld>> scan_local_worlds_task(const std::filesystem::path& instance) {
  return list_worlds(instance, kWorldsMinecraftVersion);
}

// The folder is left out of the JSON; check_quick_play_world leads from a key back to the full
// world.
std::string local_world_json(const LocalWorld& world) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("key").string(world.key);
  w.key("name").string(world.name);
  w.key("lastPlayed").u64(world.last_played);
  w.end_object();
  return out;
}

}  // namespace halvenrod::core
