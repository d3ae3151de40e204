/*
 * Builds entries and batches, and turns their outcomes into text. A plain entry names its own
 * target file, while a cached one gets a path derived from its URL. The to_string overloads nest:
 * a success or an error prints its core first, then its details, down to a wrapped platform or
 * HTTP error.
 */
#include "tessellark/download/entry.hpp"

#include <fmt/format.h>

#include "common/crypto/digest.hpp"
#include "platform/known_folders.hpp"

namespace tessellark {
namespace {

// Doubled braces print as single ones, and {:?} quotes and escapes the message, so a line break
// inside it cannot split the output.
std::string http_error_text(const halvenrod::http::Error& e) {
  return fmt::format("Http {{ kind: {}, message: {:?}, curl_code: {}, response_status: {} }}",
                     halvenrod::http::to_string(e.kind), e.message, e.curl_code, e.response_status);
}

std::string io_error_text(const halvenrod::platform::Error& e) {
  return fmt::format("Io {{ code: {}, message: {:?} }}", e.code, e.message);
}

}  // namespace

// Whatever is not a platform error is taken for an HTTP error; with a third alternative in the
// variant, std::get would throw.
std::string to_string(const InternalError& error) {
  if (const auto* io = std::get_if<halvenrod::platform::Error>(&error)) return io_error_text(*io);
  return http_error_text(std::get<halvenrod::http::Error>(error));
}

Entry new_entry(std::string url, std::filesystem::path file) {
  Entry e;
  e.core.url = std::move(url);
  e.core.file = std::move(file);
  return e;
}

// The reference points into the batch's vector. Fill in the entry before pushing another, because
// growth can move the elements and leave the reference dangling.
Entry& push_entry(DownloadBatch& batch, std::string url, std::filesystem::path file) {
  batch.entries.push_back(new_entry(std::move(url), std::move(file)));
  return batch.entries.back();
}

halvenrod::platform::Result<std::filesystem::path> url_cache_dir() {
  auto base = halvenrod::platform::cache_home();
  if (!base) return std::unexpected(base.error());
  return *base / "tessellark-cache";
}

Entry cached_entry_for_url(std::string url) {
  // Hashed before url is moved away below. The name is 40 hex digits whatever characters the URL
  // holds, and the same URL always leads to the same file.
  std::string name = halvenrod::crypto::sha1_hex(url);
  // No fallback to the shared temporary folder: another local user could plant files
  // there. Without a cache folder the path stays relative and the fetch refuses it.
  auto dir = url_cache_dir();
  std::filesystem::path file = dir ? *dir / name : std::filesystem::path("tessellark-cache") / name;
  Entry e = new_entry(std::move(url), std::move(file));
  e.use_cache = true;
  return e;
}

Entry& push_cached_entry(DownloadBatch& batch, std::string_view url) {
  batch.entries.push_back(cached_entry_for_url(std::string(url)));
  return batch.entries.back();
}

// Shapes a lone failure as a batch of one: failed holds 0, the index of the only result.
DownloadBatchResult entry_error_to_batch(EntryError error) {
  DownloadBatchResult r;
  r.results.emplace_back(std::unexpected(std::move(error)));
  r.failed.push_back(0);
  return r;
}

std::string to_string(const EntryCore& core) {
  return fmt::format("EntryCore {{ url: {:?}, file: {:?} }}", core.url, core.file.string());
}

std::string to_string(const EntryErrorKind& kind) {
  using Tag = EntryErrorKind::Tag;
  switch (kind.tag()) {
    case Tag::CacheUnavailable: return "CacheUnavailable";
    case Tag::InvalidSize: return "InvalidSize";
    case Tag::InvalidSha1: return "InvalidSha1";
    case Tag::InvalidStatus: return fmt::format("InvalidStatus({})", kind.status());
    // The pointer is dereferenced unchecked, which relies on the Internal tag always coming with
    // an error.
    case Tag::Internal: return fmt::format("Internal({})", to_string(*kind.internal_error()));
  }
  return "Internal";
}

// An open handle shows its native number, such as Some(7); without keep_open the field reads None.
std::string to_string(const EntrySuccessInner& inner) {
  return fmt::format("EntrySuccessInner {{ size: {}, sha1: {}, handle: {} }}", inner.size,
                     encode_hex_bytes(inner.sha1),
                     inner.handle ? fmt::format("Some({})", inner.handle->native_handle()) : "None");
}

std::string to_string(const EntrySuccess& success) {
  return fmt::format("EntrySuccess {{ core: {}, inner: {} }}", to_string(success.core),
                     to_string(success.inner));
}

// A 404 for url "u" and file "f" prints as EntryError { core: EntryCore { url: "u", file: "f" },
// kind: InvalidStatus(404) }.
std::string to_string(const EntryError& error) {
  return fmt::format("EntryError {{ core: {}, kind: {} }}", to_string(error.core), to_string(error.kind));
}

}  // namespace tessellark
