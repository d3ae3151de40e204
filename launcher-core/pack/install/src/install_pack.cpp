#include "core/install/install_pack.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <semaphore>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/crypto/uuid.hpp"
#include "common/json/writer.hpp"
#include "core/config/config_checks.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/install/cache_flush_observer.hpp"
#include "core/install/journal.hpp"
#include "core/install/managed_paths.hpp"
#include "core/install/verify.hpp"
#include "core/install/worker_pool.hpp"

#include "platform/crash_point.hpp"
#include "platform/system_info.hpp"

namespace halvenrod::core {
namespace {

ExpectedContent expected_of(const PackFile& file) {
  return ExpectedContent{file.size, crypto::DigestAlgorithm::Sha256, file.sha256};
}

constexpr std::string_view kCacheFolder = ".halvenrod/cache";

std::string cache_path_of(std::string_view name) { return std::string(kCacheFolder) + "/" + std::string(name); }

// "<sha256>.<run tag>.tmp": the name a small body is written under before it becomes its
// cached copy.
std::string cache_temporary_name(std::string_view sha256, std::string_view run_tag) {
  return std::string(sha256) + "." + std::string(run_tag) + ".tmp";
}

// Whether `name` is "<stem>.<uuid>.tmp" for a stem that `stem_ok` accepts.
template <class StemOk>
bool is_temporary_name(std::string_view name, StemOk stem_ok) {
  if (!name.ends_with(".tmp")) return false;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !stem_ok(name.substr(0, dot))) return false;
  return crypto::Uuid::parse(name.substr(dot + 1, name.size() - dot - 1 - 4)).has_value();
}

// Bodies that came whole wait in memory for a flush thread to write them, counted in blocks:
// at most 16 MiB however slow the disk.
constexpr std::size_t kRoomBlock = 256 * 1024;
constexpr std::ptrdiff_t kRoomBlocks = 64;

std::ptrdiff_t room_blocks_of(std::size_t size) {
  return static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, (size + kRoomBlock - 1) / kRoomBlock));
}
static_assert(static_cast<std::size_t>(kRoomBlocks) * kRoomBlock >= kWholeBodyLimit, "a whole body must fit the room");

// is_file_current, on the calling thread.
CoreResult<bool> check_current(InstanceLock& lock, const PackFile& file) {
  auto ok = verify_pack_file(lock, file, file.path);
  if (!ok || *ok || file.policy != FilePolicy::Seed) return ok;
  return managed_path_exists(lock, file.path);
}

// is_file_current as a job for the worker threads.
std::future<CoreResult<bool>> start_current_check(WorkerPool& workers, InstanceLock& lock, const PackFile& file) {
  return workers.run([&lock, &file] { return check_current(lock, file); });
}

// What the install needs to know of a file before it fetches anything: whether its own copy
// is current and, when not, whether its cached copy verifies.
struct FileCheck {
  bool current = false;
  bool cached = false;
};

CoreResult<FileCheck> install_check(InstanceLock& lock, const PackFile& file) {
  auto current = check_current(lock, file);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) return FileCheck{true, false};
  auto cached = verify_pack_file(lock, file, cache_path(file));
  if (!cached) return std::unexpected(std::move(cached.error()));
  return FileCheck{false, *cached};
}

// A failure on a file's own path or its cached copy: a link or a file in the way at the cached
// copy is named itself, anything else the pack file.
CoreError check_error(InstanceLock& lock, CoreError error, const PackFile& file) {
  return on_entry_at_fault(lock.folder(), std::move(error), file.path, {cache_path(file)});
}

// A failure of a file's download: a link or a file in the way among the entries it writes (the
// part, its receipt and scratch copy, the cached copy) is named itself, anything else the pack file.
CoreError download_error(InstanceLock& lock, CoreError error, const PackFile& file) {
  const PendingSlot& slot = pack_download_slot();
  return on_entry_at_fault(lock.folder(), std::move(error), file.path,
                           {slot.part, slot.receipt, slot.next, cache_path(file)});
}

#ifdef HALV_TEST_HOOKS
std::function<void()>& cache_flush_observer() {
  static std::function<void()> observer;
  return observer;
}
void observe_cache_flush() {
  if (const auto& observe = cache_flush_observer()) observe();
}
#else
void observe_cache_flush() {}
#endif

// A cached copy that has another name too (a hard link from elsewhere) gets a flushed file of
// its own instead: the apply renames the cached copy into place.
CoreResult<void> flush_cached_copy(InstanceLock& lock, const std::string& path) {
  observe_cache_flush();
  auto file = lock.folder().dir().open_file(path, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(instance_file_error(file.error()).at(path));
  auto status = file->status();
  if (!status) return std::unexpected(io_error(status.error()).at(path));
  if (status->links > 1) {
    file->close();
    return replace_with_private_copy(lock, path);
  }
  if (auto ok = file->sync(); !ok) return std::unexpected(io_error(ok.error()).at(path));
  return {};
}

// What a flush job that threw tells the player: the system's words for what ran out.
CoreError thrown_error(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return CoreError::io(std::make_error_code(std::errc::not_enough_memory));
  } catch (const std::system_error& e) {
    return CoreError::io(e.code());
  } catch (...) {
    return CoreError::io(std::make_error_code(std::errc::io_error));
  }
}

// The cached copies a run brought in, flushed in the background while the next files download;
// the journal may only be written once they and the cache folder's names are on disk. Only a
// count of the jobs still running is kept, so the memory does not grow with the pack.
class CacheFlushes {
 public:
  explicit CacheFlushes(InstanceLock& lock)
      : lock_(lock), run_tag_(crypto::Uuid::random_v4().to_string()), workers_(kFlushThreads) {}
  CacheFlushes(const CacheFlushes&) = delete;
  CacheFlushes& operator=(const CacheFlushes&) = delete;
  // A run that fails still writes the bodies it received: the next run finds them in the cache
  // instead of fetching them again. The pool would drop the jobs still queued.
  ~CacheFlushes() {
    send_bodies();
    wait_idle();
  }

  void add(const PackFile& file) {
    start([this, path = cache_path(file), shown = file.path]() -> CoreResult<void> {
      if (auto ok = flush_cached_copy(lock_, path); !ok) return std::unexpected(on_file(std::move(ok.error()), shown));
      return {};
    });
  }

  // A small body that came whole and checked: written to its cached copy and flushed in one
  // go on a flush thread, so the next transfer starts at once and no part is made or renamed.
  CoreResult<void> add_whole(const PackFile& file, std::string body) {
    if (!cache_dir_) {
      auto dir = lock_.folder().dir().create_and_open_dirs(kCacheFolder);
      if (!dir) return std::unexpected(instance_file_error(dir.error()).at(kCacheFolder));
      cache_dir_ = std::move(*dir);
    }
    // Bodies held here have taken room too: they go to a flush thread before this one waits.
    const std::ptrdiff_t blocks = room_blocks_of(body.size());
    for (std::ptrdiff_t n = blocks; n > 0; --n) {
      if (!room_.try_acquire()) {
        send_bodies();
        room_.acquire();
      }
    }
    held_blocks_ += blocks;
    bodies_.push_back(Body{file.sha256, file.path, std::move(body)});
    if (bodies_.size() == kBodiesPerJob || held_blocks_ >= kBlocksPerJob) send_bodies();
    return {};
  }

  CoreResult<void> finish() {
    send_bodies();
    wait_idle();
    if (failure_) return std::unexpected(*failure_);
    if (thrown_) return std::unexpected(thrown_error(thrown_));
    if (!started_) return {};
    auto folder = lock_.folder().dir().open_dir(kCacheFolder);
    if (!folder) return std::unexpected(on_file(instance_file_error(folder.error()), kCacheFolder));
    if (auto ok = folder->sync(); !ok) return std::unexpected(on_file(io_error(ok.error()), kCacheFolder));
    return {};
  }

 private:
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

  template <class Job>
  void start(Job job) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
      started_ = true;
    }
    workers_.submit([this, job = std::move(job)]() mutable {
      // A job that throws (out of memory, say) fails the install like a failed flush, and is
      // done all the same: finish() and the destructor wait for the count.
      CoreResult<void> done;
      std::exception_ptr thrown;
      try {
        done = job();
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (!done && !failure_) failure_ = std::move(done.error());
      if (thrown && !thrown_) thrown_ = std::move(thrown);
      if (--running_ == 0) idle_.notify_all();
    });
  }

  // Small bodies go to the flush threads a few at a time: a job and a wake-up per run of
  // bodies, not per body. The bodies waiting here count against the memory cap too.
  static constexpr std::size_t kBodiesPerJob = 8;
  static constexpr std::ptrdiff_t kBlocksPerJob = kRoomBlocks / 8;
  struct Body {
    std::string name;
    std::string shown;  // the pack file's path, for the player
    std::string bytes;
  };

  void send_bodies() {
    if (bodies_.empty()) return;
    std::vector<Body> bodies = std::move(bodies_);
    bodies_.clear();
    const std::ptrdiff_t blocks = std::exchange(held_blocks_, 0);
    start([this, bodies = std::move(bodies), blocks]() mutable -> CoreResult<void> {
      // The room of every body not yet written is given back however the job ends: a job that
      // throws must not leave the download waiting for room for ever.
      std::ptrdiff_t unwritten = blocks;
      struct GiveBack {
        std::counting_semaphore<kRoomBlocks>& room;
        const std::ptrdiff_t& count;
        ~GiveBack() {
          if (count > 0) room.release(count);
        }
      } give_back{room_, unwritten};
      // All the run's files are written (their memory freed at once) and their writes started
      // before the first flush, so the flushes wait for the disk together, not one by one.
      std::vector<std::optional<platform::File>> files(bodies.size());
      CoreResult<void> result;
      for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::ptrdiff_t room = room_blocks_of(bodies[i].bytes.size());
        {
          const std::string owned = std::move(bodies[i].bytes);
          auto written = write_temporary(bodies[i], owned);
          if (written) {
            files[i] = std::move(*written);
          } else if (result) {
            result = std::unexpected(std::move(written.error()));
          }
        }
        unwritten -= room;
        room_.release(room);
      }
      for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (!files[i]) continue;
        auto placed = flush_and_place(bodies[i], std::move(*files[i]));
        if (!placed && result) result = std::move(placed);
      }
      return result;
    });
  }

  // A new file beside the cached copy, renamed over it once flushed: whatever had that name (a
  // hard link to a file elsewhere, say) is replaced, never written into. The run's own tag keeps
  // the name fresh; a killed run's leftover is removed by the next one. The creates and renames
  // in the one cache folder take turns here: racing for the folder's lock in the kernel, the
  // flush threads spun on it and burnt more CPU than the rest of the install.
  CoreResult<platform::File> write_temporary(const Body& of, std::string_view body) {
    observe_cache_flush();
    const std::string temporary = cache_temporary_name(of.name, run_tag_);
    platform::Result<platform::File> file = [&] {
      std::lock_guard names(names_);
      return cache_dir_->open_file(temporary, platform::OpenOptions::create_new_file());
    }();
    if (!file) {
      return std::unexpected(on_file(io_error(file.error()).at(cache_path_of(of.name)), of.shown)
                                 .with_detail("creating a temporary file for " + cache_path_of(of.name)));
    }
    auto ok = file->write_all(body);
    if (ok) ok = file->start_writeback();
    if (!ok) return std::unexpected(discard(of, *file, ok.error(), "writing"));
    return std::move(*file);
  }

  CoreResult<void> flush_and_place(const Body& of, platform::File file) {
    // The data must be on disk before the rename makes it the cached copy.
    if (auto ok = file.sync(); !ok) return std::unexpected(discard(of, file, ok.error(), "flushing"));
    file.close();
    std::lock_guard names(names_);
    if (auto ok = cache_dir_->rename(cache_temporary_name(of.name, run_tag_), of.name); !ok) {
      return std::unexpected(discard(of, file, ok.error(), "replacing"));
    }
    return {};
  }

  // A temporary file left by a failure would pile up in the cache. The failure is the cached
  // copy's, which the temporary file was to become.
  CoreError discard(const Body& of, platform::File& file, const platform::Error& e, std::string_view step) {
    file.close();
    (void)cache_dir_->remove_file(cache_temporary_name(of.name, run_tag_));
    return on_file(instance_file_error(e).at(cache_path_of(of.name)), of.shown)
        .with_detail(std::string(step) + " " + cache_path_of(of.name));
  }

  InstanceLock& lock_;
  const std::string run_tag_;
  std::optional<platform::Dir> cache_dir_;
  std::vector<Body> bodies_;
  std::mutex names_;
  std::ptrdiff_t held_blocks_ = 0;  // the room of the bodies in `bodies_`
  std::counting_semaphore<kRoomBlocks> room_{kRoomBlocks};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool started_ = false;
  std::optional<CoreError> failure_;
  std::exception_ptr thrown_;
  WorkerPool workers_;  // after what its jobs use
};

// The files of a journal's release whose cached copy went missing, fetched again so that the
// journal can be finished instead of blocking the instance.
CoreResult<void> refill_cache(InstanceLock& lock, const LauncherConfig& config, const Manifest& manifest,
                              const http::Client& client, EventSink& events) {
  for (const PackFile& file : manifest.files) {
    auto current = is_file_current(lock, file);
    if (!current) return std::unexpected(on_file(std::move(current.error()), file.path));
    if (*current) continue;
    auto cached = verify_pack_file(lock, file, cache_path(file));
    if (!cached) return std::unexpected(check_error(lock, std::move(cached.error()), file));
    if (*cached) continue;
    if (auto ok = check_trusted_source(config, file.url); !ok) {
      return std::unexpected(on_file(std::move(ok.error()), file.path));
    }
    if (auto ok = download_pack_file(lock, client, events, file, true); !ok) {
      return std::unexpected(download_error(lock, std::move(ok.error()), file));
    }
  }
  return {};
}

CoreResult<JournalApplied> finish_leftover_journal(InstanceLock& lock, const LauncherConfig& config,
                                                   EventSink& events) {
  auto journal = load_journal(lock);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal) return JournalApplied{};
  auto applied = apply_journal(lock, config, **journal);
  if (applied || !is_refusal(applied.error(), kCachedCopyMissingMessage)) return applied;
  auto client = build_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto ok = refill_cache(lock, config, (*journal)->manifest, *client, events); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return apply_journal(lock, config, **journal);
}

// The temporary files a killed run left beside the journal, the state or a cached copy: no
// other run writes them while we hold the instance lock, and nothing ever reads them.
CoreResult<void> remove_leftover_temporaries(InstanceLock& lock) {
  struct Place {
    std::string_view folder;
    bool (*stem_ok)(std::string_view);
  };
  const Place places[] = {
      {".halvenrod", [](std::string_view stem) { return stem == "journal" || stem == "state"; }},
      {kCacheFolder, [](std::string_view stem) { return is_sha256_hex(stem); }},
  };
  for (const Place& place : places) {
    auto entries = lock.folder().dir().list(place.folder);
    if (!entries) {
      if (entries.error().is(platform::ErrorKind::NotFound)) continue;
      return std::unexpected(on_file(instance_file_error(entries.error()), place.folder));
    }
    for (const platform::DirEntry& entry : *entries) {
      if (entry.kind != platform::EntryKind::File || !is_temporary_name(entry.name, place.stem_ok)) continue;
      const std::string path = std::string(place.folder) + "/" + entry.name;
      if (auto ok = lock.folder().dir().remove_file(path); !ok) {
        return std::unexpected(on_file(instance_file_error(ok.error()), path));
      }
    }
  }
  return {};
}

// What the instance holds, refusing a manifest that would roll it back.
CoreResult<Installed> read_installed_checked(InstanceLock& lock, const Manifest& manifest,
                                              std::string_view manifest_hash) {
  auto installed = read_installed(lock);
  if (!installed) return std::unexpected(on_file(std::move(installed.error()), kStateFile));
  if (auto ok = check_manifest_rollback(InstalledRelease{installed->sequence, installed->manifest_hash}, manifest,
                                        manifest_hash);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return installed;
}

}  // namespace

#ifdef HALV_TEST_HOOKS
void set_cache_flush_observer(std::function<void()> observer) { cache_flush_observer() = std::move(observer); }
#endif

const PendingSlot& pack_download_slot() {
  static const PendingSlot slot{".halvenrod/pending/download.part", ".halvenrod/pending/download.json",
                                ".halvenrod/pending/download.next"};
  return slot;
}

CoreResult<void> download_pack_file(InstanceLock& lock, const http::Client& client, EventSink& events,
                                    const PackFile& file, bool flush,
                                    std::function<CoreResult<void>(std::string body)> take_whole,
                                    std::function<void()> receiving) {
  DownloadSource source{file.url, expected_of(file)};
  source.flush = flush;
  source.take_whole = std::move(take_whole);
  source.receiving = std::move(receiving);
  const std::string message = "Загрузка " + file.path;
  return download_resumable(lock.folder(), client, pack_download_slot(), source, cache_path(file),
                            [&](std::uint64_t written, std::uint64_t total) {
                              emit_installation_progress(events, {"download", message, written, total});
                            });
}

CoreResult<RepairSummary> install_pack(InstanceLock& lock, const LauncherConfig& config, const Manifest& manifest,
                                       std::string_view manifest_hash, EventSink& events) {
  if (auto ok = check_manifest_current(config, manifest, manifest_hash); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = remove_leftover_temporaries(lock); !ok) return std::unexpected(std::move(ok.error()));
  auto leftover = finish_leftover_journal(lock, config, events);
  if (!leftover) return std::unexpected(std::move(leftover.error()));
  auto installed = read_installed_checked(lock, manifest, manifest_hash);
  if (!installed) return std::unexpected(std::move(installed.error()));

  std::unordered_set<std::string_view> manifest_paths;
  for (const PackFile& f : manifest.files) manifest_paths.insert(f.path);
  std::vector<std::string> removals;
  // Foreign files under "mods": moved aside just after the journal is written. Nothing bounds
  // how many a player keeps there, how deep or under what names, while the journal must stay
  // within what its reader takes; it carries only the manifest and the installed files that leave.
  std::vector<std::string> moved_aside;
  std::uint64_t carried_mods = 0;
  std::set<std::string> removal_set;
  // On a folder that ignores case, a name spelt like a path of the release but for letter case
  // may be that very file: the apply keeps it, so it is no removal. The spellings are made at the
  // first removal: a fresh install has none and keeps no second copy of its paths.
  std::optional<ReleaseSpellings> release;
  NameLook names(lock);
  auto names_release_file = [&](std::string_view path) -> CoreResult<bool> {
    if (!release) release.emplace(manifest.files);
    if (!release->twin_of(path)) return false;
    auto moves = removal_moves(names, *release, path);
    if (!moves) return std::unexpected(std::move(moves.error()));
    return moves->has_value() && !**moves;
  };
  // A player's folder named like a file of the release goes to the quarantine whole, in the
  // apply, with whatever it holds: the files in it stay where they are until then, and the
  // foreign mods among them count once it has gone.
  auto inside_release_file = [&](std::string_view path) -> CoreResult<bool> {
    for (std::size_t slash = path.find('/', std::string_view("mods/").size()); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      const std::string_view folder = path.substr(0, slash);
      if (manifest_paths.contains(folder)) return true;
      auto named = names_release_file(folder);
      if (!named) return std::unexpected(std::move(named.error()));
      if (*named) return true;
    }
    return false;
  };
  for (const std::string& path : installed->files) {
    if (auto ok = check_metadata_path(path); !ok) return std::unexpected(on_file(std::move(ok.error()), path));
    if (manifest_paths.contains(path) || !removal_set.insert(path).second) continue;
    auto kept = names_release_file(path);
    if (!kept) return std::unexpected(on_file(std::move(kept.error()), path));
    if (!*kept) removals.push_back(path);
  }
  auto has_mods = has_mods_folder(lock);
  if (!has_mods) return std::unexpected(std::move(has_mods.error()));
  if (*has_mods) {
    auto listed = list_managed_files(lock, "mods");
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (std::string& path : *listed) {
      if (manifest_paths.contains(path) || !removal_set.insert(path).second) continue;
      auto kept = names_release_file(path);
      if (!kept) return std::unexpected(on_file(std::move(kept.error()), path));
      if (*kept) continue;
      auto carried = inside_release_file(path);
      if (!carried) return std::unexpected(on_file(std::move(carried.error()), path));
      if (*carried) {
        ++carried_mods;
        continue;
      }
      if (!is_listed_mods_path(path)) return std::unexpected(on_file(CoreError::invalid(kBadModsNameMessage), path));
      moved_aside.push_back(std::move(path));
    }
  }

  auto client = build_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  std::uint64_t repaired = 0;
  const std::uint64_t total = manifest.files.size();
  CheckedFiles checked;
  CacheFlushes flushes(lock);
  // A file that came through the part is flushed only once the next download's receipt is on
  // the disk: flushed together, the receipt waited for all of that file's bytes.
  const PackFile* unflushed = nullptr;
  auto start_unflushed = [&] {
    if (unflushed) flushes.add(*std::exchange(unflushed, nullptr));
  };
  // A run that fails flushes it all the same, as it does the other files it brought in.
  struct StartOnExit {
    decltype(start_unflushed)& start;
    ~StartOnExit() { start(); }
  } start_on_exit{start_unflushed};
  WorkerPool workers(verify_parallelism());
  ChunkedLookahead<FileCheck> checks(workers, manifest.files,
                                     [&](std::size_t i) { return install_check(lock, manifest.files[i]); });
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const PackFile& file = manifest.files[i];
    emit_installation_progress(events, {"verify", "Проверяем " + file.path, i, total});
    auto check = checks.take(i);
    if (!check) return std::unexpected(check_error(lock, std::move(check.error()), file));
    if (check->current) {
      checked.current_paths.insert(file.path);
      continue;
    }
    // A content listed twice may have come into the cache after its check: the set knows.
    if (!checked.cached_contents.contains(content_key(file))) {
      if (!check->cached) {
        if (auto ok = check_trusted_source(config, file.url); !ok) {
          return std::unexpected(on_file(std::move(ok.error()), file.path));
        }
        bool taken = false;
        auto take_whole = [&](std::string body) {
          taken = true;
          return flushes.add_whole(file, std::move(body));
        };
        if (auto ok = download_pack_file(lock, *client, events, file, false, take_whole, start_unflushed); !ok) {
          return std::unexpected(download_error(lock, std::move(ok.error()), file));
        }
        if (!taken) {
          start_unflushed();
          unflushed = &file;
        }
      } else {
        flushes.add(file);
      }
      checked.cached_contents.insert(content_key(file));
    }
    ++repaired;
  }

  // The instance already is this release: nothing to apply, so no journal either.
  if (repaired == 0 && removals.empty() && moved_aside.empty() && installed->sequence == manifest.sequence &&
      installed->manifest_hash == manifest_hash && installed->files == managed_file_paths(manifest.files)) {
    emit_installation_progress(events, {"apply", "Применяем проверенное обновление", 0, total});
    emit_installation_progress(events, {"ready", "Сборка проверена и готова", total, total});
    return RepairSummary{manifest.release_id, leftover->placed, leftover->removed, total};
  }

  start_unflushed();
  if (auto ok = flushes.finish(); !ok) return std::unexpected(std::move(ok.error()));
  const std::string transaction = crypto::Uuid::random_v4().to_string();
  const std::string hash(manifest_hash);
  const JournalRef journal(transaction, manifest, hash, removals);
  std::uint64_t quarantined = leftover->removed;
  if (auto ok = write_file_atomic(lock.folder(), kJournalFile, write_journal(journal)); !ok) {
    return std::unexpected(on_file(std::move(ok.error()), kJournalFile));
  }
  platform::crash_point("after-journal");
  // The foreign files under "mods" go into the journal's transaction without being named in it:
  // should the run be killed on the way, the run that finishes the journal flushes every folder
  // of that transaction's quarantine and the one it mirrors, so these moves too; the files not
  // yet moved it finds again. The folders they leave are flushed with the apply's, before the state.
  FolderFlushes folders;
  auto moved = quarantine_files(lock, moved_aside, journal.transaction, folders);
  if (!moved) return std::unexpected(std::move(moved.error()));
  quarantined += *moved;
  emit_installation_progress(events, {"apply", "Применяем проверенное обновление", 0, total});
  auto applied = apply_journal(lock, config, journal, checked, std::move(folders));
  if (!applied) return std::unexpected(std::move(applied.error()));
  emit_installation_progress(events, {"ready", "Сборка проверена и готова", total, total});
  quarantined += applied->removed + carried_mods;
  return RepairSummary{manifest.release_id, repaired + leftover->placed, quarantined, total};
}

std::string write_install_plan(const InstallPlan& p) {
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("releaseId").string(p.release_id)
      .key("changedFiles").u64(p.changed_files)
      .key("downloadBytes").u64(p.download_bytes)
      .key("requiredDiskBytes").u64(p.required_disk_bytes)
      .key("freeDiskBytes").u64(p.free_disk_bytes)
      .end_object();
  return out;
}

CoreResult<InstallPlan> plan_install(InstanceLock& lock, const LauncherConfig& config, const Manifest& manifest,
                                     std::string_view manifest_hash) {
  if (auto ok = check_manifest_current(config, manifest, manifest_hash); !ok) return std::unexpected(std::move(ok.error()));
  auto installed = read_installed_checked(lock, manifest, manifest_hash);
  if (!installed) return std::unexpected(std::move(installed.error()));
  InstallPlan plan;
  plan.release_id = manifest.release_id;
  auto free = platform::free_disk_space(lock.path());
  if (!free) return std::unexpected(on_file(io_error(free.error()), instance_entry_name(lock.path(), "")));
  plan.free_disk_bytes = *free;

  std::set<ContentKey> counted;
  WorkerPool workers(verify_parallelism());
  Lookahead<CoreResult<bool>> current(
      manifest.files.size(), [&](std::size_t i) { return start_current_check(workers, lock, manifest.files[i]); });
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const PackFile& file = manifest.files[i];
    auto is_current = await_check(current.at(i));
    if (!is_current) return std::unexpected(on_file(std::move(is_current.error()), file.path));
    if (*is_current) continue;
    ++plan.changed_files;
    // The apply renames the cached copy into place at one path of a content and writes a
    // staging copy only for each other path that needs it.
    if (!counted.insert(content_key(file)).second) {
      plan.required_disk_bytes += file.size;
      continue;
    }
    auto cached = verify_pack_file(lock, file, cache_path(file));
    if (!cached) return std::unexpected(check_error(lock, std::move(cached.error()), file));
    if (*cached) continue;
    std::uint64_t have = 0;
    auto finished = verify_pack_file(lock, file, pack_download_slot().part);
    if (!finished) return std::unexpected(download_error(lock, std::move(finished.error()), file));
    if (*finished) {
      have = file.size;
    } else {
      auto resume = load_resume_state(lock.folder(), pack_download_slot(), DownloadSource{file.url, expected_of(file)});
      if (!resume) return std::unexpected(download_error(lock, std::move(resume.error()), file));
      if (*resume) have = (*resume)->offset;
    }
    plan.download_bytes += file.size - have;
    plan.required_disk_bytes += file.size;
  }
  return plan;
}

CoreResult<InstallPlan> pack_install_plan(const LauncherConfig& config, const std::filesystem::path& data_dir,
                                          std::string_view server_id) {
  auto catalog = fetch_catalog(config, data_dir);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto server = std::find_if(catalog->servers.begin(), catalog->servers.end(),
                             [&](const Server& s) { return s.id == server_id; });
  if (server == catalog->servers.end()) return std::unexpected(CoreError::invalid(kNotInCatalogMessage));
  auto fetched = fetch_pack_manifest(config, *server);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  auto lock = lock_instance(data_dir / "instances" / server->id);
  if (!lock) return std::unexpected(as_user_sentence(std::move(lock.error())));
  auto plan = plan_install(*lock, config, fetched->manifest, fetched->hash);
  if (!plan) return std::unexpected(as_user_sentence(std::move(plan.error())));
  return plan;
}

}  // namespace halvenrod::core
