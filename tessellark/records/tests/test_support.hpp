#pragma once
// Helpers for the record tests: run a reader over a text, and name a position in a text the
// way the JSON reader reports it (line from 1, column of the last byte consumed).

#include <fmt/format.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"

namespace tessellark::test {

namespace json = halvenrod::json;

template <class Fn>
auto read_text(std::string_view text, Fn&& fn) {
  json::Reader r(text);
  return fn(r);
}

// The error's full text, or "ok" when the read succeeded.
template <class R>
std::string error_text(const R& result) {
  if (result) return "ok";
  return result.error().text();
}

// " at line L column C" for the last byte of the `occurrence`-th `needle` in `text`.
inline std::string at_end_of(std::string_view text, std::string_view needle, std::size_t occurrence = 0) {
  std::size_t pos = text.find(needle);
  for (std::size_t i = 0; i < occurrence && pos != std::string_view::npos; ++i) pos = text.find(needle, pos + 1);
  if (pos == std::string_view::npos) return " <needle not found>";
  std::size_t last = pos + needle.size() - 1;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, last - line_start + 1);
}

inline std::string load_data(std::string_view name) {
  std::ifstream in(std::string(HALV_TEST_DATA_DIR) + "/" + std::string(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tessellark::test
