#pragma once
// Declarative record reading on top of Reader: a record names its fields in declaration
// order and says how each one is read; the walking, the two forms (object and array),
// repeated, unknown and missing keys and their messages live here once.

#include <algorithm>
#include <bitset>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/reader.hpp"

namespace halvenrod::json {

enum class Presence : std::uint8_t {
  Required,   // missing key: "missing field `x`"; array end: invalid length
  Optional,   // missing key: left unset; array end: invalid length
  Defaulted,  // missing key or array end: left at its default
};

struct Field {
  std::string_view name;
  Presence presence = Presence::Optional;
};

enum class UnknownKeys : std::uint8_t { Skip, Deny };

struct RecordSpec {
  std::string_view name;  // "VersionMetadata": expectations "struct VersionMetadata", "... with N elements"
  std::span<const Field> fields;
  UnknownKeys unknown = UnknownKeys::Skip;
  bool array_form = true;  // records that carry a Download's keys in their own object have none
};

inline constexpr std::size_t kMaxRecordFields = 64;

std::string struct_expectation(std::string_view name);                       // "struct X"
std::string struct_length_expectation(std::string_view name, std::size_t n);  // "struct X with N elements"

// Position of `key` among the record's fields, or spec.fields.size() when it is not one of them.
inline std::size_t field_index(const RecordSpec& spec, std::string_view key) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].name == key) return i;
  }
  return spec.fields.size();
}

namespace detail {
// "struct X" without a heap allocation for the usual short names: a record is opened once per
// element of large documents, and the text is only needed when the record is not there.
class StructExpectation {
 public:
  explicit StructExpectation(std::string_view name) {
    constexpr std::string_view kPrefix = "struct ";
    if (kPrefix.size() + name.size() <= sizeof buffer_) {
      std::copy(kPrefix.begin(), kPrefix.end(), buffer_);
      std::copy(name.begin(), name.end(), buffer_ + kPrefix.size());
      view_ = std::string_view(buffer_, kPrefix.size() + name.size());
    } else {
      owned_ = struct_expectation(name);
      view_ = owned_;
    }
  }
  StructExpectation(const StructExpectation&) = delete;
  StructExpectation& operator=(const StructExpectation&) = delete;
  std::string_view view() const { return view_; }

 private:
  char buffer_[96];
  std::string owned_;
  std::string_view view_;
};
}  // namespace detail

// Reads one record. `read_field(index, reader)` is called with the reader at the field's value
// and returns Result<void>. A key of the table seen before (a null value counts) fails with
// "duplicate field"; other keys are skipped (any valid JSON) or refused; after '}' the first
// missing Required field in declaration order fails. Array form: elements are the fields in
// order; when the array ends early a Defaulted field stays default and the next field is tried,
// any other fails with "invalid length <index>, expected struct X with N elements"; after the
// last field the array must close.
template <class ReadField>
Result<void> read_record(Reader& r, const RecordSpec& spec, ReadField&& read_field) {
  const detail::StructExpectation expectation(spec.name);
  const std::string_view expected = expectation.view();
  Result<Type> opened = Type::Object;
  if (spec.array_form) {
    opened = r.begin_object_or_array(expected);
  } else if (auto ok = r.begin_object(expected); !ok) {
    return ok;
  }
  if (!opened) return std::unexpected(std::move(opened.error()));

  if (*opened == Type::Array) {
    bool ended = false;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (!ended) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        ended = !*more;
      }
      if (ended) {
        if (spec.fields[i].presence == Presence::Defaulted) continue;
        return std::unexpected(r.invalid_length(i, struct_length_expectation(spec.name, spec.fields.size())));
      }
      if (auto ok = read_field(i, r); !ok) return ok;
    }
    if (ended) return {};
    return r.end_array();
  }

  std::bitset<kMaxRecordFields> seen;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::size_t index = field_index(spec, **key);
    if (index == spec.fields.size()) {
      if (spec.unknown == UnknownKeys::Deny) {
        std::string_view views[kMaxRecordFields];
        for (std::size_t i = 0; i < spec.fields.size(); ++i) views[i] = spec.fields[i].name;
        return std::unexpected(r.unknown_field(**key, std::span(views, spec.fields.size())));
      }
      if (auto ok = r.skip(); !ok) return ok;
      continue;
    }
    if (seen.test(index)) return std::unexpected(r.duplicate_field(spec.fields[index].name));
    seen.set(index);
    if (auto ok = read_field(index, r); !ok) return ok;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].presence == Presence::Required && !seen.test(i)) {
      return std::unexpected(r.missing_field(spec.fields[i].name));
    }
  }
  return {};
}

// Reads an object as a map: `read_entry(key, reader)` per member, in input order; repeated
// keys are the caller's to settle (the game-install library keeps the last value).
// A non-object fails with invalid type against `expected` ("a map" by default).
template <class ReadEntry>
Result<void> read_map(Reader& r, ReadEntry&& read_entry, std::string_view expected = "a map") {
  if (auto ok = r.begin_object(expected); !ok) return ok;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    std::string owned(**key);
    if (auto ok = read_entry(std::move(owned), r); !ok) return ok;
  }
}

// Reads an array: `read_element(index, reader)` per element.
template <class ReadElement>
Result<void> read_seq(Reader& r, ReadElement&& read_element, std::string_view expected = "a sequence") {
  if (auto ok = r.begin_array(expected); !ok) return ok;
  for (std::size_t i = 0;; ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto ok = read_element(i, r); !ok) return ok;
  }
}

// Optional value: null (consumed) leaves `out` empty, anything else goes to `read`.
template <class T, class ReadValue>
Result<void> read_optional(Reader& r, std::optional<T>& out, ReadValue&& read) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out.reset();
    return {};
  }
  auto v = read(r);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

// Reads a whole in-memory document with `read` and then requires only white space after it.
template <class T, class ReadDoc>
Result<T> read_document(std::string_view bytes, ReadDoc&& read) {
  Reader r(bytes);
  Result<T> v = read(r);
  if (!v) return v;
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
  return v;
}

}  // namespace halvenrod::json
