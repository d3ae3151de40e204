/*
 * Brings a release's executable through a file in the launcher folder into memory, and answers its
 * bytes once they match the release. Scheme and source are judged first, so a refused address
 * costs no client, folder or request. The transfer then fills the finished file from a fixed slot,
 * the file is read back and deleted, and the bytes in memory get the last check.
 */
#include "core/update_download/update_download.hpp"

#include "core/config/config_checks.hpp"
#include "core/errors/platform_error.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/update_transaction/transaction.hpp"
#include "core/launcher_update/update_files.hpp"
#include "core/paths/install_folder.hpp"
#include "core/resumable_download/resumable_download.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// The same rules verification applied; they are checked again because this is where the
// address is actually used.
bool trusted_source(const Release& release, const UpdaterTrust& trust) {
  // The expected path is worked out from the release itself, so an address on the right origin but
  // naming another file fails. A size equal to kReleaseMaxSize passes.
  return release.url.same_origin(trust.metadata_url) && release.url.pathname() == release_executable_path(release) &&
         !release.url.query() && release.size <= kReleaseMaxSize;
}

// The same names serve every call, which is how a later attempt finds the part an earlier one
// left.
const PendingSlot& release_slot() {
  static const PendingSlot slot{std::string(kReleaseDownloadPart), std::string(kReleaseDownloadReceipt),
                                std::string(kReleaseDownloadNext)};
  return slot;
}

}  // namespace

CoreResult<std::string> download_launcher_update(const Release& release, const UpdaterTrust& trust,
                                                 const std::filesystem::path& launcher_folder,
                                                 const ReleaseProgress& progress) {
  if (auto https = require_https(release.url); !https) return std::unexpected(std::move(https.error()));
  if (!trusted_source(release, trust)) return std::unexpected(CoreError::invalid(kUntrustedReleaseSourceMessage));
  auto client = build_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto folder = open_install_folder(launcher_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));

  DownloadSource source{
      .url = release.url,
      .expected = {.size = release.size, .algorithm = crypto::DigestAlgorithm::Sha256, .digest_hex = release.sha256},
      .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kReleaseDownloadTimeout),
      .wording = {.refused = kReleaseSizeMismatchMessage,
                  .cut = kReleaseDamagedMessage,
                  .mismatch = kReleaseDamagedMessage,
                  .overrun = kReleaseTooLargeMessage},
  };
  // The page hears of bytes, not of a request being sent.
  DownloadProgress forward = [&progress](std::uint64_t written, std::uint64_t total) {
    // Calling an empty std::function throws, so a caller that passed no callback is caught here.
    if (progress && written > 0) progress(written, total);
  };
  if (auto done = download_resumable(*folder, *client, release_slot(), source, kReleaseDownloadFile, forward); !done) {
    return std::unexpected(std::move(done.error()));
  }
  auto bytes = read_file_in_folder(*folder, kReleaseDownloadFile);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Deleted before the checks below, so a refused file does not stay on disk either.
  if (auto removed = folder->dir().remove_file(kReleaseDownloadFile); !removed) {
    return std::unexpected(io_error(removed.error()));
  }
  if (!*bytes) return std::unexpected(CoreError::invalid(kReleaseDamagedMessage));
  // A matching digest does not make the file a Linux program; this check also reads its header.
  if (auto checked = check_update_file(release, **bytes); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(**bytes);
}

}  // namespace halvenrod::core
