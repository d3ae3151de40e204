/*
 * Converts the memory preferences and the memory policy between JSON text and structs, and merges
 * both files into one PreferencesValue at load time. The readers walk a record specification and
 * store each field as it arrives; the writers emit the same keys by hand, so a renamed key has to
 * change in both places. Loading starts from defaults and overwrites them only with values that
 * read correctly.
 */
#include "core/preferences/preferences.hpp"

#include <array>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"
#include "core/config/record_fields.hpp"

namespace halvenrod::core {
namespace {

// The order matters: read_preferences picks the member by position in this array, with index 0
// meaning ramMb.
constexpr std::array kPreferencesFields = {
    json::Field{"ramMb", json::Presence::Required},
    json::Field{"automaticMemory", json::Presence::Defaulted},
};
constexpr json::RecordSpec kPreferencesSpec{"Preferences", kPreferencesFields, json::UnknownKeys::Deny, true};

constexpr std::array kMemoryPolicyFields = {
    json::Field{"ignoreMemoryChecks", json::Presence::Defaulted},
};
constexpr json::RecordSpec kMemoryPolicySpec{"MemoryPolicy", kMemoryPolicyFields, json::UnknownKeys::Deny, true};

}  // namespace

// Both bounds are inclusive. The step is counted from zero, not from kMinRamMb.
bool is_valid_ram_mb(std::uint32_t ram_mb) {
  return ram_mb >= kMinRamMb && ram_mb <= kMaxRamMb && ram_mb % kRamStepMb == 0;
}

json::Result<Preferences> read_preferences(std::string_view bytes) {
  return json::read_document<Preferences>(bytes, [](json::Reader& r) -> json::Result<Preferences> {
    Preferences p;
    auto ok = json::read_record(r, kPreferencesSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
      if (i == 0) return store(p.ram_mb, fr.read_u32());
      return store(p.automatic_memory, fr.read_bool());
    });
    // A failure partway through drops the half-filled p, so callers never see a mix of read and
    // default fields from a failed read.
    if (!ok) return std::unexpected(std::move(ok.error()));
    return p;
  });
}

json::Result<MemoryPolicy> read_memory_policy(std::string_view bytes) {
  return json::read_document<MemoryPolicy>(bytes, [](json::Reader& r) -> json::Result<MemoryPolicy> {
    MemoryPolicy p;
    // The index is ignored because the record has one field; a second field would need a branch as
    // in read_preferences.
    auto ok = json::read_record(r, kMemoryPolicySpec, [&](std::size_t, json::Reader& fr) -> json::Result<void> {
      return store(p.ignore_memory_checks, fr.read_bool());
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return p;
  });
}

std::string write_preferences(const Preferences& preferences) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("ramMb").u64(preferences.ram_mb)
      .key("automaticMemory").boolean(preferences.automatic_memory)
      .end_object();
  return out;
}

std::string write_memory_policy(bool ignore_memory_checks) {
  std::string out;
  json::Writer(out).begin_object().key("ignoreMemoryChecks").boolean(ignore_memory_checks).end_object();
  return out;
}

// The two files are independent: bad content in one leaves the values from the other in place.
// Nothing is written back here, so a rejected file stays on disk as it was.
CoreResult<PreferencesValue> load_preferences(InstallFolder& data_folder) {
  PreferencesValue value;  // the defaults

  // A link on the way to either file fails the start-up; an unreadable file only gives defaults.
  if (auto ok = resolve_in_folder(data_folder, kPreferencesFile); !ok) return std::unexpected(std::move(ok.error()));
  // The first test covers a failed read, the second a file that does not exist; both keep the
  // defaults.
  if (auto bytes = read_file_in_folder(data_folder, kPreferencesFile); bytes && *bytes) {
    // A file that does not read, or holds a size outside the choices, is replaced as a whole.
    if (auto p = read_preferences(**bytes); p && is_valid_ram_mb(p->ram_mb)) {
      // Both members are taken together, so an invalid size also discards the file's
      // automatic_memory.
      value.ram_mb = p->ram_mb;
      value.automatic_memory = p->automatic_memory;
    }
  }

  if (auto ok = resolve_in_folder(data_folder, kMemoryPolicyFile); !ok) return std::unexpected(std::move(ok.error()));
  if (auto bytes = read_file_in_folder(data_folder, kMemoryPolicyFile); bytes && *bytes) {
    if (auto p = read_memory_policy(**bytes)) value.ignore_memory_checks = p->ignore_memory_checks;
  }
  return value;
}

}  // namespace halvenrod::core
