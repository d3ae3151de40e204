/*
 * Switches shaders off by rewriting a settings file, with a JSON record on disk as the only state
 * kept between calls. start_iris_probe runs restore_iris_probe, reads the settings, writes the
 * record and writes the changed settings last. restore_iris_probe reads the record, puts the
 * settings back and removes the record last. record_of and parse_record are a matching pair and
 * must change together.
 */
#include "core/shader_probe/shader_probe.hpp"

#include <utility>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "core/errors/platform_error.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// null, or the saved bytes as an array of 0..255.
CoreResult<std::optional<std::string>> parse_record(std::string_view text) {
  json::Reader r(text);
  // null and [] differ: null gives an empty optional, meaning there was no file, while [] gives an
  // empty string, meaning a file of zero bytes.
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(CoreError::json(is_null.error().text()));
  std::optional<std::string> bytes;
  if (!*is_null) {
    std::string out;
    auto read = json::read_seq(r, [&](std::size_t, json::Reader& element) -> json::Result<void> {
      auto b = element.read_u8();
      if (!b) return std::unexpected(std::move(b.error()));
      out.push_back(static_cast<char>(*b));
      return {};
    });
    if (!read) return std::unexpected(CoreError::json(read.error().text()));
    bytes = std::move(out);
  }
  // Text after the value, as in "[1] x", is refused too.
  if (auto end = r.finish(); !end) return std::unexpected(CoreError::json(end.error().text()));
  return bytes;
}

std::string record_of(const std::optional<std::string>& bytes) {
  if (!bytes) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    if (i != 0) out.push_back(',');
    // Where char is signed, 0xFF would print as -1 without the cast, and parse_record refuses
    // that. "A\n" becomes [65,10]. The largest settings file needs at most 262144 * 4 + 1 =
    // 1048577 characters, which fits kMaxIrisProbeRecord.
    out += std::to_string(static_cast<unsigned char>((*bytes)[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace

CoreResult<std::optional<std::string>> read_iris_probe(InstallFolder& folder, std::string_view relative,
                                                      std::size_t limit) {
  if (auto ok = resolve_in_folder(folder, relative); !ok) return std::unexpected(std::move(ok.error()));
  auto info = folder.dir().stat_if_exists(relative);
  if (!info) return std::unexpected(io_error(info.error()));
  if (!*info) return std::optional<std::string>();
  if ((*info)->kind != platform::EntryKind::File || (*info)->size > limit) {
    return std::unexpected(CoreError::invalid(kBadIrisFileMessage));
  }
  auto file = folder.dir().open_file(relative, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(io_error(file.error()));
  // The file can grow after the stat, so the limit applies again here, with the same message.
  auto bytes = file->read_to_end(limit);
  if (!bytes) {
    if (bytes.error().is(platform::ErrorKind::TooLarge)) return std::unexpected(CoreError::invalid(kBadIrisFileMessage));
    return std::unexpected(io_error(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

CoreResult<void> remove_instance_file(InstallFolder& folder, std::string_view relative) {
  if (auto ok = resolve_in_folder(folder, relative); !ok) return ok;
  if (auto removed = folder.dir().remove_file(relative); !removed) {
    // Lets a restore be repeated: if the settings were removed but the record was not, the next
    // call still gets as far as the record.
    if (removed.error().is(platform::ErrorKind::NotFound)) return {};
    return std::unexpected(io_error(removed.error()));
  }
  return {};
}

CoreResult<void> start_iris_probe(const std::filesystem::path& instance) {
  // Without this, settings left over from an earlier probe would be saved below as the player's
  // own.
  if (auto ok = restore_iris_probe(instance); !ok) return ok;
  auto folder = open_install_folder(instance);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto settings = read_iris_probe(*folder, kIrisSettingsFile, kMaxIrisSettings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The record first: from here on, every state of the disk can be put back.
  if (auto ok = write_file_atomic(*folder, kIrisProbeRecord, record_of(*settings)); !ok) return ok;
  // A missing file counts as empty text, so the probe creates one that holds only the addition.
  std::string probed = settings->value_or(std::string());
  probed.append(kIrisProbeAddition);
  return write_file_atomic(*folder, kIrisSettingsFile, probed);
}

CoreResult<void> restore_iris_probe(const std::filesystem::path& instance) {
  auto folder = open_install_folder(instance);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto record = read_iris_probe(*folder, kIrisProbeRecord, kMaxIrisProbeRecord);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return {};
  auto saved = parse_record(**record);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (!*saved) {
    if (auto ok = remove_instance_file(*folder, kIrisSettingsFile); !ok) return ok;
  } else if ((*saved)->size() > kMaxIrisSettings) {
    // The record limit does not ensure this: one-digit values take two characters each, so a
    // record within it can list over 500000 bytes.
    return std::unexpected(CoreError::invalid(kIrisBackupTooLargeMessage));
  } else if (auto ok = write_file_atomic(*folder, kIrisSettingsFile, **saved); !ok) {
    return ok;
  }
  // Dropped only once the player's file is back, so a failure above can be retried.
  return remove_instance_file(*folder, kIrisProbeRecord);
}

}  // namespace halvenrod::core
