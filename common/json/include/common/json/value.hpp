#pragma once
// A buffered JSON value. Objects keep their members in input order, repeated keys
// included, so that "try each alternative in turn" readers can replay the exact input.
//
// Compact on purpose: whole documents (asset indexes, pack descriptions) are buffered, so a
// value is 16 bytes, short texts live inside it, and an array or object is one exact
// allocation. A value does not change once built.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvenrod::json {

namespace detail {
// One allocation: the element count, then the elements.
struct Block;
}  // namespace detail

// An immutable text of 16 bytes: up to 15 bytes inside, longer ones in one allocation.
class Text {
 public:
  Text() noexcept : raw_{}, tag_(0) {}
  Text(std::string_view s);                           // NOLINT: a text stands for its characters
  Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const Text& other) : Text(other.view()) {}
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  std::string_view view() const noexcept;
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == b; }
  friend auto operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }

 private:
  static constexpr std::uint8_t kHeap = 0xFF;
  alignas(8) char raw_[15];  // inline characters, or the heap pointer in the first 8 bytes
  std::uint8_t tag_;         // inline length, or kHeap
};

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Value() noexcept : raw_{}, small_(0), kind_(Kind::Null) {}
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value null() { return {}; }
  static Value from_bool(bool b);
  static Value from_u64(std::uint64_t v);
  // Non-negative integers are held as Unsigned, so equal numbers compare equal.
  static Value from_i64(std::int64_t v);
  static Value from_f64(double v);
  static Value from_string(std::string_view s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});
  // The same, moving out of [first, last) (the reader's work stacks).
  static Value array_from(Value* first, std::size_t count);
  static Value object_from(Member* first, std::size_t count);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  // Each accessor answers for its own kind only (false, 0, empty otherwise).
  bool boolean() const noexcept;
  std::uint64_t u() const noexcept;  // Kind::Unsigned
  std::int64_t i() const noexcept;   // Kind::Signed (always negative)
  double f() const noexcept;         // Kind::Float
  std::string_view str() const noexcept;
  std::span<const Value> items() const noexcept;
  std::span<const Member> members() const noexcept;

  // Last member with this key, or nullptr (objects only).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  static constexpr std::size_t kInline = 14;
  void release() noexcept;
  void steal(Value& other) noexcept;
  void* pointer() const noexcept;
  void set_pointer(void* p) noexcept;

  alignas(8) char raw_[kInline];  // the number, the inline text, or the heap pointer
  std::uint8_t small_;            // inline text length; 0xFF for a text on the heap
  Kind kind_;
};

struct Member {
  Text first;
  Value second;
  friend bool operator==(const Member&, const Member&) = default;
};

static_assert(sizeof(Value) == 16 && sizeof(Text) == 16);

}  // namespace halvenrod::json
