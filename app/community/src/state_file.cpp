#include "state_file.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/crypto/digest.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::community {
namespace {

constexpr std::string_view kForm = "halvenrod-community-state ";
constexpr std::string_view kFormVersion = "2";
constexpr std::string_view kEnd = "end ";

std::string header() { return std::string(kForm) + std::string(kFormVersion) + "\n"; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A form number above ours, written as a community writes one (no leading zero): only a newer
// community can have written it. Any other number is written by none.
bool newer_form(std::string_view form) {
  if (!all_digits(form) || form.starts_with('0')) return false;
  return form.size() > kFormVersion.size() || (form.size() == kFormVersion.size() && form > kFormVersion);
}

// "end " and the 64 lower-case hex digits of a SHA-256, without its newline.
bool end_record(std::string_view line) {
  return line.size() == kEnd.size() + 64 && line.starts_with(kEnd) && all_lower_hex(line.substr(kEnd.size()));
}

}  // namespace

std::string sealed_state(std::string_view records) {
  std::string text = header();
  text += records;
  const std::string digest = crypto::sha256_hex(text);
  text += kEnd;
  text += digest;
  text += '\n';
  return text;
}

std::expected<std::unique_ptr<StateFile>, std::string> StateFile::open(const std::filesystem::path& folder,
                                                                      std::string_view name, std::size_t limit) {
  auto dir = platform::Dir::open(folder);
  if (!dir) return std::unexpected(fmt::format("cannot open {}: {}", folder.string(), dir.error().message));
  std::unique_ptr<StateFile> file(new StateFile(std::move(*dir), std::string(name), limit));
  // The partial file is created exclusively: one left by a killed community would stop every write.
  if (auto removed = file->folder_.remove_file(file->partial_name());
      !removed && !removed.error().is(platform::ErrorKind::NotFound))
    return std::unexpected(fmt::format("cannot remove {}: {}", (folder / file->partial_name()).string(),
                                       removed.error().message));
  return file;
}

std::expected<std::optional<StateFile::Records>, StateFile::ReadFailure> StateFile::read() {
  std::lock_guard lock(writing_);
  const std::string shown = path().string();
  // Read whole or not at all: a failed read taken for the file's end would start the community
  // with part of its sessions, and its first save would write that over the rest.
  auto bytes = folder_.read_file(name_, limit_);
  if (!bytes && bytes.error().is(platform::ErrorKind::NotFound)) {
    on_disk_known_ = true;
    on_disk_.reset();
    return std::nullopt;
  }
  if (!bytes) return std::unexpected(ReadFailure{false, fmt::format("cannot read {}: {}", shown, bytes.error().message)});
  const std::string& text = *bytes;
  const auto damaged = [&](std::string_view cause) {
    return std::unexpected(ReadFailure{true, fmt::format("{} is damaged ({})", shown, cause)});
  };

  Records records;
  if (text.starts_with(kForm)) {
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string::npos) return damaged("it stops within its first line: cut short");
    const std::string_view form = std::string_view(text).substr(kForm.size(), line_end - kForm.size());
    if (form != kFormVersion) {
      if (newer_form(form))
        return std::unexpected(ReadFailure{
            false, fmt::format("{} is of form {}, which this community does not read: a newer one wrote it", shown, form)});
      if (all_digits(form))
        return damaged(fmt::format("its first line names form {}, which no community writes", form));
      return damaged("its first line names no form");
    }
    // The end record is the last line, whole with its newline: a file cut at any line end, or
    // within the last line, lacks it. A file that has one elsewhere was not cut but changed.
    if (!text.ends_with('\n')) return damaged("it stops before its end record: cut short");
    const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
    const std::string_view end_line = std::string_view(text).substr(last, text.size() - 1 - last);
    if (last <= line_end || !end_record(end_line)) {
      for (std::size_t at = line_end + 1; at < last; at = text.find('\n', at) + 1)
        if (end_record(std::string_view(text).substr(at, text.find('\n', at) - at)))
          return damaged("lines follow its end record");
      if (last > line_end && end_line.starts_with(kEnd)) return damaged("its end record is malformed");
      return damaged("it stops before its end record: cut short");
    }
    if (end_line.substr(kEnd.size()) != crypto::sha256_hex(std::string_view(text).substr(0, last)))
      return damaged("its end record does not match what comes before it");
    records.text = text.substr(line_end + 1, last - line_end - 1);
    records.first_line = 2;
  } else {
    // The form before the first line and the end record: nothing can show it whole.
    records.text = text;
  }
  on_disk_known_ = true;
  on_disk_ = std::move(*bytes);
  return records;
}

std::expected<void, std::string> StateFile::replace(std::string_view text) {
  if (auto ok = core::replace_with_new_file(folder_, partial_name(), name_, text, path().string(), 0600); !ok) {
    // An I/O failure's cause holds the system's text already; a refusal's does not.
    const core::CoreError& e = ok.error();
    return std::unexpected(e.detail.ends_with(e.message) ? e.detail : e.detail + ": " + e.message);
  }
  return {};
}

// Called once a new file is in place but its folder's flush failed: the save is refused, yet a
// community started over the folder would find the refused state. What this run last read or
// wrote goes back, so the disk says what was answered.
std::string StateFile::put_back() {
  std::expected<void, std::string> back = std::unexpected(std::string("what it held before is not known"));
  if (on_disk_known_ && on_disk_) {
    back = replace(*on_disk_);
  } else if (on_disk_known_) {
    if (auto removed = folder_.remove_file(name_); removed)
      back = {};
    else
      back = std::unexpected(fmt::format("removing {}: {}", path().string(), removed.error().message));
  }
  if (!back) {
    // Nothing is known of the file now: the next save writes, whatever its generation.
    written_.reset();
    on_disk_known_ = false;
    return "; putting the state before it back failed too: " + back.error();
  }
  if (auto flushed = folder_.sync(); !flushed)
    return fmt::format("; the state before it is back, but flushing {} failed again: {}", folder_.path().string(),
                       flushed.error().message);
  return "; the state before it is back";
}

std::expected<void, std::string> StateFile::write(std::uint64_t generation, std::string_view records) {
  std::lock_guard lock(writing_);
  if (written_ && *written_ >= generation) return {};
  std::string text = sealed_state(records);
  if (text.size() > limit_)
    return std::unexpected(fmt::format(
        "cannot keep the state: it would be {} bytes, more than the {} bytes a start reads back", text.size(), limit_));
  if (auto ok = replace(text); !ok) return std::unexpected("cannot keep the state: " + ok.error());
  // Until the folder is flushed, a power cut can undo the rename.
  if (auto ok = folder_.sync(); !ok)
    return std::unexpected(fmt::format("cannot keep the state: flushing {}: {}{}", folder_.path().string(),
                                       ok.error().message, put_back()));
  written_ = generation;
  on_disk_known_ = true;
  on_disk_ = std::move(text);
  return {};
}

}  // namespace halvenrod::community
