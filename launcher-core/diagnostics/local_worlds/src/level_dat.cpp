/*
 * Pulls three values out of a big-endian tag document with one cursor that only moves forward.
 * scan_level_dat steps through the root's entries, hands the compound named "Data" to walk_data
 * and passes the rest to skip_nbt_value, which recurses through nested lists and compounds. The
 * read helpers check the bytes left before they move the cursor, and a false result is passed
 * straight up, so a failure ends the scan without a partial answer. Names and texts stay views
 * into the input.
 */
#include "core/local_worlds/level_dat.hpp"

namespace halvenrod::core {
namespace {

enum Tag : std::uint8_t {
  End = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  ByteArray = 7,
  String = 8,
  List = 9,
  Compound = 10,
  IntArray = 11,
  LongArray = 12,
};

std::size_t remaining(const NbtCursor& c) { return c.input.size() - c.pos; }

// Comparing n with the bytes left, instead of adding it to pos, keeps a huge n from wrapping
// round; it is narrowed only once it is known to fit.
bool skip_bytes(NbtCursor& c, std::uint64_t n) {
  if (n > remaining(c)) return false;
  c.pos += static_cast<std::size_t>(n);
  return true;
}

bool read_u8(NbtCursor& c, std::uint8_t& out) {
  if (remaining(c) < 1) return false;
  out = static_cast<std::uint8_t>(c.input[c.pos]);
  c.pos += 1;
  return true;
}

bool read_be(NbtCursor& c, std::size_t width, std::uint64_t& out) {
  if (remaining(c) < width) return false;
  out = 0;
  for (std::size_t i = 0; i < width; ++i) out = (out << 8) | static_cast<unsigned char>(c.input[c.pos + i]);
  c.pos += width;
  return true;
}

bool read_i32(NbtCursor& c, std::int32_t& out) {
  std::uint64_t v = 0;
  if (!read_be(c, 4, v)) return false;
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return true;
}

bool read_name(NbtCursor& c, std::string_view& out) {
  std::uint64_t length = 0;
  if (!read_be(c, 2, length)) return false;
  if (length > remaining(c)) return false;
  out = c.input.substr(c.pos, static_cast<std::size_t>(length));
  c.pos += static_cast<std::size_t>(length);
  return true;
}

// Payload sizes of the fixed-size types, indexed by type; 0 for the others.
constexpr std::uint8_t kFixedSize[13] = {0, 1, 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0};

// An empty optional means "not seen yet", which lets walk_data catch a repeated entry as well as a
// missing one.
struct DataValues {
  std::optional<std::int32_t> data_version;
  std::optional<std::uint64_t> last_played;
  std::optional<std::string_view> level_name;
};

bool walk_data(NbtCursor& c, DataValues& values) {
  for (;;) {
    std::uint8_t type = 0;
    if (!read_u8(c, type)) return false;
    if (type == End) {
      return values.data_version && values.last_played && values.level_name && *values.data_version == kLevelDataVersion;
    }
    std::string_view name;
    if (!read_name(c, name)) return false;
    if (name == "DataVersion") {
      if (type != Int || values.data_version) return false;
      std::int32_t v = 0;
      if (!read_i32(c, v)) return false;
      values.data_version = v;
    } else if (name == "LastPlayed") {
      if (type != Long || values.last_played) return false;
      std::uint64_t raw = 0;
      if (!read_be(c, 8, raw)) return false;
      // Eight 0xFF bytes become -1 here and fail v < 1, so the cast back to unsigned only ever
      // sees positive values.
      const auto v = static_cast<std::int64_t>(raw);
      if (v < 1 || static_cast<std::uint64_t>(v) > kMaxLastPlayed) return false;
      values.last_played = static_cast<std::uint64_t>(v);
    } else if (name == "LevelName") {
      if (type != String || values.level_name) return false;
      std::string_view text;
      if (!read_name(c, text)) return false;
      values.level_name = text;
    } else if (!skip_nbt_value(c, type, 2)) {
      return false;
    }
  }
}

}  // namespace

bool skip_nbt_value(NbtCursor& c, std::uint8_t type, int depth) {
  // The range check must come before the lookup below, because type is the index into the 13
  // entries of kFixedSize.
  if (depth > kNbtMaxDepth || type < Byte || type > LongArray) return false;
  if (kFixedSize[type] != 0) return skip_bytes(c, kFixedSize[type]);
  switch (type) {
    case ByteArray:
    case IntArray:
    case LongArray: {
      std::int32_t count = 0;
      if (!read_i32(c, count) || count < 0) return false;
      const std::uint64_t width = type == ByteArray ? 1 : type == IntArray ? 4 : 8;
      // Negative counts are gone by now, and the largest product, 0x7FFFFFFF * 8, fits in 64 bits,
      // so skip_bytes compares the true size.
      return skip_bytes(c, static_cast<std::uint64_t>(count) * width);
    }
    case String: {
      std::uint64_t length = 0;
      return read_be(c, 2, length) && skip_bytes(c, length);
    }
    case List: {
      std::uint8_t element = 0;
      std::int32_t count = 0;
      if (!read_u8(c, element) || !read_i32(c, count) || count < 0) return false;
      // Fixed-size elements are jumped over in one step, so the nested length limit does not
      // apply: 262145 ints are a single skip of 1048580 bytes.
      if (element >= Byte && element <= Double) {
        return skip_bytes(c, static_cast<std::uint64_t>(count) * kFixedSize[element]);
      }
      // This bounds the element-by-element loop below. A type above 12 is refused even when the
      // list is empty.
      if (element > LongArray || count > kNbtMaxNestedListLength) return false;
      if (element == End) return count == 0;
      for (std::int32_t i = 0; i < count; ++i) {
        if (!skip_nbt_value(c, element, depth + 1)) return false;
      }
      return true;
    }
    case Compound: {
      for (;;) {
        std::uint8_t inner = 0;
        if (!read_u8(c, inner)) return false;
        if (inner == End) return true;
        std::string_view name;
        if (!read_name(c, name) || !skip_nbt_value(c, inner, depth + 1)) return false;
      }
    }
    default:
      return false;
  }
}

std::optional<LevelSummary> scan_level_dat(std::string_view inflated) {
  // A root needs at least its tag byte and a two-byte name length.
  if (inflated.size() < 3 || static_cast<std::uint8_t>(inflated[0]) != Compound) return std::nullopt;
  NbtCursor c{inflated, 1};
  std::string_view root_name;
  if (!read_name(c, root_name)) return std::nullopt;

  bool seen_data = false;
  DataValues values;
  for (;;) {
    std::uint8_t type = 0;
    if (!read_u8(c, type)) return std::nullopt;
    if (type == End) {
      // With seen_data set, walk_data has succeeded, so the optionals read below hold values. The
      // position check refuses bytes after the root's End.
      if (c.pos != inflated.size() || !seen_data) return std::nullopt;
      return LevelSummary{*values.level_name, *values.last_played};
    }
    std::string_view name;
    if (!read_name(c, name)) return std::nullopt;
    // An entry named "Data" of another type is skipped like an ordinary one.
    if (type == Compound && name == "Data") {
      if (seen_data) return std::nullopt;
      seen_data = true;
      if (!walk_data(c, values)) return std::nullopt;
    } else if (!skip_nbt_value(c, type, 1)) {
      return std::nullopt;
    }
  }
}

}  // namespace halvenrod::core
