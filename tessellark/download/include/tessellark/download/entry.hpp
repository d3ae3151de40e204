#pragma once
// The download engine's vocabulary: what one file to fetch is, how files are gathered into
// a batch, what the engine hands back for each of them, and how it reports progress.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/http/error.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "tessellark/records/hex_bytes.hpp"

namespace tessellark {

// The identity of an entry, carried unchanged into its result.
struct EntryCore {
  std::string url;
  std::filesystem::path file;
  friend bool operator==(const EntryCore&, const EntryCore&) = default;
};

struct Entry {
  EntryCore core;
  std::optional<std::uint32_t> expected_size{};
  std::optional<HexBytes> expected_sha1{};
  // A body longer than this is cut off as the wrong size (for small side files of unknown
  // exact length).
  std::optional<std::uint32_t> size_limit{};
  // A cached copy of its URL: carries a ".cache" sidecar and may be served from it.
  // Only cached_entry_for_url sets it.
  bool use_cache = false;
  // A successful result hands out the file open for reading at offset 0.
  bool keep_open = false;
  // Restarts allowed for a body that breaks off.
  std::uint8_t retries = 2;
};

struct DownloadBatch {
  std::vector<Entry> entries;
};

struct EntrySuccessInner {
  std::uint32_t size = 0;
  HexBytes sha1{};
  // Present exactly when the entry had keep_open; closed when the result is dropped.
  std::optional<halvenrod::platform::File> handle{};
};

struct EntrySuccess {
  EntryCore core;
  EntrySuccessInner inner;
};

// The underlying failure of an Internal error: a file-system error or an HTTP client error,
// kept as it was returned.
using InternalError = std::variant<halvenrod::platform::Error, halvenrod::http::Error>;

std::string to_string(const InternalError& error);

class EntryErrorKind {
 public:
  enum class Tag : std::uint8_t { CacheUnavailable, InvalidSize, InvalidSha1, InvalidStatus, Internal };

  static EntryErrorKind cache_unavailable() { return EntryErrorKind(Tag::CacheUnavailable); }
  static EntryErrorKind invalid_size() { return EntryErrorKind(Tag::InvalidSize); }
  static EntryErrorKind invalid_sha1() { return EntryErrorKind(Tag::InvalidSha1); }
  static EntryErrorKind invalid_status(std::uint16_t status) {
    EntryErrorKind k(Tag::InvalidStatus);
    k.status_ = status;
    return k;
  }
  static EntryErrorKind internal(InternalError error) {
    EntryErrorKind k(Tag::Internal);
    k.internal_ = std::move(error);
    return k;
  }
  // The two conversions that build an Internal kind.
  static EntryErrorKind from(halvenrod::platform::Error error) { return internal(std::move(error)); }
  static EntryErrorKind from(halvenrod::http::Error error) { return internal(std::move(error)); }

  Tag tag() const { return tag_; }
  bool is(Tag t) const { return tag_ == t; }
  // The HTTP status of InvalidStatus; 0 for the other kinds.
  std::uint16_t status() const { return status_; }
  // The carried error of Internal; null for the other kinds.
  const InternalError* internal_error() const { return internal_ ? &*internal_ : nullptr; }

 private:
  explicit EntryErrorKind(Tag tag) : tag_(tag) {}
  Tag tag_;
  std::uint16_t status_ = 0;
  std::optional<InternalError> internal_{};
};

struct EntryError {
  EntryCore core;
  EntryErrorKind kind;
};

// An entry's outcome: success, or the error with the entry's identity.
using EntryResult = std::expected<EntrySuccess, EntryError>;

struct DownloadBatchResult {
  std::vector<EntryResult> results;  // one per entry, at the entry's index
  std::vector<std::size_t> failed;   // indexes of the errors, ascending
};

// Progress reports of a download. Called only on the thread that runs the download.
class DownloadHandler {
 public:
  virtual ~DownloadHandler() = default;
  virtual void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                        std::uint32_t total_size) = 0;
};

// Ignores every report.
class EmptyHandler final : public DownloadHandler {
 public:
  void progress(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
};

// Passes every report on unchanged.
class ForwardingHandler final : public DownloadHandler {
 public:
  explicit ForwardingHandler(DownloadHandler& target) : target_(&target) {}
  void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                std::uint32_t total_size) override {
    target_->progress(count, total_count, size, total_size);
  }

 private:
  DownloadHandler* target_;
};

Entry new_entry(std::string url, std::filesystem::path file);
// Appends a new entry; the reference is valid until the batch changes again.
Entry& push_entry(DownloadBatch& batch, std::string url, std::filesystem::path file);

// The library's URL cache folder: "tessellark-cache" in the user's cache folder.
// An error when the user has no cache folder.
halvenrod::platform::Result<std::filesystem::path> url_cache_dir();
// The cache entry of a URL: its file is named by the SHA-1 of the URL's exact bytes.
Entry cached_entry_for_url(std::string url);
Entry& push_cached_entry(DownloadBatch& batch, std::string_view url);

DownloadBatchResult entry_error_to_batch(EntryError error);

// Diagnostic forms, for internal consistency messages only.
std::string to_string(const EntryCore& core);
std::string to_string(const EntryErrorKind& kind);
std::string to_string(const EntrySuccessInner& inner);
std::string to_string(const EntrySuccess& success);
std::string to_string(const EntryError& error);

}  // namespace tessellark
