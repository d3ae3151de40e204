#pragma once
// The journaled apply: a journal names the target release and the files to remove; applying
// it puts every pack file in place from the cache (the cached copy itself, renamed; a flushed
// staging copy where one content serves several paths), moves what
// it replaces or removes, and a file where it needs a folder, into a per-transaction quarantine,
// flushes the folders it renamed into or out of, records the new state, removes the transaction's staging files and only then
// deletes the journal. Every step can be repeated, so a run cut short at any point is
// finished by the next one.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/json/error.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/install/folder_flushes.hpp"
#include "core/install/instance_state.hpp"
#include "core/manifest/manifest.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kJournalFile = ".halvenrod/journal.json";
// What the reader takes. A journal holds the manifest (its signed document is fetched with a
// 2 MiB cap) and the installed files that leave (the state holds at most 2 MiB), so every one we
// write fits; foreign files under "mods", which nothing bounds, are moved aside after it, into
// its transaction's quarantine, without being named in it.
inline constexpr std::size_t kMaxJournalBytes = 8388608;

inline constexpr std::string_view kDamagedJournalMessage = "Повреждён журнал обновления";
inline constexpr std::string_view kBadJournalMessage = "Неверный журнал установки";
inline constexpr std::string_view kContradictoryJournalMessage = "Противоречивый журнал установки";
inline constexpr std::string_view kCachedCopyMissingMessage =
    "Обновление прервано: требуется повторная загрузка проверенного файла";

// Whether `error` is the refusal `sentence`, with or without the path of the file it names.
bool is_refusal(const CoreError& error, std::string_view sentence);

struct Journal {
  std::string transaction;  // version-4 UUID, hyphenated lower case when we write it
  Manifest manifest;
  std::string manifest_hash;
  std::vector<std::string> removals;
};

// A journal's parts, borrowed: the install writes and applies the journal of the manifest it
// was given without a second copy of that manifest in memory.
struct JournalRef {
  const std::string& transaction;
  const Manifest& manifest;
  const std::string& manifest_hash;
  const std::vector<std::string>& removals;

  JournalRef(const std::string& t, const Manifest& m, const std::string& h, const std::vector<std::string>& r)
      : transaction(t), manifest(m), manifest_hash(h), removals(r) {}
  // A journal read back is applied through its own parts.
  JournalRef(const Journal& j)
      : JournalRef(j.transaction, j.manifest, j.manifest_hash, j.removals) {}
};

json::Result<Journal> parse_journal(std::string_view bytes);
std::string write_journal(const JournalRef& journal);

// What an apply did: pack files it put in place and removals it moved to quarantine.
struct JournalApplied {
  std::uint64_t placed = 0;
  std::uint64_t removed = 0;
};

// A content as a manifest entry lists it: its digest and its size together, so that a digest
// listed again with another size is checked again rather than taken as proven.
using ContentKey = std::pair<std::string, std::uint64_t>;
inline ContentKey content_key(const PackFile& file) { return {file.sha256, file.size}; }

// What the caller proved in this run, under the same lock, so the apply does not hash it again:
// the manifest paths that are current and the contents whose cached copy verified.
struct CheckedFiles {
  std::unordered_set<std::string> current_paths;
  std::set<ContentKey> cached_contents;
};

// The journal left by an earlier run, if any.
CoreResult<std::optional<Journal>> load_journal(InstanceLock& lock);
// Finishes a journal left by an earlier run; nothing when there is none.
CoreResult<JournalApplied> read_journal(InstanceLock& lock, const LauncherConfig& config);
// `flushes`: folders the caller changed for this transaction, flushed with the apply's own.
CoreResult<JournalApplied> apply_journal(InstanceLock& lock, const LauncherConfig& config, const JournalRef& journal,
                                         const CheckedFiles& checked = {}, FolderFlushes flushes = {});

// Moves the file at `relative` to ".halvenrod/quarantine/<transaction>/<relative>" and says
// whether there was one to move. Nothing is ever deleted: when that name is taken the file
// goes to a free name beside it. A failure names `relative`.
CoreResult<bool> quarantine_file(InstanceLock& lock, std::string_view relative, std::string_view transaction);
// quarantine_file for each of `paths`, noting the folders the moved files left and entered in
// `flushes`; answers how many were moved.
CoreResult<std::uint64_t> quarantine_files(InstanceLock& lock, const std::vector<std::string>& paths,
                                           std::string_view transaction, FolderFlushes& flushes);

// Replaces the file at `cached` (a cached copy) by a new file of its own with the same bytes,
// flushed, renamed over the name. A copy that also has a name elsewhere (a hard-link backup of
// the cache, say) would otherwise be renamed into place and bring that file into the instance.
CoreResult<void> replace_with_private_copy(InstanceLock& lock, std::string_view cached);

// The entry name a quarantined `name` gets for its `clash`-th free try (0: none yet, else a
// ".<clash>" suffix), fitted to the 255-byte limit of one folder entry: the stem is cut, the
// extension kept.
std::string quarantine_entry_name(std::string_view name, unsigned clash);

// The paths of the manifest's managed files, in manifest order.
std::vector<std::string> managed_file_paths(const std::vector<PackFile>& files);

}  // namespace halvenrod::core
