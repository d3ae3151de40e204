/*
 * Fetches the published release document, verifies it against the trust record and the highest
 * document accepted so far, and stores it as the new highest before returning it. A failure at any
 * step ends the run, so a refused document never replaces the stored one.
 */
#include "core/launcher_update/update_check.hpp"

#include "core/launcher_update/update_files.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::core {

CoreResult<FetchedRelease> fetch_launcher_release(const UpdaterTrust& trust, const std::filesystem::path& launcher_folder,
                                                  std::string_view running_version, const FetchPolicy& policy,
                                                  const UnixClock& clock) {
  auto client = build_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto text = fetch_capped(*client, trust.metadata_url, policy);
  if (!text) return std::unexpected(std::move(text.error()));
  auto folder = open_install_folder(launcher_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto highest = read_highest_release(*folder);
  if (!highest) return std::unexpected(std::move(highest.error()));
  std::optional<std::string_view> stored;
  if (*highest) stored = **highest;
  // stored is only a view into highest, which has to stay alive and unmoved until this call
  // returns.
  auto release = verify_launcher_release(trust, *text, running_version, stored, clock);
  if (!release) return std::unexpected(std::move(release.error()));
  if (auto written = write_file_atomic(*folder, kHighestReleaseFile, *text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return FetchedRelease{std::move(*release), std::move(*text)};
}

}  // namespace halvenrod::core
