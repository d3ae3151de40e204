#pragma once
// Pieces shared by the record readers that the JSON layer does not have: unit enumerations
// (a text, or the one-member object {"name": null}) and objects whose unclaimed members
// belong to an embedded Download.

#include <bitset>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "tessellark/records/download.hpp"

namespace tessellark::detail {

namespace json = halvenrod::json;

// Moves a successful result into `out`.
template <class T, class U>
json::Result<void> assign(T& out, json::Result<U>&& value) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

inline json::Result<void> read_text(json::Reader& r, std::string& out) { return assign(out, r.read_string()); }

inline json::Result<void> read_optional_text(json::Reader& r, std::optional<std::string>& out) {
  return json::read_optional(r, out, [](json::Reader& x) { return x.read_string(); });
}

inline json::Result<void> read_optional_u32(json::Reader& r, std::optional<std::uint32_t>& out) {
  return json::read_optional(r, out, [](json::Reader& x) { return x.read_u32(); });
}

// A value-less enumeration: the variant's name as a text, or {"name": null}. Other kinds,
// null included, fail with "expected value".
json::Result<std::size_t> read_unit_variant(json::Reader& r, std::span<const std::string_view> names);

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

// The Download from the members read_flattened_record kept. `r` must still stand where the
// object closed: a failure names that place. Working it out scans the input, so it is done
// only when the download does not read.
json::Result<Download> read_kept_download(json::Reader& r, FlattenedMembers& kept);

}  // namespace tessellark::detail
