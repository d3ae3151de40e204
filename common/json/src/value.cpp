/*
 * Implements compact storage for strings and JSON values. A small raw buffer holds a scalar, a
 * short string or a pointer to a heap block, and a tag beside it tells which. Copies duplicate the
 * whole tree, while moves hand over the pointer and leave the source empty, so each block has one
 * owner. The factories build values through the block helpers, and the accessors read them back
 * after checking the kind.
 */
#include "common/json/value.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace halvenrod::json {
namespace {

// Heap blocks start with their element count; the elements follow, 8-byte aligned.
constexpr std::size_t kHeader = sizeof(std::size_t);

void* allocate(std::size_t bytes) { return ::operator new(bytes); }
void deallocate(void* p) noexcept { ::operator delete(p); }

std::size_t block_count(const void* block) {
  std::size_t n;
  std::memcpy(&n, block, kHeader);
  return n;
}

template <class T>
T* block_items(void* block) {
  return reinterpret_cast<T*>(static_cast<char*>(block) + kHeader);
}

// The characters are stored without a terminating NUL; the length comes from the header alone.
void* new_chars(std::string_view s) {
  void* block = allocate(kHeader + s.size());
  const std::size_t n = s.size();
  std::memcpy(block, &n, kHeader);
  std::memcpy(static_cast<char*>(block) + kHeader, s.data(), s.size());
  return block;
}

std::string_view block_chars(const void* block) {
  return {static_cast<const char*>(block) + kHeader, block_count(block)};
}

// Returns raw storage with only the count written. The caller must construct that many elements,
// because free_block later destroys as many as the header states.
template <class T>
void* new_block(std::size_t count) {
  void* block = allocate(kHeader + count * sizeof(T));
  std::memcpy(block, &count, kHeader);
  return block;
}

// Null stands for an empty container. Destroying the elements also frees the blocks they own, so a
// nested tree is released recursively.
template <class T>
void free_block(void* block) {
  if (block == nullptr) return;
  T* items = block_items<T>(block);
  const std::size_t n = block_count(block);
  for (std::size_t k = 0; k < n; ++k) items[k].~T();
  deallocate(block);
}

// Copies element by element through T's copy constructor, so nested blocks are duplicated rather
// than shared.
template <class T>
void* copy_block(const void* from) {
  if (from == nullptr) return nullptr;
  const std::size_t n = block_count(from);
  void* block = new_block<T>(n);
  const T* src = block_items<T>(const_cast<void*>(from));
  T* dst = block_items<T>(block);
  for (std::size_t k = 0; k < n; ++k) new (dst + k) T(src[k]);
  return block;
}

// Moves the elements into a new block; the originals stay with the caller, who still has to
// destroy them. A count of zero allocates nothing and yields null.
template <class T>
void* move_block(T* first, std::size_t count) {
  if (count == 0) return nullptr;
  void* block = new_block<T>(count);
  T* dst = block_items<T>(block);
  for (std::size_t k = 0; k < count; ++k) new (dst + k) T(std::move(first[k]));
  return block;
}

// memcpy reads the pointer out of the character buffer without relying on its alignment or
// breaking aliasing rules.
void* load_pointer(const char* raw) {
  void* p;
  std::memcpy(&p, raw, sizeof p);
  return p;
}

void store_pointer(char* raw, void* p) { std::memcpy(raw, &p, sizeof p); }

}  // namespace

// ---------------------------------------------------------------- Text

Text::Text(std::string_view s) : raw_{}, tag_(0) {
  // The tag is the length for inline text and kHeap for a block. Text that exactly fills the
  // buffer still stays inline.
  if (s.size() <= sizeof raw_) {
    std::memcpy(raw_, s.data(), s.size());
    tag_ = static_cast<std::uint8_t>(s.size());
  } else {
    store_pointer(raw_, new_chars(s));
    tag_ = kHeap;
  }
}

Text::Text(Text&& other) noexcept : tag_(other.tag_) {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  // Turns the source into an empty inline text, so its destructor does not free the block that has
  // just changed hands.
  other.tag_ = 0;
}

Text& Text::operator=(const Text& other) {
  // The copy is complete before the old content is dropped, so a failed allocation leaves the
  // target unchanged.
  if (this != &other) *this = Text(other);
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    // The old block has to go first, since the next line overwrites the only pointer to it.
    if (tag_ == kHeap) deallocate(load_pointer(raw_));
    std::memcpy(raw_, other.raw_, sizeof raw_);
    tag_ = other.tag_;
    other.tag_ = 0;
  }
  return *this;
}

Text::~Text() {
  if (tag_ == kHeap) deallocate(load_pointer(raw_));
}

std::string_view Text::view() const noexcept {
  if (tag_ == kHeap) return block_chars(load_pointer(raw_));
  return {raw_, tag_};
}

// ---------------------------------------------------------------- Value

void* Value::pointer() const noexcept { return load_pointer(raw_); }
void Value::set_pointer(void* p) noexcept { store_pointer(raw_, p); }

// Frees whatever the value owns and resets it to Null, which makes a repeated call harmless. For
// strings, small_ is the inline length, or 0xFF when the text lives in a block.
void Value::release() noexcept {
  switch (kind_) {
    case Kind::String:
      if (small_ == 0xFF) deallocate(pointer());
      break;
    case Kind::Array: free_block<Value>(pointer()); break;
    case Kind::Object: free_block<Member>(pointer()); break;
    default: break;
  }
  kind_ = Kind::Null;
  small_ = 0;
}

// Overwrites the target without freeing it, so callers must make sure it owns nothing. Setting the
// source to Null keeps the block from being freed twice.
void Value::steal(Value& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  small_ = other.small_;
  kind_ = other.kind_;
  other.kind_ = Kind::Null;
  other.small_ = 0;
}

Value::Value(const Value& other) : raw_{}, small_(other.small_), kind_(other.kind_) {
  switch (kind_) {
    case Kind::String:
      if (small_ == 0xFF) {
        set_pointer(new_chars(block_chars(other.pointer())));
      } else {
        std::memcpy(raw_, other.raw_, sizeof raw_);
      }
      break;
    case Kind::Array: set_pointer(copy_block<Value>(other.pointer())); break;
    case Kind::Object: set_pointer(copy_block<Member>(other.pointer())); break;
    default: std::memcpy(raw_, other.raw_, sizeof raw_); break;
  }
}

Value::Value(Value&& other) noexcept : small_(0), kind_(Kind::Null) { steal(other); }

Value& Value::operator=(const Value& other) {
  // Copying into a temporary first allows a value to be replaced by one of its own descendants, as
  // the descendant is duplicated before the old tree is released.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    steal(other);
  }
  return *this;
}

Value::~Value() { release(); }

Value Value::from_bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.raw_[0] = b ? 1 : 0;
  return v;
}

Value Value::from_u64(std::uint64_t x) {
  Value v;
  v.kind_ = Kind::Unsigned;
  std::memcpy(v.raw_, &x, sizeof x);
  return v;
}

Value Value::from_i64(std::int64_t x) {
  // Non-negative numbers are stored as Unsigned, so 5 compares equal whichever integer factory
  // made it, and from_i64 uses Signed just for negatives.
  if (x >= 0) return from_u64(static_cast<std::uint64_t>(x));
  Value v;
  v.kind_ = Kind::Signed;
  std::memcpy(v.raw_, &x, sizeof x);
  return v;
}

Value Value::from_f64(double x) {
  Value v;
  v.kind_ = Kind::Float;
  std::memcpy(v.raw_, &x, sizeof x);
  return v;
}

Value Value::from_string(std::string_view s) {
  Value v;
  v.kind_ = Kind::String;
  if (s.size() <= kInline) {
    std::memcpy(v.raw_, s.data(), s.size());
    v.small_ = static_cast<std::uint8_t>(s.size());
  } else {
    v.set_pointer(new_chars(s));
    v.small_ = 0xFF;
  }
  return v;
}

Value Value::array(std::vector<Value> items) { return array_from(items.data(), items.size()); }

Value Value::object(std::vector<Member> members) { return object_from(members.data(), members.size()); }

// Takes the contents of the caller's elements by moving them. An empty array keeps a null pointer,
// which items() turns into an empty span.
Value Value::array_from(Value* first, std::size_t count) {
  Value v;
  v.kind_ = Kind::Array;
  v.set_pointer(move_block(first, count));
  return v;
}

Value Value::object_from(Member* first, std::size_t count) {
  Value v;
  v.kind_ = Kind::Object;
  v.set_pointer(move_block(first, count));
  return v;
}

bool Value::boolean() const noexcept { return kind_ == Kind::Bool && raw_[0] != 0; }

// The numeric accessors do not convert: a value of another kind reads as 0.
std::uint64_t Value::u() const noexcept {
  std::uint64_t x = 0;
  if (kind_ == Kind::Unsigned) std::memcpy(&x, raw_, sizeof x);
  return x;
}

// A number made by from_i64(7) is read with u(), while this returns 0 for it.
std::int64_t Value::i() const noexcept {
  std::int64_t x = 0;
  if (kind_ == Kind::Signed) std::memcpy(&x, raw_, sizeof x);
  return x;
}

double Value::f() const noexcept {
  double x = 0;
  if (kind_ == Kind::Float) std::memcpy(&x, raw_, sizeof x);
  return x;
}

// A short string's view points into the Value itself, so it must not outlive or survive a move of
// that object.
std::string_view Value::str() const noexcept {
  if (kind_ != Kind::String) return {};
  if (small_ == 0xFF) return block_chars(pointer());
  return {raw_, small_};
}

std::span<const Value> Value::items() const noexcept {
  if (kind_ != Kind::Array || pointer() == nullptr) return {};
  return {block_items<Value>(pointer()), block_count(pointer())};
}

std::span<const Member> Value::members() const noexcept {
  if (kind_ != Kind::Object || pointer() == nullptr) return {};
  return {block_items<Member>(pointer()), block_count(pointer())};
}

const Value* Value::find(std::string_view key) const {
  const auto all = members();
  // Searching from the back makes the last of several duplicate keys win: {"a":1,"a":2} yields 2.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Kinds must match before contents are compared, so Unsigned 1 and Float 1.0 differ.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.boolean() == b.boolean();
    case Value::Kind::Unsigned: return a.u() == b.u();
    case Value::Kind::Signed: return a.i() == b.i();
    // Plain floating-point comparison: 0.0 equals -0.0, and NaN is unequal even to itself.
    case Value::Kind::Float: return a.f() == b.f();
    case Value::Kind::String: return a.str() == b.str();
    case Value::Kind::Array: {
      const auto x = a.items(), y = b.items();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case Value::Kind::Object: {
      const auto x = a.members(), y = b.members();
      // Members are compared in order, so objects with the same pairs in a different order are
      // unequal.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
  }
  return false;
}

}  // namespace halvenrod::json
