#pragma once
// Builds tag-format documents and gzip files for the world tests, so each fixture is
// visible in the test that uses it.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace halvenrod::core::testing {

class Nbt {
 public:
  Nbt& tag(std::uint8_t type, std::string_view name) {
    u8(type);
    str(name);
    return *this;
  }
  Nbt& u8(std::uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  Nbt& be(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Nbt& str(std::string_view s) {
    be(s.size(), 2);
    out_.append(s);
    return *this;
  }
  Nbt& raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
  }
  Nbt& end() { return u8(0); }

  Nbt& int_tag(std::string_view name, std::int32_t v) { return tag(3, name).be(static_cast<std::uint32_t>(v), 4); }
  Nbt& long_tag(std::string_view name, std::int64_t v) { return tag(4, name).be(static_cast<std::uint64_t>(v), 8); }
  Nbt& string_tag(std::string_view name, std::string_view v) { return tag(8, name).str(v); }

  [[nodiscard]] const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// A whole level document: root compound, "Data" with the three values around `extra`.
inline std::string level_dat(std::string_view level_name, std::int64_t last_played, std::int32_t data_version = 3955,
                             std::string_view extra = {}) {
  Nbt n;
  n.tag(10, "").tag(10, "Data").int_tag("DataVersion", data_version).raw(extra);
  n.string_tag("LevelName", level_name).long_tag("LastPlayed", last_played).end().end();
  return n.bytes();
}

// `level` Z_NO_COMPRESSION stores the data, so the file's size follows from the document's.
inline std::string gzip(std::string_view data, int level = Z_BEST_COMPRESSION) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace halvenrod::core::testing
