#include "core/local_worlds/gzip_member.hpp"

#include <zlib.h>

#include <algorithm>

namespace halvenrod::core {

std::optional<std::string> inflate_gzip_member(std::string_view compressed, std::size_t max_output) {
  z_stream stream{};
  // 16 + 15: gzip wrapper only, largest window; zlib checks the header, CRC-32 and length.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};

  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  // One byte over the cap is room enough to tell "exactly the cap" from "more".
  const std::size_t cap = max_output + 1;
  for (;;) {
    if (out.size() == cap) return std::nullopt;
    const std::size_t old = out.size();
    const std::size_t grow = std::min<std::size_t>(cap - old, std::max<std::size_t>(old, 64 * 1024));
    out.resize(old + grow);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    stream.avail_out = static_cast<uInt>(grow);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    out.resize(old + grow - stream.avail_out);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with input left means only that the output was full; input used up
    // without the member's end is a truncated file.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && stream.avail_in != 0 && stream.avail_out == 0)) return std::nullopt;
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) return std::nullopt;
  }
  if (out.size() > max_output || stream.avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace halvenrod::core
