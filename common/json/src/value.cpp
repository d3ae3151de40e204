#include "common/json/value.hpp"

namespace halvenrod::json {

Value Value::from_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::from_u64(std::uint64_t x) {
  Value v;
  v.kind = Kind::Unsigned;
  v.u = x;
  return v;
}

// Non-negative integers are always held as Unsigned, so that equal numbers compare equal
// whichever constructor made them.
Value Value::from_i64(std::int64_t x) {
  if (x >= 0) return from_u64(static_cast<std::uint64_t>(x));
  Value v;
  v.kind = Kind::Signed;
  v.i = x;
  return v;
}

Value Value::from_f64(double x) {
  Value v;
  v.kind = Kind::Float;
  v.f = x;
  return v;
}

Value Value::from_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.str = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

}  // namespace halvenrod::json
