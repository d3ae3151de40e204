#include "core/install/folder_flushes.hpp"

#include <future>
#include <utility>
#include <vector>

#include "core/errors/platform_error.hpp"
#include "core/install/verify.hpp"
#include "core/install/worker_pool.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {

void FolderFlushes::entered(std::string folder) { entered_.insert(std::move(folder)); }

void FolderFlushes::entered_quarantine(std::string folder) {
  std::string way = folder;
  entered_.insert(std::move(folder));
  while (!way.empty()) {
    const std::size_t slash = way.rfind('/');
    way.resize(slash == std::string::npos ? 0 : slash);
    entered_.insert(way);
  }
}

void FolderFlushes::left(std::string folder) { left_.insert(std::move(folder)); }

CoreResult<void> FolderFlushes::left_if_there(InstanceLock& lock, std::string folder) {
  if (entered_.contains(folder) || left_.contains(folder)) return {};
  auto info = lock.folder().dir().stat_if_exists(folder);
  if (!info) {
    if (info.error().is(platform::ErrorKind::NotADirectory)) return {};
    return std::unexpected(instance_file_error(info.error()));
  }
  if (*info && (*info)->kind == platform::EntryKind::Directory) left_.insert(std::move(folder));
  return {};
}

CoreResult<void> FolderFlushes::note_quarantine(InstanceLock& lock, std::string_view transaction) {
  const std::string root = ".halvenrod/quarantine/" + std::string(transaction);
  std::vector<std::string> todo = {""};
  while (!todo.empty()) {
    const std::string below = std::move(todo.back());
    todo.pop_back();
    const std::string folder = below.empty() ? root : root + "/" + below;
    auto entries = lock.folder().dir().list(folder);
    if (!entries) {
      if (below.empty() && entries.error().is(platform::ErrorKind::NotFound)) return {};
      return std::unexpected(on_file(instance_file_error(entries.error()), folder));
    }
    for (const platform::DirEntry& entry : *entries) {
      if (entry.kind != platform::EntryKind::Directory) continue;
      std::string inner = below.empty() ? entry.name : below + "/" + entry.name;
      auto mirror = lock.folder().dir().stat_if_exists(inner);
      if (!mirror && !mirror.error().is(platform::ErrorKind::NotADirectory)) {
        return std::unexpected(on_file(instance_file_error(mirror.error()), inner));
      }
      const platform::EntryKind kind = mirror && *mirror ? (*mirror)->kind : platform::EntryKind::Other;
      // A file stands where this folder stood: the folder was in the way of a file of the
      // release and came here whole before the file was renamed in (nothing under such a folder
      // moves alone: it goes with the folder). Its insides are as they were, so nothing inside
      // it is flushed, however deep; the folder it entered is.
      if (kind == platform::EntryKind::File) continue;
      if (kind == platform::EntryKind::Directory) left_.insert(inner);
      todo.push_back(std::move(inner));
    }
    // The transaction's own folder only ever gets folders made in it (a pack's files lie in its
    // folders), and is on the way to each.
    if (below.empty()) continue;
    entered_quarantine(folder);
  }
  return {};
}

CoreResult<void> FolderFlushes::flush(InstanceLock& lock) const {
  WorkerPool flushers(kFlushThreads);
  std::vector<std::future<CoreResult<void>>> flushes;
  flushes.reserve(entered_.size() + left_.size());
  const auto start = [&](const std::string& folder, bool may_be_replaced) {
    flushes.push_back(flushers.run([&lock, &folder, may_be_replaced]() -> CoreResult<void> {
      const std::string shown = instance_entry_name(lock.path(), folder);
      auto dir = lock.folder().dir().open_dir(folder);
      // A folder that a file of the release has replaced since went to the quarantine, whose
      // folders are flushed in its stead.
      if (!dir && may_be_replaced && dir.error().is(platform::ErrorKind::NotADirectory)) return {};
      if (!dir) return std::unexpected(on_file(instance_file_error(dir.error()), shown));
      if (auto ok = dir->sync(); !ok) return std::unexpected(on_file(io_error(ok.error()), shown));
      return {};
    }));
  };
  for (const std::string& folder : entered_) start(folder, false);
  for (const std::string& folder : left_) {
    if (!entered_.contains(folder)) start(folder, true);
  }
  for (auto& flush : flushes) {
    if (auto ok = await_check(flush); !ok) return ok;
  }
  return {};
}

}  // namespace halvenrod::core
