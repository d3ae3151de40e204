/*
 * Builds JSON text by appending to a string that belongs to the caller and must outlive the
 * Writer. Keys and values first pass through before_value(), which uses the stack of open
 * containers and the after_key_ flag to decide whether a comma or a new line is due. Opening a
 * container pushes a frame, closing pops it, and value() walks a Value tree through the same
 * methods. The order of calls is not checked: the caller must alternate keys and values inside an
 * object and close what it opens.
 */
#include "common/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "shortest_double.hpp"

namespace halvenrod::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

void indent(std::string& out, std::size_t levels) {
  out.push_back('\n');
  out.append(levels * 2, ' ');
}

}  // namespace

void write_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the cast, a byte of 0x80 or more would give a negative index where char is signed.
    // Such bytes have entry 0, so UTF-8 passes through unchanged.
    const char esc = kEscape[static_cast<unsigned char>(s[i])];
    if (esc == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    out.push_back(esc);
    if (esc == 'u') {
      const auto c = static_cast<unsigned char>(s[i]);
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

Writer::Writer(std::string& out, Style style) : out_(out), style_(style) {}

// Separators and layout before a value or a key: a comma after an earlier sibling and, in
// the pretty style, a line break and the indent of the current level.
void Writer::before_value() {
  // key() has already written the comma, the indent and the colon, so its value adds none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_.push_back(',');
  f.empty = false;
  if (style_ == Style::Pretty) indent(out_, stack_.size());
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, true});
  return *this;
}

// The popped frame's object flag picks the bracket, so both closers share one body.
Writer& Writer::end_object() { return end_array(); }

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, true});
  return *this;
}

Writer& Writer::end_array() {
  if (stack_.empty()) return *this;
  const Frame f = stack_.back();
  stack_.pop_back();
  // The frame is popped by now, so the bracket lines up with the line that opened the container.
  // An empty container stays on one line as {} or [].
  if (style_ == Style::Pretty && !f.empty) indent(out_, stack_.size());
  out_.push_back(f.object ? '}' : ']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  write_escaped(out_, k);
  out_.append(style_ == Style::Pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_escaped(out_, s);
  return *this;
}

Writer& Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

// NaN and infinities have no JSON form; they are written as null.
Writer& Writer::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_.append("null");
  } else {
    detail::append_shortest(out_, v);
  }
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

// The text goes in unaltered, so it must be one complete JSON value; the pretty style does not
// re-indent it.
Writer& Writer::raw(std::string_view compact_json) {
  before_value();
  out_.append(compact_json);
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(v.boolean());
    case Value::Kind::Unsigned: return u64(v.u());
    case Value::Kind::Signed: return i64(v.i());
    case Value::Kind::Float: return f64(v.f());
    case Value::Kind::String: return string(v.str());
    case Value::Kind::Array:
      begin_array();
      for (const Value& item : v.items()) value(item);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.first);
        value(m.second);
      }
      return end_object();
  }
  return *this;
}

std::string to_string(const Value& v, Writer::Style style) {
  std::string out;
  Writer(out, style).value(v);
  return out;
}

}  // namespace halvenrod::json
