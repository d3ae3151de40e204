#pragma once
// Strict pull reader over a byte source or a buffered Value.
//
// Messages and positions follow the widely used serde_json wording, because stored
// documents, tests and peers compare error texts byte for byte:
//   "EOF while parsing a value", "expected value", "trailing characters", "trailing comma",
//   "recursion limit exceeded", "invalid type: <found>, expected <exp>",
//   "invalid value: <found>, expected <exp>", "invalid length N, expected <exp>",
//   "missing field `x`", "duplicate field `x`", "unknown field `x`, expected one of `a`, `b`",
//   "unknown variant `x`, expected one of `a`, `b`", each followed by " at line L column C".
// Lines count from 1; the column is the number of bytes read on that line (the column of the
// last byte consumed), as serde_json reports it; a syntax error found at a byte that was only
// looked at ("expected value", "trailing comma", ...) reports that byte's column. A reader
// over a Source reports exactly what a reader over the same bytes in memory reports.
//
// The reader tracks the key path itself: inside an object the member's key is part of the
// path while its value is read; inside an array the element's index is. Errors about a
// container's members (duplicate, unknown, missing field, invalid length) name the container.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/source.hpp"
#include "common/json/value.hpp"

namespace halvenrod::json {

enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Location {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Descriptions of a found value, as they appear in "invalid type"/"invalid value" messages.
namespace found {
std::string null();                           // null
std::string boolean(bool b);                  // boolean `true`
std::string unsigned_integer(std::uint64_t);  // integer `5`
std::string signed_integer(std::int64_t);     // integer `-5`
std::string floating(double);                 // floating point `21.0`
std::string string(std::string_view s);       // string "abc"
std::string sequence();                       // sequence
std::string map();                            // map
std::string value(const Value& v);            // any of the above, by the value's kind
}  // namespace found

class Reader {
 public:
  static constexpr int kRecursionLimit = 128;

  // Reads the bytes in place; they must outlive the reader.
  explicit Reader(std::string_view bytes);
  // Pulls from the source (not owned) through an internal buffer.
  explicit Reader(Source& source);
  // Replays a buffered value: lets a record reader run again over content read earlier.
  // Errors carry `at` as their position and `base_path` in front of their path. With
  // `track_inner_path` false the path stays `base_path` for errors inside the value too, as
  // for values that were buffered whole before being interpreted (flattened or untagged).
  Reader(const Value& value, Location at, std::string base_path, bool track_inner_path = true);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader(Reader&&) noexcept;

  // ---- Peeking ----
  // Type of the next value, after white space. Nothing is consumed.
  Result<Type> peek();

  // ---- Scalars (each consumes one value; a wrong type fails with invalid_type) ----
  // Consumes a null and answers true; answers false and consumes nothing for any other value.
  Result<bool> take_null();
  Result<bool> read_bool();                      // expectation "a boolean"
  Result<std::string> read_string();             // expectation "a string"
  // Reads a string into a buffer owned by the reader; valid until the next call.
  Result<std::string_view> read_string_view(std::string_view expected = "a string");
  Result<std::uint64_t> read_u64();              // "u64"
  Result<std::uint32_t> read_u32();              // "u32"
  Result<std::uint16_t> read_u16();              // "u16"
  Result<std::uint8_t> read_u8();                // "u8"
  Result<std::int64_t> read_i64();               // "i64"
  Result<std::int32_t> read_i32();               // "i32"
  Result<double> read_f64();                     // "f64"; integers are accepted
  // Any JSON value, buffered (repeated keys kept, order kept).
  Result<Value> read_value();
  // Any JSON value, validated and dropped.
  Result<void> skip();

  // ---- Containers ----
  // Consumes '{'; any other value fails with invalid_type(expected).
  Result<void> begin_object(std::string_view expected);
  // The next member's key (its value is read next), or nullopt once '}' was consumed.
  // The view is valid until the next call on the reader. Handles commas, "trailing comma".
  Result<std::optional<std::string_view>> next_key();
  // Consumes '['; any other value fails with invalid_type(expected).
  Result<void> begin_array(std::string_view expected);
  // True when another element follows (its index joins the path); false once ']' was consumed.
  Result<bool> next_element();
  // For fixed-length arrays read element by element: the array must close here.
  // ',' then ']' fails with "trailing comma", another element with "trailing characters".
  Result<void> end_array();
  // '{' or '[' consumed and reported; anything else fails with invalid_type(expected).
  Result<Type> begin_object_or_array(std::string_view expected);

  // After a complete top-level value: only white space may follow ("trailing characters").
  // Readers that stop at the end of their value simply do not call it.
  Result<void> finish();

  // ---- Errors at the current path and position ----
  // Reads the scalar that is there to describe it (an array or object is only looked at):
  // "invalid type: <found>, expected <exp>".
  Error invalid_type(std::string_view expected);
  // For a value already consumed by the caller.
  Error invalid_type_found(std::string_view found, std::string_view expected);
  Error invalid_value(std::string_view found, std::string_view expected);
  Error invalid_length(std::size_t length, std::string_view expected);
  Error missing_field(std::string_view name);
  // These two name the object that holds the key, not the key itself.
  Error duplicate_field(std::string_view name);
  Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
  Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
  // Any other message, with the position appended.
  Error custom(std::string_view message);

  [[nodiscard]] std::string path() const;
  [[nodiscard]] Location location() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Convenience entry points for whole documents.
Result<Value> parse(std::string_view bytes);  // one value, then only white space

}  // namespace halvenrod::json
