#include "core/resumable_download/resumable_download.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "common/json/record.hpp"
#include "common/json/writer.hpp"
#include "core/config/record_fields.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "platform/crash_point.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

constexpr std::size_t kHashReadSize = 131072;
// The saved prefix is copied through one small buffer; it only runs once per resume.
constexpr std::size_t kCopyBufferSize = 8192;
constexpr std::chrono::milliseconds kProgressInterval{150};
// Body bytes are written in blocks of this size rather than per network chunk: fewer system
// calls, still a fixed amount of memory whatever the file size.
constexpr std::size_t kWriteBlock = 262144;

constexpr auto kReceiptTable = json::table<ResumeReceipt>(
    "ResumeReceipt", {.unknown = json::UnknownKeys::Deny},
    json::field<&ResumeReceipt::digest>("sha256"),
    json::field<&ResumeReceipt::url_hash>("url_hash"),
    json::field<&ResumeReceipt::etag>("etag"));

// A failure at the entry `rel` of the slot or the destination, which the error names (or the
// folder on its way that the platform names).
CoreError folder_error(const platform::Error& e, std::string_view rel) {
  if (e.is(platform::ErrorKind::Link)) return CoreError::invalid(kLinkInFolderMessage);
  return io_error(e).at(rel);
}

bool is_absent(const platform::Error& e) {
  return e.is(platform::ErrorKind::NotFound) || e.is(platform::ErrorKind::NotADirectory);
}

// What sits at `rel`: nothing, or its metadata. A link on the way is an error.
CoreResult<std::optional<platform::EntryInfo>> entry_at(InstallFolder& folder, std::string_view rel) {
  return inspect_in_folder(folder, rel);
}

CoreResult<void> remove_if_present(InstallFolder& folder, std::string_view rel) {
  auto entry = entry_at(folder, rel);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry) return {};
  if (auto ok = folder.dir().remove_file(rel); !ok && !is_absent(ok.error())) {
    return std::unexpected(folder_error(ok.error(), rel));
  }
  return {};
}

std::string parent_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

CoreResult<void> create_parents(InstallFolder& folder, std::string_view rel) {
  const std::string parent = parent_of(rel);
  if (parent.empty()) return {};
  // The folders on the way are created and opened without following a link.
  if (auto ok = folder.dir().create_dirs(parent); !ok) return std::unexpected(folder_error(ok.error(), parent));
  return {};
}

// Creates a new file for writing (and reading, for the scratch copy); the caller removed what
// sat at the name. Never an existing file: a hard link left there would send the bytes into a
// file elsewhere. The folder handle opens no link on the way nor at the file itself.
CoreResult<platform::File> create_managed_file(InstallFolder& folder, std::string_view rel) {
  if (auto ok = create_parents(folder, rel); !ok) return std::unexpected(std::move(ok.error()));
  platform::OpenOptions options = platform::OpenOptions::create_new_file();
  options.read = true;
  auto file = folder.dir().open_file(rel, options);
  if (!file) return std::unexpected(folder_error(file.error(), rel));
  return std::move(*file);
}

CoreResult<std::optional<platform::File>> open_existing_file(InstallFolder& folder, std::string_view rel) {
  auto file = folder.dir().open_file(rel, platform::OpenOptions::read_only());
  if (!file) {
    if (is_absent(file.error())) return std::optional<platform::File>();
    return std::unexpected(folder_error(file.error(), rel));
  }
  return std::optional<platform::File>(std::move(*file));
}

bool is_valid_header_text(std::string_view v) {
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) { return http::iequals(a, b); }

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The response's strong tag, when it has a usable one.
std::optional<std::string> strong_etag(const http::Headers& headers) {
  auto tag = headers.get("ETag");
  if (!tag || tag->empty() || !is_valid_header_text(*tag) || !is_valid_etag(*tag)) return std::nullopt;
  return std::string(*tag);
}

// Copies `limit` bytes of `source` into `destination`, feeding the hasher. False when the
// source ended early.
CoreResult<bool> copy_prefix(const PendingSlot& slot, platform::File& source, platform::File& destination,
                             std::uint64_t limit, crypto::Hasher& hasher) {
  std::array<std::byte, kCopyBufferSize> buffer{};
  std::uint64_t copied = 0;
  while (copied < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
    auto got = source.read(std::span(buffer.data(), want));
    if (!got) return std::unexpected(io_error(got.error()).at(slot.part));
    if (*got == 0) return false;
    const std::span<const std::byte> block(buffer.data(), *got);
    if (auto ok = destination.write_all(block); !ok) return std::unexpected(io_error(ok.error()).at(slot.next));
    hasher.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    copied += *got;
  }
  if (auto ok = destination.sync(); !ok) return std::unexpected(io_error(ok.error()).at(slot.next));
  return true;
}

// Moves the part to its destination; `leftovers` also removes the receipt and the scratch
// copy, which a download from the start that wrote no receipt knows to be gone already.
CoreResult<void> move_part_into_place(InstallFolder& folder, const PendingSlot& slot, std::string_view destination,
                                      bool leftovers) {
  if (auto ok = create_parents(folder, destination); !ok) return ok;
  if (auto ok = resolve_in_folder(folder, slot.part); !ok) return ok;
  // A rename is named by the entry it makes.
  if (auto ok = folder.dir().rename(slot.part, destination); !ok) {
    return std::unexpected(folder_error(ok.error(), destination));
  }
  if (!leftovers) return {};
  if (auto ok = remove_if_present(folder, slot.receipt); !ok) return ok;
  return remove_if_present(folder, slot.next);
}

enum class Outcome { Done, RetryFromStart };

// One request and what became of it.
class Attempt {
 public:
  Attempt(InstallFolder& folder, const http::Client& client, const PendingSlot& slot, const DownloadSource& source,
          std::string_view destination, const DownloadProgress& progress, const std::optional<ResumeState>& resume,
          bool slot_empty)
      : folder_(folder), client_(client), slot_(slot), source_(source), destination_(destination),
        progress_(progress), resume_(resume), slot_empty_(slot_empty), hasher_(source.expected.algorithm) {}

  CoreResult<Outcome> run() {
    http::Request request;
    request.url = source_.url.href();
    request.headers.set("Accept-Encoding", "identity");
    request.timeout = source_.timeout;
    if (resume_) {
      request.headers.set("Range", "bytes=" + std::to_string(resume_->offset) + "-");
      request.headers.set("If-Range", resume_->receipt.etag);
    }
    request.on_head = [this](const http::ResponseHead& head) { return on_head(head); };
    request.on_body = [this](std::string_view chunk) { return on_body(chunk); };

    auto response = client_.perform(request);
    if (response && arrived_whole_in_memory()) return hand_over_whole();
    // Whatever arrived is on disk before the part is judged or kept for a resume.
    if (auto ok = flush_pending(); !ok && !write_error_) write_error_ = std::move(ok.error());
    part_.close();

    if (verdict_ == Verdict::None) {
      if (!response) return std::unexpected(CoreError::network(response.error().message));
      // A complete answer whose head never reached us (an empty body): judge it now.
      (void)on_head(http::ResponseHead{response->status, response->headers, response->effective_url});
      if (auto ok = flush_pending(); !ok && !write_error_) write_error_ = std::move(ok.error());
      part_.close();
    }
    switch (verdict_) {
      case Verdict::Restart:
        if (auto ok = discard_pending_download(folder_, slot_); !ok) return std::unexpected(std::move(ok.error()));
        return Outcome::RetryFromStart;
      case Verdict::Refused:
        return std::unexpected(CoreError::invalid(source_.wording.refused));
      case Verdict::Status:
        return std::unexpected(CoreError::network("HTTP status " + std::to_string(status_), status_));
      case Verdict::None:
      case Verdict::Receiving:
        break;
    }

    if (setup_error_) return keep_or_discard(std::move(*setup_error_));
    if (failed_check_) return failed_check();
    if (write_error_) return keep_or_discard(std::move(*write_error_));
    if (!response) return keep_or_discard(CoreError::network(response.error().message));
    if (written_ < source_.expected.size) return keep_or_discard(CoreError::invalid(source_.wording.cut));
    return commit();
  }

 private:
  enum class Verdict { None, Receiving, Restart, Refused, Status };

  bool on_head(const http::ResponseHead& head) {
    status_ = static_cast<std::uint16_t>(head.status);
    const std::uint64_t size = source_.expected.size;
    if (head.status == 206 && resume_) {
      if (!check_resume_response(head.headers, resume_->offset, size, resume_->receipt.etag)) {
        verdict_ = Verdict::Restart;
        return false;
      }
      resuming_ = true;
    } else if (head.status == 200) {
      if (!check_identity_encoding(head.headers, size) || head.headers.contains("Content-Range")) {
        verdict_ = Verdict::Refused;
        return false;
      }
    } else if (head.status == 416 && resume_) {
      verdict_ = Verdict::Restart;
      return false;
    } else if (head.status >= 400 && head.status <= 599) {
      verdict_ = Verdict::Status;
      return false;
    } else {
      verdict_ = Verdict::Refused;
      return false;
    }
    verdict_ = Verdict::Receiving;
    etag_ = strong_etag(head.headers);
    if (auto ok = prepare_part(); !ok) {
      setup_error_ = std::move(ok.error());
      return false;
    }
    if (failed_check_) return false;  // while copying the saved prefix
    if (source_.receiving) source_.receiving();
    last_progress_ = std::chrono::steady_clock::now();
    progress_(written_, size);
    return true;
  }

  CoreResult<void> prepare_part() {
    if (!resuming_) {
      if (!slot_empty_) {
        if (auto ok = discard_pending_download(folder_, slot_); !ok) return ok;
      }
      written_ = 0;
      // A body the caller takes whole from memory needs no part, nor the flush of a receipt:
      // both are made only when it does not come so (cut short, say). Any other part is made
      // now, with its receipt on the disk before a byte of the body is read. The room is
      // reserved once, so the chunks are appended without the copies of a growing string and a
      // body handed over holds no spare capacity.
      if (source_.take_whole && source_.expected.size < kWholeBodyLimit) {
        pending_.reserve(static_cast<std::size_t>(source_.expected.size));
        part_due_ = true;
        return {};
      }
      pending_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(source_.expected.size, kWriteBlock + kWriteBlock / 4)));
      return create_part();
    }

    if (auto ok = remove_if_present(folder_, slot_.next); !ok) return ok;
    auto saved = open_existing_file(folder_, slot_.part);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (!*saved) return std::unexpected(CoreError::invalid(kBadRangeMessage));
    auto next = create_managed_file(folder_, slot_.next);
    if (!next) return std::unexpected(std::move(next.error()));
    auto copied = copy_prefix(slot_, **saved, *next, resume_->offset, hasher_);
    if (!copied) return std::unexpected(std::move(copied.error()));
    if (!*copied) {
      failed_check_ = true;
      return {};
    }
    if (auto ok = resolve_in_folder(folder_, slot_.part); !ok) return ok;
    if (auto ok = folder_.dir().rename(slot_.next, slot_.part); !ok) {
      return std::unexpected(folder_error(ok.error(), slot_.part));
    }
    part_ = std::move(*next);
    written_ = resume_->offset;
    return {};
  }

  bool on_body(std::string_view chunk) {
    written_ += chunk.size();
    if (written_ > source_.expected.size) {
      failed_check_ = true;
      overrun_ = true;
      return false;
    }
    // Hashed and written on this thread while the bytes are still in the processor's cache:
    // handed to other threads, they were read again from memory, and under load each handover
    // waited for a turn on a processor.
    hasher_.update(chunk);
    pending_.append(chunk);
    // A body held for the taker is written only if it turns out not to come whole.
    if (pending_.size() >= kWriteBlock && !part_due_) {
      if (auto ok = flush_pending(); !ok) {
        write_error_ = std::move(ok.error());
        return false;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // The last byte is always reported, also when the file then fails its check.
    if (now - last_progress_ >= kProgressInterval || written_ == source_.expected.size) {
      last_progress_ = now;
      progress_(written_, source_.expected.size);
    }
    return true;
  }

  // A fresh part, with the receipt beside it when the part will hold less than the whole file.
  CoreResult<void> create_part() {
    part_due_ = false;
    auto part = create_managed_file(folder_, slot_.part);
    if (!part) return std::unexpected(std::move(part.error()));
    part_ = std::move(*part);
    if (etag_ && written_ < source_.expected.size) {
      // Written whole, flushed and closed before any byte goes into the part: whatever of the
      // part a power cut keeps, the proof it is continued by is kept with it.
      auto receipt = create_managed_file(folder_, slot_.receipt);
      if (!receipt) return std::unexpected(std::move(receipt.error()));
      const ResumeReceipt r{source_.expected.digest_hex, hash_download_url(source_.url), *etag_};
      if (auto ok = receipt->write_all(write_resume_receipt(r)); !ok) {
        return std::unexpected(io_error(ok.error()).at(slot_.receipt));
      }
      if (auto ok = receipt->sync(); !ok) return std::unexpected(io_error(ok.error()).at(slot_.receipt));
      receipt->close();
      receipt_written_ = true;
      platform::crash_point("after-receipt");
    }
    return {};
  }

  // The bytes still held, written after the blocks before them.
  CoreResult<void> flush_pending() {
    if (part_due_) {
      if (auto ok = create_part(); !ok) {
        pending_.clear();
        return ok;
      }
    }
    if (pending_.empty() || !part_.is_open()) return {};
    auto ok = part_.write_all(pending_);
    pending_.clear();
    if (!ok) return std::unexpected(io_error(ok.error()).at(slot_.part));
    platform::crash_point("download-block");
    return {};
  }

  CoreResult<Outcome> commit() {
    if (source_.flush) {
      auto reopened = folder_.dir().open_file(slot_.part, platform::OpenOptions::read_write());
      if (!reopened) return keep_or_discard(folder_error(reopened.error(), slot_.part));
      if (auto ok = reopened->sync(); !ok) return keep_or_discard(io_error(ok.error()).at(slot_.part));
      reopened->close();
    }
    if (hasher_.finish().hex() != source_.expected.digest_hex) return failed_check();
    progress_(written_, source_.expected.size);
    if (auto ok = move_part_into_place(folder_, slot_, destination_, resuming_ || receipt_written_); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return Outcome::Done;
  }

  // A fresh body complete in memory, with no part on disk yet, for a caller that takes it so.
  bool arrived_whole_in_memory() const {
    return source_.take_whole && verdict_ == Verdict::Receiving && !resuming_ && part_due_ &&
           !setup_error_ && !failed_check_ && !write_error_ && written_ == source_.expected.size;
  }

  CoreResult<Outcome> hand_over_whole() {
    if (hasher_.finish().hex() != source_.expected.digest_hex) return failed_check();
    progress_(written_, source_.expected.size);
    if (auto ok = source_.take_whole(std::move(pending_)); !ok) return std::unexpected(std::move(ok.error()));
    return Outcome::Done;
  }

  CoreResult<Outcome> failed_check() {
    if (auto ok = discard_pending_download(folder_, slot_); !ok) return std::unexpected(std::move(ok.error()));
    if (resuming_) return Outcome::RetryFromStart;
    return std::unexpected(CoreError::invalid(overrun_ ? source_.wording.overrun : source_.wording.mismatch));
  }

  // A part with a strong tag stays for a later resume; without one it can never be continued.
  CoreResult<Outcome> keep_or_discard(CoreError error) {
    part_.close();
    if (!etag_) {
      if (auto ok = discard_pending_download(folder_, slot_); !ok) return std::unexpected(std::move(ok.error()));
    }
    return std::unexpected(std::move(error));
  }

  InstallFolder& folder_;
  const http::Client& client_;
  const PendingSlot& slot_;
  const DownloadSource& source_;
  std::string_view destination_;
  const DownloadProgress& progress_;
  const std::optional<ResumeState>& resume_;
  const bool slot_empty_;  // nothing of the slot on disk when the attempt began

  crypto::Hasher hasher_;
  Verdict verdict_ = Verdict::None;
  std::uint16_t status_ = 0;
  bool resuming_ = false;
  bool failed_check_ = false;
  bool overrun_ = false;
  std::optional<std::string> etag_;
  std::optional<CoreError> setup_error_;
  std::optional<CoreError> write_error_;
  platform::File part_;
  bool part_due_ = false;  // created with the first bytes written
  bool receipt_written_ = false;
  std::uint64_t written_ = 0;
  std::string pending_;  // received and hashed, not written yet
  std::chrono::steady_clock::time_point last_progress_{};
};

}  // namespace

json::Result<ResumeReceipt> read_resume_receipt(std::string_view bytes) {
  return json::read_document(bytes, kReceiptTable);
}

std::string write_resume_receipt(const ResumeReceipt& receipt) { return json::write_document(kReceiptTable, receipt); }

std::string hash_download_url(const url::Url& url) { return sha256_hex(url.href()); }

bool is_valid_etag(std::string_view tag) {
  if (tag.size() < 2 || tag.size() > 256 || tag.front() != '"' || tag.back() != '"') return false;
  for (char c : tag.substr(1, tag.size() - 2)) {
    const auto u = static_cast<unsigned char>(c);
    if (u != 0x21 && (u < 0x23 || u > 0x7e)) return false;
  }
  return true;
}

bool check_identity_encoding(const http::Headers& headers, std::uint64_t expected_length) {
  if (auto length = headers.get("Content-Length")) {
    auto v = parse_decimal(*length);
    if (v && *v != expected_length) return false;
  }
  if (auto encoding = headers.get("Content-Encoding")) {
    std::string_view first = *encoding;
    first = first.substr(0, first.find(','));
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
    if (!ascii_iequals(first, "identity")) return false;
  }
  return true;
}

bool check_resume_response(const http::Headers& headers, std::uint64_t offset, std::uint64_t total,
                           std::string_view stored_tag) {
  if (offset >= total || !check_identity_encoding(headers, total - offset)) return false;
  auto tag = headers.get("ETag");
  if (!tag || !is_valid_header_text(*tag) || !is_valid_etag(*tag) || *tag != stored_tag) return false;
  auto range = headers.get("Content-Range");
  return range && *range == "bytes " + std::to_string(offset) + "-" + std::to_string(total - 1) + "/" +
                                std::to_string(total);
}

CoreResult<bool> file_matches(InstallFolder& folder, std::string_view relative, const ExpectedContent& expected) {
  auto entry = entry_at(folder, relative);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry || (*entry)->kind != platform::EntryKind::File) return false;
  auto opened = open_existing_file(folder, relative);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return false;
  platform::File file = std::move(**opened);
  auto size = file.size();
  if (!size) return std::unexpected(io_error(size.error()).at(relative));
  if (*size != expected.size) return false;
  crypto::Hasher hasher(expected.algorithm);
  std::vector<std::byte> buffer(kHashReadSize);
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(io_error(got.error()).at(relative));
    if (*got == 0) break;
    hasher.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
  }
  return hasher.finish().hex() == expected.digest_hex;
}

CoreResult<std::optional<ResumeState>> load_resume_state(InstallFolder& folder, const PendingSlot& slot,
                                                         const DownloadSource& source) {
  auto part = open_existing_file(folder, slot.part);
  if (!part) return std::unexpected(std::move(part.error()));
  auto receipt_file = open_existing_file(folder, slot.receipt);
  if (!receipt_file) return std::unexpected(std::move(receipt_file.error()));
  if (!*part || !*receipt_file) return std::optional<ResumeState>();

  auto part_info = folder.dir().stat(slot.part);
  if (!part_info) return std::unexpected(folder_error(part_info.error(), slot.part));
  if (part_info->kind != platform::EntryKind::File) return std::optional<ResumeState>();
  auto length = (*part)->size();
  if (!length) return std::unexpected(io_error(length.error()).at(slot.part));
  if (*length == 0 || *length >= source.expected.size) return std::optional<ResumeState>();

  auto receipt_info = folder.dir().stat(slot.receipt);
  if (!receipt_info) return std::unexpected(folder_error(receipt_info.error(), slot.receipt));
  if (receipt_info->kind != platform::EntryKind::File) return std::optional<ResumeState>();
  std::string bytes(kMaxReceiptBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto got = (*receipt_file)->read(std::as_writable_bytes(std::span(bytes.data() + filled, bytes.size() - filled)));
    if (!got) return std::unexpected(io_error(got.error()).at(slot.receipt));
    if (*got == 0) break;
    filled += *got;
  }
  if (filled > kMaxReceiptBytes) return std::optional<ResumeState>();
  bytes.resize(filled);
  auto receipt = read_resume_receipt(bytes);
  if (!receipt) return std::optional<ResumeState>();
  if (receipt->digest != source.expected.digest_hex || receipt->url_hash != hash_download_url(source.url) ||
      !is_valid_etag(receipt->etag)) {
    return std::optional<ResumeState>();
  }
  return std::optional<ResumeState>(ResumeState{*length, std::move(*receipt)});
}

CoreResult<void> discard_pending_download(InstallFolder& folder, const PendingSlot& slot) {
  for (const std::string* rel : {&slot.receipt, &slot.next, &slot.part}) {
    if (auto ok = remove_if_present(folder, *rel); !ok) return ok;
  }
  return {};
}

CoreResult<void> promote_pending_download(InstallFolder& folder, const PendingSlot& slot,
                                          std::string_view destination) {
  return move_part_into_place(folder, slot, destination, true);
}

CoreResult<void> download_resumable(InstallFolder& folder, const http::Client& client, const PendingSlot& slot,
                                    const DownloadSource& source, std::string_view destination,
                                    const DownloadProgress& progress) {
  // Without the slot's folder there is nothing to promote, resume or clear: the usual case for
  // a pack's small files, answered by one look.
  const std::string slot_folder = parent_of(slot.part);
  bool slot_empty = false;
  if (!slot_folder.empty() && parent_of(slot.receipt) == slot_folder && parent_of(slot.next) == slot_folder) {
    auto found = entry_at(folder, slot_folder);
    if (!found) return std::unexpected(std::move(found.error()));
    slot_empty = !*found;
  }
  std::optional<std::optional<platform::EntryInfo>> part;
  if (!slot_empty) {
    auto looked = entry_at(folder, slot.part);
    if (!looked) return std::unexpected(std::move(looked.error()));
    part = std::move(*looked);
  }
  std::optional<ResumeState> resume;
  if (part && *part) {
    auto finished = file_matches(folder, slot.part, source.expected);
    if (!finished) return std::unexpected(std::move(finished.error()));
    if (*finished) return promote_pending_download(folder, slot, destination);
    auto loaded = load_resume_state(folder, slot, source);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    resume = std::move(*loaded);
  }
  for (;;) {
    const bool resumed = resume.has_value();
    auto outcome = Attempt(folder, client, slot, source, destination, progress, resume, slot_empty).run();
    slot_empty = false;
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == Outcome::Done) return {};
    // Only a resumed request may fall back, and only once, to a download from the start.
    if (!resumed) return std::unexpected(CoreError::invalid(source.wording.mismatch));
    resume.reset();
  }
}

}  // namespace halvenrod::core
