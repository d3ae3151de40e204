#pragma once
// What the record readers need beyond the JSON layer: objects whose unclaimed members
// belong to an embedded Download.

#include <bitset>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "tessellark/records/download.hpp"

namespace tessellark::detail {

namespace json = halvenrod::json;

// Reads an object (no array form) whose own fields are `spec.fields`; every other member is
// kept, name and buffered value, for the embedded Download. Own fields repeat-check and
// required-check as read_record does.
template <class ReadField>
json::Result<void> read_flattened_record(json::Reader& r, const json::RecordSpec& spec, ReadField&& read_field,
                                         FlattenedMembers& kept) {
  if (auto ok = r.begin_object(json::struct_expectation(spec.name)); !ok) return ok;
  std::bitset<json::kMaxRecordFields> seen;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::size_t index = json::field_index(spec, **key);
    if (index == spec.fields.size()) {
      std::string name(**key);
      auto value = r.read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      kept.members.emplace_back(std::move(name), std::move(*value));
      continue;
    }
    if (seen.test(index)) return std::unexpected(r.duplicate_field(spec.fields[index].name));
    seen.set(index);
    if (auto ok = read_field(index, r); !ok) return ok;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].presence == json::Presence::Required && !seen.test(i)) {
      return std::unexpected(r.missing_field(spec.fields[i].name));
    }
  }
  return {};
}

// A flattened record read through its table: its own fields into `out`, the rest kept.
template <class T, std::size_t N>
json::Result<void> read_flattened(json::Reader& r, const json::Table<T, N>& table, T& out, FlattenedMembers& kept) {
  return read_flattened_record(
      r, table.spec(), [&](std::size_t i, json::Reader& v) { return table.readers[i](v, out); }, kept);
}

// The Download from the members read_flattened_record kept. `r` must still stand where the
// object closed: a failure names that place. Working it out scans the input, so it is done
// only when the download does not read.
json::Result<Download> read_kept_download(json::Reader& r, FlattenedMembers& kept);

}  // namespace tessellark::detail
