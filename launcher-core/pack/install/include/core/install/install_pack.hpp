#pragma once
// The pack install transaction and the plan shown before it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/http/client.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/errors/progress.hpp"
#include "core/install/instance_state.hpp"
#include "core/manifest/manifest.hpp"
#include "core/resumable_download/resumable_download.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kNotInCatalogMessage = "Сборка отсутствует в каталоге";

// The instance's one pending download slot.
const PendingSlot& pack_download_slot();

// Brings one pack file into its cache path, resumably, sending "download" progress. Without
// `flush` the caller flushes the cached copy before a journal relies on it; `take_whole`, when
// set, receives a small body that came whole instead, and the caller writes the cached copy;
// `receiving` is called when the body is about to be read.
CoreResult<void> download_pack_file(InstanceLock& lock, const http::Client& client, EventSink& events,
                                    const PackFile& file, bool flush,
                                    std::function<CoreResult<void>(std::string body)> take_whole = {},
                                    std::function<void()> receiving = {});

// Makes the instance hold exactly the manifest's pack. The caller holds the lock throughout.
CoreResult<RepairSummary> install_pack(InstanceLock& lock, const LauncherConfig& config, const Manifest& manifest,
                                       std::string_view manifest_hash, EventSink& events);

struct InstallPlan {
  std::string release_id;
  std::uint64_t changed_files = 0;
  std::uint64_t download_bytes = 0;
  std::uint64_t required_disk_bytes = 0;
  std::uint64_t free_disk_bytes = 0;
  friend bool operator==(const InstallPlan&, const InstallPlan&) = default;
};

// {"releaseId","changedFiles","downloadBytes","requiredDiskBytes","freeDiskBytes"}, compact.
std::string write_install_plan(const InstallPlan& plan);

// What installing the manifest would cost, from the files as they are; changes nothing.
CoreResult<InstallPlan> plan_install(InstanceLock& lock, const LauncherConfig& config, const Manifest& manifest,
                                     std::string_view manifest_hash);

// The whole question of the page: catalog, the server's manifest, the instance lock, the plan.
// Every failure is the Invalid kind carrying the page's sentence.
CoreResult<InstallPlan> pack_install_plan(const LauncherConfig& config, const std::filesystem::path& data_dir,
                                          std::string_view server_id);

}  // namespace halvenrod::core
