#pragma once
// Opening the folder that holds a download's file. Files are then opened below the folder
// handle without following a link; the URL cache folder must be the user's own (0700).

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/dir.hpp"
#include "platform/error.hpp"

namespace tessellark {

using DirHandle = std::shared_ptr<const halvenrod::platform::Dir>;

// The folder of `file`. With `create`, missing folders are made first. The URL cache
// folder is created private or refused when someone else could write to it.
halvenrod::platform::Result<DirHandle> open_parent_dir(const std::filesystem::path& file, bool create);

// While one exists on a thread, folders opened there are kept and reused: a batch of
// thousands of files in a few folders opens and checks each folder once.
class FolderCacheScope {
 public:
  FolderCacheScope();
  ~FolderCacheScope();
  FolderCacheScope(const FolderCacheScope&) = delete;
  FolderCacheScope& operator=(const FolderCacheScope&) = delete;

  // Lets a worker thread of the same run share this cache.
  static void share_with_this_thread(FolderCacheScope* cache);

 private:
  FolderCacheScope* previous_;
  std::mutex mutex_;
  friend halvenrod::platform::Result<DirHandle> open_parent_dir(const std::filesystem::path&, bool);
  std::unordered_map<std::string, DirHandle> folders_;
};

// "Not found" in the sense of a missing file or folder on the way.
bool is_not_found(const halvenrod::platform::Error& error);

}  // namespace tessellark
