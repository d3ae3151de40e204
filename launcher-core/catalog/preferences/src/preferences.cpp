/*
 * Reads and writes the two preference files and merges them into one value at start-up. One field
 * table per file serves both its reader and its writer, so the two directions share key names and
 * order. Loading begins with the defaults and overwrites them file by file, so a bad file does not
 * cost the player the other one.
 */
#include "core/preferences/preferences.hpp"

#include <array>

#include "core/config/record_fields.hpp"

namespace halvenrod::core {
namespace {

// Field order matters: it is also the position in the array form, as in [4096,true]. An absent
// automaticMemory reads as false, the record's own default, although a missing file leaves it
// true.
constexpr auto kPreferencesTable = json::table<Preferences>(
    "Preferences", {.unknown = json::UnknownKeys::Deny},
    json::field<&Preferences::ram_mb>("ramMb"),
    json::field<&Preferences::automatic_memory>("automaticMemory", json::Presence::Defaulted));

constexpr auto kMemoryPolicyTable = json::table<MemoryPolicy>(
    "MemoryPolicy", {.unknown = json::UnknownKeys::Deny},
    json::field<&MemoryPolicy::ignore_memory_checks>("ignoreMemoryChecks", json::Presence::Defaulted));

}  // namespace

bool is_valid_ram_mb(std::uint32_t ram_mb) {
  // 8000 is in range but leaves 320 over a multiple of 512, so it is refused.
  return ram_mb >= kMinRamMb && ram_mb <= kMaxRamMb && ram_mb % kRamStepMb == 0;
}

json::Result<Preferences> read_preferences(std::string_view bytes) { return json::read_document(bytes, kPreferencesTable); }

json::Result<MemoryPolicy> read_memory_policy(std::string_view bytes) {
  return json::read_document(bytes, kMemoryPolicyTable);
}

std::string write_preferences(const Preferences& preferences) {
  return json::write_document(kPreferencesTable, preferences);
}

std::string write_memory_policy(bool ignore_memory_checks) {
  return json::write_document(kMemoryPolicyTable, MemoryPolicy{.ignore_memory_checks = ignore_memory_checks});
}

CoreResult<PreferencesValue> load_preferences(InstallFolder& data_folder) {
  PreferencesValue value;  // the defaults

  // A link on the way to either file fails the start-up; an unreadable file only gives defaults.
  if (auto ok = resolve_in_folder(data_folder, kPreferencesFile); !ok) return std::unexpected(std::move(ok.error()));
  // Both layers are tested: the read must succeed and must also have yielded contents.
  if (auto bytes = read_file_in_folder(data_folder, kPreferencesFile); bytes && *bytes) {
    // A file that does not read, or holds a size outside the choices, is replaced as a whole.
    if (auto p = read_preferences(**bytes); p && is_valid_ram_mb(p->ram_mb)) {
      value.ram_mb = p->ram_mb;
      value.automatic_memory = p->automatic_memory;
    }
  }

  if (auto ok = resolve_in_folder(data_folder, kMemoryPolicyFile); !ok) return std::unexpected(std::move(ok.error()));
  if (auto bytes = read_file_in_folder(data_folder, kMemoryPolicyFile); bytes && *bytes) {
    // Runs whatever became of the first file, so a valid policy survives broken preferences.
    if (auto p = read_memory_policy(**bytes)) value.ignore_memory_checks = p->ignore_memory_checks;
  }
  return value;
}

}  // namespace halvenrod::core
