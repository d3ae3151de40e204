#pragma once
// One file brought from an HTTPS origin into a managed folder, resumable across runs.
//
// A folder keeps one pending slot: the bytes received so far ("part"), the receipt that
// says which file and which strong entity tag they belong to, and a scratch copy used while
// a resume is prepared. A later call continues the part with Range/If-Range only when the
// server proves, by the same strong tag and an exact Content-Range, that it still serves the
// same bytes. The body is hashed while it streams; the part reaches its destination by a
// rename only after its size and digest match, so a half or wrong file never lands there.
// Pack files (SHA-256) and launcher releases use the same routine with their own slot.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/digest.hpp"
#include "common/http/client.hpp"
#include "common/http/headers.hpp"
#include "common/json/error.hpp"
#include "common/url/url.hpp"
#include "core/errors/core_error.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadRangeMessage = "Сервер вернул неверный диапазон или размер файла";
inline constexpr std::string_view kDownloadCutMessage = "Загрузка файла прервана. Повтори попытку.";
inline constexpr std::string_view kDownloadMismatchMessage = "Хеш или размер загруженного файла неверен";
inline constexpr std::string_view kSavedPartUnreadableMessage = "Не удалось прочитать сохранённую часть загрузки";

// A receipt longer than this is not ours: nothing to resume.
inline constexpr std::size_t kMaxReceiptBytes = 1024;

// The three files of a pending slot, relative to the folder.
struct PendingSlot {
  std::string part;
  std::string receipt;
  std::string next;
};

// What the downloaded bytes must be.
struct ExpectedContent {
  std::uint64_t size = 0;
  crypto::DigestAlgorithm algorithm = crypto::DigestAlgorithm::Sha256;
  std::string digest_hex;  // lower-case hex
};

// The sentences a failed download ends with; a caller with its own words for the player
// (the launcher's own release) replaces them.
struct DownloadWording {
  std::string_view refused = kBadRangeMessage;  // a head that does not announce the expected file
  std::string_view cut = kDownloadCutMessage;   // the body ended before the expected size
  std::string_view mismatch = kDownloadMismatchMessage;  // the whole body has another digest
  std::string_view overrun = kDownloadMismatchMessage;   // more bytes than the expected size
};

struct DownloadSource {
  url::Url url;
  ExpectedContent expected;
  // Replaces the client's overall limit for each request, body included.
  std::optional<std::chrono::milliseconds> timeout{};
  DownloadWording wording{};
  // Whether the finished part is flushed before it becomes the destination. Only a caller that
  // flushes the destination itself before relying on it, and checks it before any use until
  // then, turns this off.
  bool flush = true;
  // When set, a body below `kWholeBodyLimit` is held in memory and never written to the part
  // unless it does not come whole: once its digest matches it goes here, and the caller writes
  // the destination itself. Only for a caller that, as with `flush` off, checks the destination
  // before any use until it has flushed it.
  std::function<CoreResult<void>(std::string body)> take_whole{};
  // Called once the body is about to be read, its part and receipt (if any) on disk.
  std::function<void()> receiving{};
};

// The bodies `take_whole` may receive are smaller than this.
inline constexpr std::uint64_t kWholeBodyLimit = 2 * 1024 * 1024;

// The receipt beside a part. Its JSON keys are "sha256", "url_hash", "etag"; the first holds
// the expected digest text whatever the algorithm.
struct ResumeReceipt {
  std::string digest;
  std::string url_hash;
  std::string etag;  // quotes included
};

struct ResumeState {
  std::uint64_t offset = 0;  // length of the part: above 0, below the file's size
  ResumeReceipt receipt;
};

// Object (exactly the three string keys, any order) or an array of the three strings.
json::Result<ResumeReceipt> read_resume_receipt(std::string_view bytes);
std::string write_resume_receipt(const ResumeReceipt& receipt);

// Lower-case hex SHA-256 of the URL's standard text.
std::string hash_download_url(const url::Url& url);

// A strong tag: 2..256 bytes, quoted, inner bytes '!' or '#'..'~'.
bool is_valid_etag(std::string_view tag);

// False when a declared Content-Length differs from `expected_length` or the first
// Content-Encoding is not "identity" (any case).
bool check_identity_encoding(const http::Headers& headers, std::uint64_t expected_length);

// The identity check for total - offset, the same strong tag, and exactly
// "bytes <offset>-<total - 1>/<total>".
bool check_resume_response(const http::Headers& headers, std::uint64_t offset, std::uint64_t total,
                           std::string_view stored_tag);

// Whether the file at `relative` exists as a regular file of exactly the expected size and
// digest. A missing file or a folder is false; a link on the way is the link error.
CoreResult<bool> file_matches(InstallFolder& folder, std::string_view relative, const ExpectedContent& expected);

// The part and receipt when they belong to `source` and can be continued. Changes nothing.
CoreResult<std::optional<ResumeState>> load_resume_state(InstallFolder& folder, const PendingSlot& slot,
                                                         const DownloadSource& source);

// Removes the receipt, the scratch copy and the part, in that order, each when present.
CoreResult<void> discard_pending_download(InstallFolder& folder, const PendingSlot& slot);

// Moves the part to `destination` (parents created, an existing file replaced), then removes
// the receipt and the scratch copy.
CoreResult<void> promote_pending_download(InstallFolder& folder, const PendingSlot& slot,
                                          std::string_view destination);

// Bytes of the file present so far, and its size. Called once at the start of the body, at
// most every 150 ms while it streams, when its last byte arrives, and once after the final check.
using DownloadProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

// Brings the file into `destination`. A finished part left by an earlier run is promoted
// without a request. At most two requests: a resumed one, and one from the start when the
// server refuses the range or the resumed bytes do not match.
CoreResult<void> download_resumable(InstallFolder& folder, const http::Client& client, const PendingSlot& slot,
                                    const DownloadSource& source, std::string_view destination,
                                    const DownloadProgress& progress);

}  // namespace halvenrod::core
