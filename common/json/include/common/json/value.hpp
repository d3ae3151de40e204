#pragma once
// A buffered JSON value. Objects keep their members in input order, repeated keys
// included, so that "try each alternative in turn" readers can replay the exact input.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvenrod::json {

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;   // Kind::Unsigned
  std::int64_t i = 0;    // Kind::Signed (always negative)
  double f = 0.0;        // Kind::Float
  std::string str;       // Kind::String
  std::vector<Value> items;     // Kind::Array
  std::vector<Member> members;  // Kind::Object, input order, repeats kept

  static Value null() { return {}; }
  static Value from_bool(bool b);
  static Value from_u64(std::uint64_t v);
  static Value from_i64(std::int64_t v);
  static Value from_f64(double v);
  static Value from_string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  bool is_null() const { return kind == Kind::Null; }
  // Last member with this key, or nullptr (objects only).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace halvenrod::json
