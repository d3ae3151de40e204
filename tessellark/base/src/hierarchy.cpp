/*
 * Loads the chosen version and the chain of versions it inherits from, reading one JSON file per
 * version and reporting each step to the handler. The result runs from the chosen version to its
 * most distant ancestor, and later steps rely on that order when the nearest version's value
 * should win. A successful result holds at least one entry.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "common/json/source.hpp"
#include "platform/file.hpp"
#include "tessellark/base/steps.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

BaseResult<std::vector<HierarchyEntry>> load_hierarchy(const BaseInstaller& installer, InstallHandler& handler) {
  if (installer.version.empty()) return std::unexpected(BaseInstallError::version_not_found(""));
  handler.on_event(event::HierarchyBegin{installer.version});

  std::vector<HierarchyEntry> hierarchy;
  std::set<std::string, std::less<>> loaded;
  std::optional<std::string> next = installer.version;
  while (next) {
    std::string id = std::move(*next);
    next.reset();
    // Ends a chain that returns to itself: if A inherits from B and B from A, the second visit to
    // A fails here.
    if (!loaded.insert(id).second) return std::unexpected(BaseInstallError::hierarchy_loop(id));
    auto name = safe_file_name(id);
    if (!name) return std::unexpected(std::move(name.error()));
    std::filesystem::path folder = installer.versions_dir / *name;
    std::filesystem::path file = folder / (id + ".json");
    handler.on_event(event::VersionFileBegin{id, &file});

    platform::File in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.is_open() && errno == ENOENT) {
      // The handler may put the file in place and set retry. The file is then opened just once
      // more, so a handler that keeps asking cannot loop.
      bool retry = false;
      handler.on_event(event::VersionFileMissing{id, &file, &retry});
      if (!retry) return std::unexpected(BaseInstallError::version_not_found(id));
      in = platform::File(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      if (!in.is_open() && errno == ENOENT) return std::unexpected(BaseInstallError::version_not_found(id));
    }
    if (!in.is_open())
      return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(errno), file.string()));

    auto source = halvenrod::json::fd_source(in.native_handle());
    auto metadata = deserialize_version_metadata(*source);
    in.close();
    if (!metadata) return std::unexpected(BaseInstallError::context_error(std::move(metadata.error()), file.string()));
    handler.on_event(event::VersionFileDone{id, &file});

    // Copied out before metadata is moved into the entry below.
    next = metadata->inheritsFrom;
    hierarchy.push_back(HierarchyEntry{std::move(id), std::move(folder), std::move(*metadata)});
  }
  handler.on_event(event::HierarchyDone{&hierarchy});
  return hierarchy;
}

}  // namespace tessellark
