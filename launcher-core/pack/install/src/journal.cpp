#include "core/install/journal.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <map>
#include <unordered_set>
#include <utility>

#include "common/crypto/uuid.hpp"
#include "common/json/fields.hpp"
#include "common/json/writer.hpp"
#include "core/config/record_fields.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "core/install/managed_paths.hpp"
#include "core/install/verify.hpp"
#include "core/install/worker_pool.hpp"
#include "core/paths/relative_path.hpp"
#include "platform/crash_point.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

json::Result<Manifest> read_journal_manifest(json::Reader& r) { return read_manifest(r); }
void write_journal_manifest(json::Writer& w, const Manifest& m) { write_manifest(w, m); }

constexpr auto kJournalTable = json::table<Journal>(
    "Journal", {.unknown = json::UnknownKeys::Deny, .array_form = true},
    json::field<&Journal::transaction>("transaction"),
    json::field<&Journal::manifest, json::Via<read_journal_manifest, write_journal_manifest>>("manifest"),
    json::field<&Journal::manifest_hash>("manifestHash"),
    json::field<&Journal::removals>("removals"));

std::string parent_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// Resolves `rel` and creates its missing parents, each opened without following a link (one
// that appears on the way later stops the folder handle's own walk).
CoreResult<void> prepare_parents(InstanceLock& lock, std::string_view rel) {
  if (auto ok = resolve_in_folder(lock.folder(), rel); !ok) return ok;
  const std::string parent = parent_of(rel);
  if (!parent.empty()) {
    if (auto ok = lock.folder().dir().create_dirs(parent); !ok) return std::unexpected(instance_file_error(ok.error()));
  }
  return {};
}

// Whether anything sits at a path that passed check_removal_path or the quarantine naming.
CoreResult<bool> entry_exists(InstanceLock& lock, std::string_view rel) {
  auto info = inspect_in_folder(lock.folder(), rel);
  if (!info) return std::unexpected(std::move(info.error()));
  return info->has_value();
}

// Like entry_exists, for a listed name under "mods" that may hold a "\\": the folder handle
// walks only "/" and follows no link on the way; a link at the name itself is refused.
CoreResult<bool> listed_entry_exists(InstanceLock& lock, std::string_view rel) {
  if (rel.find('\\') == std::string_view::npos) return entry_exists(lock, rel);
  auto info = lock.folder().dir().stat_if_exists(rel);
  if (!info) {
    if (info.error().is(platform::ErrorKind::NotADirectory)) return false;
    return std::unexpected(instance_file_error(info.error()));
  }
  if (*info && (*info)->kind == platform::EntryKind::Symlink) {
    return std::unexpected(CoreError::invalid(kLinkInFolderMessage));
  }
  return info->has_value();
}

// The longest name of one folder entry on the file systems an instance lives on.
constexpr std::size_t kMaxNameBytes = 255;

// One component of a quarantined path: the bytes a path rule would refuse spelled "_", so the
// folder handle's walk cannot split it and the player can read it.
std::string quarantine_component(std::string_view part) {
  std::string out(part);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') c = '_';
  }
  return out;
}

}  // namespace

std::string quarantine_entry_name(std::string_view name, unsigned clash) {
  const std::string suffix = clash == 0 ? std::string() : "." + std::to_string(clash);
  if (name.size() + suffix.size() <= kMaxNameBytes) return std::string(name) + suffix;
  // Too long: bytes go from the end of the stem, so the extension survives, and never from
  // the middle of a character.
  std::string_view ext;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot + suffix.size() < kMaxNameBytes) {
    ext = name.substr(dot);
  }
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  const std::size_t room = kMaxNameBytes - ext.size() - suffix.size();
  std::size_t keep = room;
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  if (keep == 0) keep = room;
  return std::string(stem.substr(0, keep)) + std::string(ext) + suffix;
}

namespace {

// A free name for `relative` in the transaction's quarantine, its folders made on the way. An
// earlier copy of the same path stays: the newer one takes the first free name beside it. A
// folder name that a file already holds (two names the spelling made equal) is passed over
// the same way, so no name of ours can stop an apply.
CoreResult<std::string> free_quarantine_path(InstanceLock& lock, std::string_view relative,
                                             std::string_view transaction) {
  std::string at = ".halvenrod/quarantine/" + std::string(transaction);
  if (auto ok = lock.folder().dir().create_dirs(at); !ok) return std::unexpected(instance_file_error(ok.error()));
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string part = quarantine_component(relative.substr(start, last ? relative.npos : slash - start));
    for (unsigned clash = 0;; ++clash) {
      const std::string candidate = at + "/" + quarantine_entry_name(part, clash);
      auto info = inspect_in_folder(lock.folder(), candidate);
      if (!info) return std::unexpected(std::move(info.error()));
      if (!info->has_value()) {
        if (!last) {
          if (auto ok = lock.folder().dir().create_dirs(candidate); !ok) {
            return std::unexpected(instance_file_error(ok.error()));
          }
        }
        at = candidate;
        break;
      }
      if (!last && (*info)->kind == platform::EntryKind::Directory) {
        at = candidate;
        break;
      }
    }
    if (last) return at;
    start = slash + 1;
  }
}

// A failure reading is at `from`, one writing at `made`: the copy at `to`, or what it is to become.
CoreResult<void> copy_file(InstanceLock& lock, std::string_view from, std::string_view to, std::string_view made) {
  auto source = lock.folder().dir().open_file(from, platform::OpenOptions::read_only());
  if (!source) return std::unexpected(instance_file_error(source.error()).at(from));
  platform::OpenOptions options = platform::OpenOptions::create_new_file();
  options.read = true;
  auto target = lock.folder().dir().open_file(to, options);
  if (!target) return std::unexpected(instance_file_error(target.error()).at(made));
  std::vector<std::byte> buffer(1 << 20);
  for (;;) {
    auto got = source->read(buffer);
    if (!got) return std::unexpected(io_error(got.error()).at(from));
    if (*got == 0) break;
    if (auto ok = target->write_all(std::span<const std::byte>(buffer.data(), *got)); !ok) {
      return std::unexpected(io_error(ok.error()).at(made));
    }
  }
  // The staged bytes are on disk before a rename can make them the pack file.
  if (auto ok = target->sync(); !ok) return std::unexpected(io_error(ok.error()).at(made));
  return {};
}

// What the apply needs to know about one manifest file before it touches anything.
struct FileState {
  bool in_place = false;  // current (or a present seed file)
  bool cache_ok = false;  // the cached copy verifies
  bool cache_shared = false;  // ... and has another name too
  bool proven_before = false;  // current when this run checked it, before the journal existed
};

constexpr std::string_view kPendingFolder = ".halvenrod/pending";
constexpr std::string_view kCacheFolder = ".halvenrod/cache";

std::string staging_path(const JournalRef& journal, const PackFile& file) {
  return std::string(kPendingFolder) + "/" + journal.transaction + "-" + file.sha256;
}

// A flushed copy of the cached file at the staging path, for a content that more paths still
// need; a leftover of an earlier run is replaced.
CoreResult<void> stage(InstanceLock& lock, const PackFile& file, const std::string& staging) {
  if (auto ok = prepare_parents(lock, staging); !ok) return ok;
  auto leftover = entry_exists(lock, staging);
  if (!leftover) return std::unexpected(std::move(leftover.error()));
  if (*leftover) {
    if (auto ok = lock.folder().dir().remove_file(staging); !ok) {
      return std::unexpected(instance_file_error(ok.error()).at(staging));
    }
  }
  return copy_file(lock, cache_path(file), staging, staging);
}

CoreResult<FileState> examine(InstanceLock& lock, const PackFile& file, const CheckedFiles& checked) {
  FileState state;
  if (checked.current_paths.contains(file.path)) {
    state.in_place = true;
    state.proven_before = true;
    return state;
  }
  if (file.policy == FilePolicy::Seed) {
    auto present = managed_path_exists(lock, file.path);
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) {
      state.in_place = true;
      return state;
    }
  }
  auto current = verify_pack_file(lock, file, file.path);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) {
    state.in_place = true;
    return state;
  }
  if (checked.cached_contents.contains(content_key(file))) {
    state.cache_ok = true;
    return state;
  }
  auto cached = check_copy(lock, file, cache_path(file));
  if (!cached) return std::unexpected(std::move(cached.error()));
  state.cache_ok = cached->matches;
  state.cache_shared = cached->shared;
  return state;
}

// The journal's removals still to do. A removal whose name we no longer carry in a journal,
// but which is gone by now, counts as done: an older journal holding one is not stuck for good.
CoreResult<std::vector<std::string_view>> validate_journal(InstanceLock& lock, const LauncherConfig& config,
                                                           const JournalRef& journal) {
  if (auto ok = validate_manifest(journal.manifest, config); !ok) {
    return std::unexpected(on_file(std::move(ok.error()), kJournalFile));
  }
  if (!crypto::Uuid::parse(journal.transaction) || !is_sha256_hex(journal.manifest_hash)) {
    return std::unexpected(on_file(CoreError::invalid(kBadJournalMessage), kJournalFile));
  }
  std::unordered_set<std::string_view> paths;
  for (const PackFile& f : journal.manifest.files) paths.insert(f.path);
  std::vector<std::string_view> todo;
  for (const std::string& removal : journal.removals) {
    if (auto ok = check_removal_path(removal); !ok) {
      if (!is_listed_mods_path(removal)) return std::unexpected(on_file(std::move(ok.error()), removal));
      auto present = listed_entry_exists(lock, removal);
      if (!present) return std::unexpected(on_file(std::move(present.error()), removal));
      if (*present) return std::unexpected(on_file(std::move(ok.error()), removal));
      continue;
    }
    if (paths.contains(removal)) {
      return std::unexpected(on_file(CoreError::invalid(kContradictoryJournalMessage), removal));
    }
    todo.push_back(removal);
  }
  return todo;
}

// quarantine_file, answering the name the file was moved to.
CoreResult<std::optional<std::string>> quarantine_to(InstanceLock& lock, std::string_view relative,
                                                     std::string_view transaction) {
  auto present = listed_entry_exists(lock, relative);
  if (!present) return std::unexpected(on_file(std::move(present.error()), relative));
  if (!*present) return std::optional<std::string>();
  auto target = free_quarantine_path(lock, relative, transaction);
  if (!target) {
    const std::string way = ".halvenrod/quarantine/" + std::string(transaction) + "/" + std::string(relative);
    return std::unexpected(on_entry_at_fault(lock.folder(), std::move(target.error()), relative, {way}));
  }
  if (auto ok = lock.folder().dir().rename(relative, *target); !ok) {
    return std::unexpected(on_file(instance_file_error(ok.error()), relative));
  }
  return std::optional<std::string>(std::move(*target));
}

// The name a listing of its folder gives the entry at `path` (a folder, or not, as
// `is_folder_entry` says), which a folder that ignores case may hold under another spelling. The
// entry moves under that name: moved through another, a FUSE exFAT folder answers the old name
// with an I/O error once an entry of the other kind stands there.
CoreResult<std::string> spelt_as_listed(InstanceLock& lock, const std::string& path, bool is_folder_entry) {
  const std::string folder = parent_of(path);
  const std::string_view name = std::string_view(path).substr(folder.size() + 1);
  auto entries = lock.folder().dir().list(folder);
  if (!entries) return std::unexpected(instance_file_error(entries.error()));
  const std::string folded = fold_ascii_case(name);
  std::optional<std::string> other;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.name == name) return path;
    const bool same_kind = (entry.kind == platform::EntryKind::Directory) == is_folder_entry;
    if (!other && same_kind && fold_ascii_case(entry.name) == folded) other = folder + "/" + entry.name;
  }
  return other.value_or(path);
}

// What move_file_in_the_way moved: the file's path as its folder lists it, and whether it is
// the file of one of the journal's removals.
struct ClearedWay {
  std::string path;
  bool removal = false;
};

// A file that stands where the release needs the folder `folder` or one above it (an old
// release's file, a player's own) would stop every apply there for good: it goes to quarantine,
// as a file the release replaces does. Answers what moved, if anything; only a file below a pack
// folder is ours to move.
CoreResult<std::optional<ClearedWay>> move_file_in_the_way(InstanceLock& lock, std::string_view folder,
                                                           std::string_view transaction,
                                                           const std::vector<std::string_view>& removals) {
  for (std::size_t slash = folder.find('/');; slash = folder.find('/', slash + 1)) {
    const std::string at(folder.substr(0, slash));
    auto info = lock.folder().dir().stat_if_exists(at);
    if (!info) return std::unexpected(on_file(instance_file_error(info.error()), at));
    if (!*info || (*info)->kind == platform::EntryKind::Symlink) return std::optional<ClearedWay>();
    if ((*info)->kind != platform::EntryKind::Directory) {
      if (!check_metadata_path(at)) return std::optional<ClearedWay>();
      auto spelt = spelt_as_listed(lock, at, false);
      if (!spelt) return std::unexpected(on_file(std::move(spelt.error()), at));
      // Whether a removal names the file is known only while it is there: a listing in lower case
      // (NTFS with ignore_case) spells it unlike the removal that reaches it.
      ClearedWay cleared{*spelt};
      NameLook names(lock);
      for (std::string_view removal : removals) {
        auto names_it = removal_names_entry(names, removal, cleared.path);
        if (!names_it) return std::unexpected(on_file(std::move(names_it.error()), at));
        if (*names_it) {
          cleared.removal = true;
          break;
        }
      }
      platform::crash_point("before-clearing-way");
      auto moved = quarantine_to(lock, *spelt, transaction);
      if (!moved) return std::unexpected(std::move(moved.error()));
      platform::crash_point("after-clearing-way");
      return std::optional<ClearedWay>(std::move(cleared));
    }
    if (slash == std::string_view::npos) return std::optional<ClearedWay>();
  }
}

// Whether a folder sits at `rel`, looked up as listed_entry_exists does.
CoreResult<bool> is_folder(InstanceLock& lock, std::string_view rel) {
  auto info = lock.folder().dir().stat_if_exists(rel);
  if (!info) {
    if (info.error().is(platform::ErrorKind::NotADirectory)) return false;
    return std::unexpected(instance_file_error(info.error()));
  }
  return *info && (*info)->kind == platform::EntryKind::Directory;
}

// The removals inside `folder`, a folder where a file of the release goes, which it carries to
// the quarantine when it goes there whole: each counts as moved. No file of the release lies
// below it in any spelling (the manifest refuses a file where another entry needs a folder), so
// each counts as far as a removal ever goes: whatever its name reaches, but a folder. One whose
// folder is spelt otherwise counts only where that name reaches this very folder; on a folder
// that tells case apart it is another one, and the removals' own pass moves it.
CoreResult<std::uint64_t> count_removals_inside(InstanceLock& lock, std::string_view folder,
                                               const std::vector<std::string_view>& removals) {
  const std::string below = fold_ascii_case(folder) + "/";
  NameLook names(lock);
  std::uint64_t count = 0;
  for (std::string_view removal : removals) {
    if (!fold_ascii_case(removal).starts_with(below)) continue;
    auto inside = removal_names_entry(names, removal.substr(0, folder.size()), folder);
    if (!inside) return std::unexpected(on_file(std::move(inside.error()), removal));
    if (!*inside) continue;
    auto is_dir = is_folder(lock, removal);
    if (!is_dir) return std::unexpected(on_file(std::move(is_dir.error()), removal));
    if (*is_dir) continue;
    auto present = listed_entry_exists(lock, removal);
    if (!present) return std::unexpected(on_file(std::move(present.error()), removal));
    if (*present) ++count;
  }
  return count;
}

// Every file of the release still at its path: a removal moves an entry away and never brings
// one in, so that is every file in place with its bytes.
CoreResult<void> check_all_in_place(InstanceLock& lock, const std::vector<PackFile>& files) {
  NameLook names(lock);
  for (const PackFile& file : files) {
    auto listed = names.listed(file.path);
    if (!listed) return std::unexpected(on_file(std::move(listed.error()), file.path));
    // Its cached copy became the file, so the next run fetches it again.
    if (!*listed) return std::unexpected(on_file(CoreError::invalid(kCachedCopyMissingMessage), file.path));
  }
  return {};
}

// Every file under pending that belongs to the transaction, whatever build of the launcher
// staged it: a finished transaction leaves none.
CoreResult<void> remove_staging_files(InstanceLock& lock, std::string_view transaction) {
  auto entries = lock.folder().dir().list(kPendingFolder);
  if (!entries) {
    if (entries.error().is(platform::ErrorKind::NotFound)) return {};
    return std::unexpected(on_file(instance_file_error(entries.error()), kPendingFolder));
  }
  const std::string prefix = std::string(transaction) + "-";
  for (const platform::DirEntry& entry : *entries) {
    if (entry.kind == platform::EntryKind::Directory || !entry.name.starts_with(prefix)) continue;
    const std::string path = std::string(kPendingFolder) + "/" + entry.name;
    if (auto ok = lock.folder().dir().remove_file(path); !ok) {
      return std::unexpected(on_file(instance_file_error(ok.error()), path));
    }
  }
  return {};
}

}  // namespace

bool is_refusal(const CoreError& error, std::string_view sentence) {
  if (error.kind != CoreErrorKind::Invalid || !error.message.starts_with(sentence)) return false;
  const std::string_view rest = std::string_view(error.message).substr(sentence.size());
  return rest.empty() || (rest.starts_with(" (") && rest.ends_with(")"));
}

json::Result<Journal> parse_journal(std::string_view bytes) { return json::read_document(bytes, kJournalTable); }

// The table's keys in its order, written from borrowed parts. The text is reserved up front:
// grown by doubling, a large pack's journal would briefly take three times its size.
std::string write_journal(const JournalRef& journal) {
  std::size_t size = 256 + journal.manifest_hash.size();
  for (const PackFile& f : journal.manifest.files) size += 128 + f.path.size() + f.url.href().size() + f.sha256.size();
  for (const std::string& r : journal.removals) size += 4 + r.size();
  std::string out;
  out.reserve(size);
  json::Writer w(out);
  w.begin_object().key("transaction").string(journal.transaction).key("manifest");
  write_journal_manifest(w, journal.manifest);
  w.key("manifestHash").string(journal.manifest_hash).key("removals").begin_array();
  for (const std::string& removal : journal.removals) w.string(removal);
  w.end_array().end_object();
  return out;
}

CoreResult<std::optional<Journal>> load_journal(InstanceLock& lock) {
  auto present = managed_path_exists(lock, kJournalFile);
  if (!present) return std::unexpected(on_file(std::move(present.error()), kJournalFile));
  if (!*present) return std::optional<Journal>();
  auto bytes = lock.folder().dir().read_file(kJournalFile, kMaxJournalBytes);
  if (!bytes) {
    if (bytes.error().is(platform::ErrorKind::TooLarge)) {
      return std::unexpected(on_file(CoreError::invalid(kDamagedJournalMessage), kJournalFile));
    }
    return std::unexpected(on_file(instance_file_error(bytes.error()), kJournalFile));
  }
  auto journal = parse_journal(*bytes);
  if (!journal) return std::unexpected(CoreError::json(journal.error().text()));
  return std::optional<Journal>(std::move(*journal));
}

CoreResult<JournalApplied> read_journal(InstanceLock& lock, const LauncherConfig& config) {
  auto journal = load_journal(lock);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal) return JournalApplied{};
  return apply_journal(lock, config, **journal);
}

CoreResult<bool> quarantine_file(InstanceLock& lock, std::string_view relative, std::string_view transaction) {
  auto moved = quarantine_to(lock, relative, transaction);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return moved->has_value();
}

CoreResult<std::uint64_t> quarantine_files(InstanceLock& lock, const std::vector<std::string>& paths,
                                           std::string_view transaction, FolderFlushes& flushes) {
  std::uint64_t moved_count = 0;
  for (const std::string& path : paths) {
    auto moved = quarantine_to(lock, path, transaction);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (!*moved) continue;
    ++moved_count;
    flushes.left(parent_of(path));
    flushes.entered_quarantine(parent_of(**moved));
    platform::crash_point("after-moving-aside");
  }
  return moved_count;
}

CoreResult<void> replace_with_private_copy(InstanceLock& lock, std::string_view cached) {
  // A killed run's leftover of this name is removed by the next install.
  const std::string temporary = std::string(cached) + "." + crypto::Uuid::random_v4().to_string() + ".tmp";
  if (auto ok = copy_file(lock, cached, temporary, cached); !ok) return ok;
  if (auto ok = lock.folder().dir().rename(temporary, cached); !ok) {
    return std::unexpected(instance_file_error(ok.error()).at(cached));
  }
  return {};
}

std::vector<std::string> managed_file_paths(const std::vector<PackFile>& files) {
  std::vector<std::string> out;
  for (const PackFile& f : files) {
    if (f.policy == FilePolicy::Managed) out.push_back(f.path);
  }
  return out;
}

CoreResult<JournalApplied> apply_journal(InstanceLock& lock, const LauncherConfig& config, const JournalRef& journal,
                                         const CheckedFiles& checked, FolderFlushes flushes) {
  auto removals = validate_journal(lock, config, journal);
  if (!removals) return std::unexpected(std::move(removals.error()));
  JournalApplied done;

  const auto& files = journal.manifest.files;
  // Every file is examined, on the worker threads, before the first one is applied: which paths
  // still need a content decides where its cached copy goes. Applying a file touches only its
  // own path and the cache entry of its own content, so the answers stay true.
  std::vector<CoreResult<FileState>> states(files.size());
  {
    WorkerPool workers(verify_parallelism());
    ChunkedLookahead<FileState> pending(workers, files,
                                        [&](std::size_t i) { return examine(lock, files[i], checked); });
    for (std::size_t i = 0; i < files.size(); ++i) states[i] = pending.take(i);
  }
  // The cached copy itself is renamed into place at the last path that still needs its content
  // (it was flushed when it entered the cache, so its bytes are written once); earlier paths
  // with the same content get a flushed staging copy. So the cache keeps no copy the apply used.
  // Files are applied in manifest order, so a run cut short after such a rename has every
  // earlier path in place and the repeat skips them.
  std::map<ContentKey, std::size_t> last_need;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!states[i] || !states[i]->in_place) last_need[content_key(files[i])] = i;
  }

  // Folders whose parents this apply has made and checked: the later files in them skip it.
  std::unordered_set<std::string> prepared_folders;
  const platform::Dir& root = lock.folder().dir();
  std::optional<platform::Dir> cache_dir;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackFile& file = files[i];
    CoreResult<FileState>& state = states[i];
    if (!state) {
      return std::unexpected(on_entry_at_fault(lock.folder(), std::move(state.error()), file.path, {cache_path(file)}));
    }
    if (!state->proven_before) flushes.entered(parent_of(file.path));
    if (state->in_place) continue;
    if (!state->cache_ok) return std::unexpected(on_file(CoreError::invalid(kCachedCopyMissingMessage), file.path));
    ++done.placed;

    auto target = validate_relative_path(file.path);
    if (!target) return std::unexpected(on_file(std::move(target.error()), file.path));
    if (prepared_folders.insert(parent_of(*target)).second) {
      if (auto ok = prepare_parents(lock, *target); !ok) {
        auto moved = move_file_in_the_way(lock, parent_of(*target), journal.transaction, *removals);
        if (!moved) return std::unexpected(std::move(moved.error()));
        if (!*moved) return std::unexpected(on_file(std::move(ok.error()), file.path));
        if ((*moved)->removal) ++done.removed;
        flushes.left(parent_of((*moved)->path));
        if (auto again = prepare_parents(lock, *target); !again) {
          return std::unexpected(on_file(std::move(again.error()), file.path));
        }
      }
    }
    std::string source = cache_path(file);
    const bool staged = last_need.at(content_key(file)) != i;
    if (!staged && state->cache_shared) {
      if (auto ok = replace_with_private_copy(lock, source); !ok) {
        return std::unexpected(on_file(std::move(ok.error()), file.path));
      }
    }
    if (staged) {
      source = staging_path(journal, file);
      if (auto ok = stage(lock, file, source); !ok) {
        return std::unexpected(
            on_entry_at_fault(lock.folder(), std::move(ok.error()), file.path, {source, cache_path(file)}));
      }
    }
    platform::crash_point("before-rename");
    // A free name is taken in one step, without a look first; anything in the way (a player's
    // file, a link, a folder gone since) fails it, and the long way below checks and moves it.
    if (!cache_dir && !staged) {
      auto opened = root.open_dir(kCacheFolder);
      if (opened) cache_dir.emplace(std::move(*opened));
    }
    const bool in_one_step = staged || !cache_dir ? root.rename_no_replace(source, root, *target).has_value()
                                                  : cache_dir->rename_no_replace(file.sha256, root, *target).has_value();
    if (in_one_step) continue;
    if (auto ok = prepare_parents(lock, *target); !ok) return std::unexpected(on_file(std::move(ok.error()), file.path));
    auto in_the_way = is_folder(lock, *target);
    if (!in_the_way) return std::unexpected(on_file(std::move(in_the_way.error()), file.path));
    std::string replaced = *target;
    std::uint64_t carried = 0;  // the removals a folder in the way takes along
    if (*in_the_way) {
      auto inside = count_removals_inside(lock, *target, *removals);
      if (!inside) return std::unexpected(std::move(inside.error()));
      carried = *inside;
      auto spelt = spelt_as_listed(lock, *target, true);
      if (!spelt) return std::unexpected(on_file(std::move(spelt.error()), file.path));
      replaced = std::move(*spelt);
    }
    auto moved = quarantine_to(lock, replaced, journal.transaction);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (*moved) {
      done.removed += carried;
      flushes.entered_quarantine(parent_of(**moved));
    }
    if (auto ok = root.rename(source, *target); !ok) {
      return std::unexpected(on_file(instance_file_error(ok.error()), file.path));
    }
  }

  // On a folder that ignores case a removal's name may reach a file of the release (a release
  // that renames mods/A.jar to mods/a.jar, a player's mods/B.JAR for mods/b.jar): that entry
  // stays, and every other one the removal's name reaches moves, however its folders are spelt.
  NameLook names(lock);
  std::optional<ReleaseSpellings> release;
  if (!removals->empty()) release.emplace(files);
  bool removed_any = false;
  for (std::string_view removal : *removals) {
    if (auto ok = check_removal_path(removal); !ok) return std::unexpected(on_file(std::move(ok.error()), removal));
    // The folder loses the name whether this run moves it or a killed one already did.
    if (auto ok = flushes.left_if_there(lock, parent_of(removal)); !ok) {
      return std::unexpected(on_file(std::move(ok.error()), removal));
    }
    // A folder at a removal's name is one the release needed where the file stood (the file
    // went out of its way), or a player's: no file of ours.
    auto folder = is_folder(lock, removal);
    if (!folder) return std::unexpected(on_file(std::move(folder.error()), removal));
    if (*folder) continue;
    auto moves = removal_moves(names, *release, removal);
    if (!moves) return std::unexpected(on_file(std::move(moves.error()), removal));
    if (!moves->value_or(false)) continue;
    auto moved = quarantine_to(lock, removal, journal.transaction);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (*moved) {
      ++done.removed;
      removed_any = true;
      flushes.entered_quarantine(parent_of(**moved));
    }
    platform::crash_point("after-removal");
  }
  // Whatever a file system may fold together, the state only ever names a release whose files
  // are all in place.
  if (removed_any) {
    if (auto ok = check_all_in_place(lock, files); !ok) return std::unexpected(std::move(ok.error()));
  }

  if (auto ok = flushes.note_quarantine(lock, journal.transaction); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = flushes.flush(lock); !ok) return std::unexpected(std::move(ok.error()));
  const Installed installed{journal.manifest.sequence, journal.manifest_hash, managed_file_paths(files)};
  if (auto ok = write_file_atomic(lock.folder(), kStateFile, write_installed(installed)); !ok) {
    return std::unexpected(on_file(std::move(ok.error()), kStateFile));
  }
  platform::crash_point("after-state");
  if (auto ok = remove_staging_files(lock, journal.transaction); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = lock.folder().dir().remove_file(kJournalFile); !ok) {
    return std::unexpected(on_file(instance_file_error(ok.error()), kJournalFile));
  }
  return done;
}

}  // namespace halvenrod::core
