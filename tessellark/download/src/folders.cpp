/*
 * Opens the folder a file sits in and returns it as a shared handle. A call looks first in the
 * cache its thread points at; on a miss it opens the folder and stores the handle for later calls.
 * The pointer is per thread, but the map behind it may be shared by several threads, so it is
 * touched only under its mutex.
 */
#include "folders.hpp"

#include <system_error>

#include "platform/known_folders.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

namespace {
thread_local FolderCacheScope* current_cache = nullptr;

platform::Result<platform::Dir> open_uncached(std::filesystem::path parent, bool create) {
  if (auto cache = url_cache_dir(); cache && parent == *cache) return platform::ensure_private_dir(parent);
  // A bare name such as "a.jar" has an empty parent, which here means the current folder.
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(parent, ec).lexically_normal();
  if (ec) return std::unexpected(platform::error_from_errno(ec.value()));
  // Like the pack folders, the install's folders are walked without following a link: a
  // link planted on the way could send the game's files anywhere.
  if (create) {
    if (auto made = platform::create_dir_all(absolute); !made) return std::unexpected(made.error());
  }
  if (auto checked = platform::check_no_link_ancestors(absolute); !checked) return std::unexpected(checked.error());
  return platform::Dir::open(absolute);
}
}  // namespace

// Scopes nest: each remembers the cache it replaces and puts it back, so they must end in reverse
// order on the thread that opened them.
FolderCacheScope::FolderCacheScope() : previous_(current_cache) { current_cache = this; }
FolderCacheScope::~FolderCacheScope() { current_cache = previous_; }
void FolderCacheScope::share_with_this_thread(FolderCacheScope* cache) { current_cache = cache; }

bool is_not_found(const platform::Error& error) {
  // A plain file standing where a folder should be also means that nothing can exist below it.
  return error.is(platform::ErrorKind::NotFound) || error.is(platform::ErrorKind::NotADirectory);
}

platform::Result<DirHandle> open_parent_dir(const std::filesystem::path& file, bool create) {
  std::filesystem::path parent = file.parent_path();
  // cached_entry_for_url leaves a relative path when the user has no cache folder.
  if (file.is_relative() && parent == "tessellark-cache")
    return std::unexpected(platform::make_error(platform::ErrorKind::NotFound, "the user has no cache folder"));
  if (current_cache != nullptr) {
    std::lock_guard lock(current_cache->mutex_);
    if (auto it = current_cache->folders_.find(parent.string()); it != current_cache->folders_.end())
      return it->second;
  }
  auto dir = open_uncached(parent, create);
  if (!dir) return std::unexpected(dir.error());
  auto handle = std::make_shared<const platform::Dir>(std::move(*dir));
  if (current_cache != nullptr) {
    std::lock_guard lock(current_cache->mutex_);
    // The folder is opened without the lock, so two threads can both miss. `emplace` then keeps
    // the first handle, and the second caller still returns its own.
    current_cache->folders_.emplace(parent.string(), handle);
  }
  return handle;
}

}  // namespace tessellark
