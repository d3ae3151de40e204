// Descriptions of found values in "invalid type" / "invalid value" messages.

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>

#include "common/json/reader.hpp"
#include "shortest_double.hpp"

namespace halvenrod::json::found {
namespace {

// Code points shown escaped inside a quoted string: controls, format characters, separators
// and combining marks, which would otherwise be invisible or glue onto the quote.
bool shown_escaped(std::uint32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c == 0xAD || (c >= 0x300 && c <= 0x36F)) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return true;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;  // private use
  return false;
}

// Decodes one code point of valid UTF-8 starting at s[i]; advances i.
std::uint32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  std::uint32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3Fu);
  i += static_cast<std::size_t>(len);
  return c;
}

}  // namespace

std::string null() { return "null"; }

std::string boolean(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string unsigned_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }

std::string signed_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }

std::string floating(double v) {
  std::string out = "floating point `";
  if (std::isnan(v)) {
    out.append("NaN");
  } else if (std::isinf(v)) {
    out.append(v < 0 ? "-inf" : "inf");
  } else {
    detail::append_shortest(out, v);
  }
  out.push_back('`');
  return out;
}

// The text in double quotes, with quotes, backslashes and invisible characters escaped the
// way a debug print shows them (\", \\, \n, \u{7f}).
std::string string(std::string_view s) {
  std::string out = "string \"";
  out.reserve(out.size() + s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const std::uint32_t c = decode(s, i);
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\0': out.append("\\0"); continue;
      default: break;
    }
    if (shown_escaped(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

std::string sequence() { return "sequence"; }

std::string map() { return "map"; }

std::string value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(v.boolean());
    case Value::Kind::Unsigned: return unsigned_integer(v.u());
    case Value::Kind::Signed: return signed_integer(v.i());
    case Value::Kind::Float: return floating(v.f());
    case Value::Kind::String: return string(v.str());
    case Value::Kind::Array: return sequence();
    case Value::Kind::Object: return map();
  }
  return null();
}

}  // namespace halvenrod::json::found
