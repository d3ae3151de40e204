#pragma once
// JSON writer: compact (no white space) or pretty (two-space indent, as serde_json's
// pretty printer). Members come out in the order the caller writes them. Strings are
// escaped like serde_json: '"', '\\', \b \f \n \r \t, other control bytes as \u00XX
// (lower-case hex); everything else, '/' and non-ASCII included, is written as is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"

namespace halvenrod::json {

class Writer {
 public:
  enum class Style : std::uint8_t { Compact, Pretty };
  explicit Writer(std::string& out, Style style = Style::Compact);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& u64(std::uint64_t v);
  Writer& i64(std::int64_t v);
  // Shortest text that reads back to the same double, with ".0" on whole numbers (ryu-style).
  Writer& f64(double v);
  Writer& boolean(bool b);
  Writer& null();
  Writer& value(const Value& v);
  // A value that another serialiser already wrote compactly, inserted as it is.
  Writer& raw(std::string_view compact_json);

 private:
  void before_value();
  std::string& out_;
  Style style_;
  struct Frame {
    bool object;
    bool empty;
  };
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

// Serialises a Value compactly, or pretty-printed.
std::string to_string(const Value& v, Writer::Style style = Writer::Style::Compact);

// Appends the escaped form of `s`, quotes included.
void write_escaped(std::string& out, std::string_view s);

}  // namespace halvenrod::json
