#pragma once
// One table per record drives both its reader and its writer: each entry names the key, its
// presence and the member it fills; the member's type picks how the value is read and
// written, unless the entry names a codec.
//
//   struct Profile { std::string id; std::string name; };
//   constexpr auto kProfileTable = json::table<Profile>("Profile", {},
//       json::field<&Profile::id>("id"),
//       json::field<&Profile::name>("name"));
//
//   json::Result<Profile> p = json::read(reader, kProfileTable);   // or read_document(bytes, table)
//   json::write(writer, kProfileTable, profile);                    // or write_document(table, profile)
//
// Built-in codecs: std::string, bool, the integer widths of the reader, double,
// std::optional<V> (null when empty) and std::vector<V> (a sequence). Others:
//   json::field<&Session::selected_profile, json::Nested<kProfileTable>>("selectedProfile")
//   json::field<&Server::manifest_url, json::Via<read_url, write_url>>("manifestUrl")
//   json::field<&PackFile::policy, json::Enum<FilePolicy, kPolicyNames>>("policy")
// A codec is any type with `static Result<V> read(Reader&)` and, when the field is written,
// `static void write(Writer&, const V&)` (or `static Result<void> write(...)` when writing
// can fail); a field whose codec cannot write is read only.
// Fields are written in table order, every one of them (empty optionals as null), except
// those marked json::OmitEmpty, which are left out while empty:
//   json::field<&Version::libraries, LibrariesCodec, json::OmitEmpty>("libraries", Presence::Defaulted)

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"

namespace halvenrod::json {

// Moves a successful result into `out`.
template <class T, class U>
Result<void> store(T& out, Result<U>&& value) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// ---- Codecs ----

namespace detail {
// Writes through a codec whose write answers nothing or a Result.
template <class C, class V>
Result<void> write_with(Writer& w, const V& v) {
  if constexpr (std::is_void_v<decltype(C::write(w, v))>) {
    C::write(w, v);
    return {};
  } else {
    return C::write(w, v);
  }
}
}  // namespace detail

template <class V>
struct Codec;  // undefined for types without a built-in form: name a codec in the field

template <>
struct Codec<std::string> {
  static Result<std::string> read(Reader& r) { return r.read_string(); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Codec<bool> {
  static Result<bool> read(Reader& r) { return r.read_bool(); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Codec<std::uint64_t> {
  static Result<std::uint64_t> read(Reader& r) { return r.read_u64(); }
  static void write(Writer& w, std::uint64_t v) { w.u64(v); }
};
template <>
struct Codec<std::uint32_t> {
  static Result<std::uint32_t> read(Reader& r) { return r.read_u32(); }
  static void write(Writer& w, std::uint32_t v) { w.u64(v); }
};
template <>
struct Codec<std::uint16_t> {
  static Result<std::uint16_t> read(Reader& r) { return r.read_u16(); }
  static void write(Writer& w, std::uint16_t v) { w.u64(v); }
};
template <>
struct Codec<std::uint8_t> {
  static Result<std::uint8_t> read(Reader& r) { return r.read_u8(); }
  static void write(Writer& w, std::uint8_t v) { w.u64(v); }
};
template <>
struct Codec<std::int64_t> {
  static Result<std::int64_t> read(Reader& r) { return r.read_i64(); }
  static void write(Writer& w, std::int64_t v) { w.i64(v); }
};
template <>
struct Codec<std::int32_t> {
  static Result<std::int32_t> read(Reader& r) { return r.read_i32(); }
  static void write(Writer& w, std::int32_t v) { w.i64(v); }
};
template <>
struct Codec<double> {
  static Result<double> read(Reader& r) { return r.read_f64(); }
  static void write(Writer& w, double v) { w.f64(v); }
};

// null leaves the optional empty; anything else is read as V.
template <class V, class Inner = Codec<V>>
struct OptionalOf {
  static Result<std::optional<V>> read(Reader& r) {
    std::optional<V> out;
    if (auto ok = read_optional(r, out, [](Reader& x) { return Inner::read(x); }); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return out;
  }
  static Result<void> write(Writer& w, const std::optional<V>& v)
    requires requires(Writer& x, const V& y) { Inner::write(x, y); }
  {
    if (v) return detail::write_with<Inner>(w, *v);
    w.null();
    return {};
  }
};
template <class V>
struct Codec<std::optional<V>> : OptionalOf<V> {};

// A sequence whose elements are read and written by `Inner`.
template <class V, class Inner = Codec<V>>
struct ListOf {
  static Result<std::vector<V>> read(Reader& r) {
    std::vector<V> out;
    auto ok = read_seq(r, [&](std::size_t, Reader& element) -> Result<void> {
      auto value = Inner::read(element);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
      return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
  }
  static Result<void> write(Writer& w, const std::vector<V>& items)
    requires requires(Writer& x, const V& y) { Inner::write(x, y); }
  {
    w.begin_array();
    for (const V& item : items) {
      if (auto ok = detail::write_with<Inner>(w, item); !ok) return ok;
    }
    w.end_array();
    return {};
  }
};
template <class V>
struct Codec<std::vector<V>> : ListOf<V> {};

// A codec from free functions: `Result<V> read(Reader&)` and, optionally,
// `void write(Writer&, const V&)`.
template <auto Read, auto Write = nullptr>
struct Via {
  using V = typename std::invoke_result_t<decltype(Read), Reader&>::value_type;
  static Result<V> read(Reader& r) { return Read(r); }
  static auto write(Writer& w, const V& v)
    requires(!std::is_null_pointer_v<decltype(Write)>)
  {
    return Write(w, v);
  }
};

// A value-less enumeration: the variant's name as a text, or the one-member object
// {"name": null}. `expected` ("enum FilePolicy") is what other kinds are refused against;
// left empty, wrong shapes fail with "expected value", as the game-install documents always did.
struct UnitVariants {
  std::span<const std::string_view> names;
  std::string_view expected = {};
};
Result<std::size_t> read_unit_variant(Reader& r, const UnitVariants& variants);

// An enumeration whose values are 0..N-1 in the order of the names; written as the name.
template <class E, const UnitVariants& Names>
struct Enum {
  static Result<E> read(Reader& r) {
    auto index = read_unit_variant(r, Names);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static void write(Writer& w, E v) { w.string(Names.names[static_cast<std::size_t>(v)]); }
};

// ---- Tables ----

template <class T>
using FieldReadFn = Result<void> (*)(Reader&, T&);
template <class T>
using FieldWriteFn = Result<void> (*)(Writer&, const T&);
template <class T>
using FieldOmitFn = bool (*)(const T&);

template <class T>
struct FieldOf {
  Field key;
  FieldReadFn<T> read;
  FieldWriteFn<T> write;  // nullptr: read only
  FieldOmitFn<T> omit;    // nullptr: always written
};

// Field write rules: every time, or only when the value holds something (an optional with
// a value, a container or record whose empty() is false).
struct Always {};
struct OmitEmpty {};

namespace detail {
template <class M>
struct MemberOf;
template <class V, class C>
struct MemberOf<V C::*> {
  using Class = C;
  using Value = V;
};
}  // namespace detail

// One table entry: the member `Member` under `key`, read and written by `C`.
template <auto Member, class C = Codec<typename detail::MemberOf<decltype(Member)>::Value>, class When = Always>
constexpr FieldOf<typename detail::MemberOf<decltype(Member)>::Class> field(std::string_view key,
                                                                            Presence presence = Presence::Required) {
  using T = typename detail::MemberOf<decltype(Member)>::Class;
  FieldWriteFn<T> write = nullptr;
  if constexpr (requires(Writer& w, const T& t) { C::write(w, t.*Member); }) {
    write = [](Writer& w, const T& t) { return detail::write_with<C>(w, t.*Member); };
  }
  FieldOmitFn<T> omit = nullptr;
  if constexpr (std::is_same_v<When, OmitEmpty>) {
    if constexpr (requires(const T& t) { (t.*Member).has_value(); }) {
      omit = [](const T& t) { return !(t.*Member).has_value(); };
    } else {
      omit = [](const T& t) { return (t.*Member).empty(); };
    }
  }
  return {{key, presence},
          [](Reader& r, T& t) -> Result<void> { return store(t.*Member, C::read(r)); },
          write, omit};
}

struct RecordOptions {
  UnknownKeys unknown = UnknownKeys::Skip;
  bool array_form = true;  // also accept the fields as an array, in table order
};

template <class T, std::size_t N>
struct Table {
  using Record = T;
  std::string_view name;  // "Profile": expectations "struct Profile", "... with N elements"
  RecordOptions options;
  std::array<Field, N> keys;
  std::array<FieldReadFn<T>, N> readers;
  std::array<FieldWriteFn<T>, N> writers;
  std::array<FieldOmitFn<T>, N> omits;

  RecordSpec spec() const { return {name, keys, options.unknown, options.array_form}; }
};

template <class T, class... F>
constexpr Table<T, sizeof...(F)> table(std::string_view name, RecordOptions options, const F&... fields) {
  static_assert((std::is_same_v<F, FieldOf<T>> && ...), "every field must belong to the table's record");
  static_assert(sizeof...(F) <= kMaxRecordFields);
  return {name, options, {fields.key...}, {fields.read...}, {fields.write...}, {fields.omit...}};
}

// Reads the record into `out`, which keeps its values for fields that are absent.
template <class T, std::size_t N>
Result<void> read_into(Reader& r, const Table<T, N>& table, T& out) {
  return read_record(r, table.spec(), [&](std::size_t i, Reader& fr) { return table.readers[i](fr, out); });
}

// The same under other options, for a record that is also read in another form.
template <class T, std::size_t N>
Result<void> read_into(Reader& r, const Table<T, N>& table, T& out, const RecordOptions& options) {
  const RecordSpec spec{table.name, table.keys, options.unknown, options.array_form};
  return read_record(r, spec, [&](std::size_t i, Reader& fr) { return table.readers[i](fr, out); });
}

template <class T, std::size_t N>
Result<T> read(Reader& r, const Table<T, N>& table) {
  T out{};
  if (auto ok = read_into(r, table, out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

// For a record without a default value: `seed` gives the values of absent fields.
template <class T, std::size_t N>
Result<T> read(Reader& r, const Table<T, N>& table, T seed) {
  if (auto ok = read_into(r, table, seed); !ok) return std::unexpected(std::move(ok.error()));
  return seed;
}

// A whole document holding one record.
template <class T, std::size_t N>
Result<T> read_document(std::string_view bytes, const Table<T, N>& table) {
  return read_document<T>(bytes, [&](Reader& r) { return read(r, table); });
}

// The record's members into an object the caller opened (for records that share their
// object with another one). A failing codec stops the writing; what was written stays.
template <class T, std::size_t N>
Result<void> write_fields(Writer& w, const Table<T, N>& table, const T& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!table.writers[i] || (table.omits[i] && table.omits[i](value))) continue;
    w.key(table.keys[i].name);
    if (auto ok = table.writers[i](w, value); !ok) return ok;
  }
  return {};
}

template <class T, std::size_t N>
Result<void> write(Writer& w, const Table<T, N>& table, const T& value) {
  w.begin_object();
  if (auto ok = write_fields(w, table, value); !ok) return ok;
  w.end_object();
  return {};
}

// The record as a document, for tables whose codecs cannot fail.
template <class T, std::size_t N>
std::string write_document(const Table<T, N>& table, const T& value, Writer::Style style = Writer::Style::Compact) {
  std::string out;
  Writer w(out, style);
  (void)write(w, table, value);
  return out;
}

// A field holding another record.
template <const auto& Tbl>
struct Nested {
  using V = typename std::remove_cvref_t<decltype(Tbl)>::Record;
  static Result<V> read(Reader& r) { return json::read(r, Tbl); }
  static Result<void> write(Writer& w, const V& v) { return json::write(w, Tbl, v); }
};

}  // namespace halvenrod::json
