/*
 * Checks the 40-digit hash codec and the download record built on it, from JSON text to record and
 * back to text. The record is read in four ways: as an object, as a positional array, from members
 * a parent object has kept, and from a buffered value. Error texts are compared whole, including
 * path, line and column, so a change in when a fault is noticed shows up as well as a change in
 * wording. The map test ends with a round trip, which compares records and not text.
 */
#include "tessellark/records/download.hpp"

#include <gtest/gtest.h>

#include "tessellark/records/hex_bytes.hpp"
#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

// Digits 31 and 32 are the upper-case EF, so byte 15 shows that upper case decodes to the same
// 0xef as the lower-case pair behind byte 7. Encoding gives lower case, hence the second constant.
constexpr std::string_view kSha = "0123456789abcdef0123456789ABCDEF01234567";
constexpr std::string_view kShaLower = "0123456789abcdef0123456789abcdef01234567";

json::Result<Download> read(std::string_view text) { return test::read_text(text, deserialize_download); }

// write_download emits members without braces, so the caller must have an object open before the
// call and close it afterwards.
std::string written(const Download& d) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_download(w, d);
  w.end_object();
  return out;
}

TEST(HexBytes, DecodesFortyDigitsInEitherCase) {
  auto bytes = decode_hex_bytes(kSha);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->bytes[0], 0x01);
  EXPECT_EQ(bytes->bytes[7], 0xef);
  EXPECT_EQ(bytes->bytes[15], 0xef);
  EXPECT_EQ(encode_hex_bytes(*bytes), kShaLower);

  // The first two texts have 39 and 41 digits. The other four are exactly 40 bytes long, so a
  // length check lets them through and the digits themselves must be refused. A leading space or
  // plus sign matters because common number parsers accept both.
  const std::string bad[] = {
      std::string(kSha.substr(0, 39)),   std::string(kSha) + "0",           "g" + std::string(kSha.substr(1)),
      " " + std::string(kSha.substr(1)), "+" + std::string(kSha.substr(1)), "\xc3\xa9" + std::string(kSha.substr(2)),
  };
  for (const auto& text : bad) {
    auto r = decode_hex_bytes(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "invalid bytes string (40 hex characters)");
  }
}

TEST(Download, ReadsObjectAndArrayForms) {
  // Keys are matched by case, so URL with its number is skipped like any unknown member, as is the
  // nested extra. The size is the largest value a u32 holds.
  auto full =
      read(fmt::format(R"({{"URL":1,"sha1":"{}","size":4294967295,"url":"https://x/y","extra":{{"a":[1]}}}})", kSha));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->url, "https://x/y");
  EXPECT_EQ(full->size, 4294967295u);
  EXPECT_EQ(encode_hex_bytes(*full->sha1), kShaLower);
  // Members come out as url, size, sha1 whatever order they were read in, and unknown members are
  // gone.
  EXPECT_EQ(written(*full), fmt::format(R"({{"url":"https://x/y","size":4294967295,"sha1":"{}"}})", kShaLower));

  auto only_url = read(R"({"url":"u","size":null,"sha1":null})");
  ASSERT_TRUE(only_url);
  EXPECT_EQ(*only_url, (Download{"u", std::nullopt, std::nullopt}));
  EXPECT_EQ(written(*only_url), R"({"url":"u","size":null,"sha1":null})");

  // The array form goes by position: url, size, sha1. An empty slot needs an explicit null, as a
  // shorter array is refused.
  auto array = read(fmt::format(R"(["u", 5, "{}"])", kSha));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->size, 5u);
  EXPECT_EQ(*read(R"(["u",null,null])"), (Download{"u", std::nullopt, std::nullopt}));
}

TEST(Download, ReportsFaultsWithTheReadersTexts) {
  struct Case {
    std::string_view input, expected;
  };
  // The columns show when each fault is noticed. A duplicate is reported at the end of the second
  // key (column 16), before its value is read, while a missing url is known only at the closing
  // brace (column 10). Faults in a member's value carry its name as a prefix; missing and
  // duplicate fields do not.
  const Case cases[] = {
      {R"({"size":1})", "missing field `url` at line 1 column 10"},
      {R"({"url":"a","url":"b"})", "duplicate field `url` at line 1 column 16"},
      {R"({"url":"a","size":4294967296})",
       "size: invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"url":"a","size":-1})", "size: invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"url":"a","size":1.5})", "size: invalid type: floating point `1.5`, expected u32 at line 1 column 21"},
      {R"({"url":"a","sha1":"abc"})", "sha1: invalid bytes string (40 hex characters) at line 1 column 23"},
      {R"({"url":"a","sha1":5})",
       "sha1: invalid type: integer `5`, expected a bytes string (40 hex characters) at line 1 column 19"},
      {R"(["u",1])", "invalid length 2, expected struct Download with 3 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct Download with 3 elements at line 1 column 2"},
      {R"(["u",1,null,4])", "trailing characters at line 1 column 13"},
      {R"("u")", "invalid type: string \"u\", expected struct Download at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read(c.input)), c.expected) << c.input;
}

TEST(Download, FlattenedFromAParentsKeptMembers) {
  FlattenedMembers kept;
  // Buffered members have no reader position of their own, so errors are reported at this stored
  // place and under this stored path.
  kept.at = {3, 9};
  kept.path = "assetIndex";
  kept.members.emplace_back("path", json::Value::from_string("x"));
  kept.members.emplace_back("size", json::Value::from_u64(7));
  kept.members.emplace_back("url", json::Value::from_string("https://a"));
  auto d = deserialize_flattened_download(kept);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, (Download{"https://a", 7u, std::nullopt}));

  // The same buffer is reused: a second url is refused here, although a repeated key in a download
  // map replaces the earlier entry.
  kept.members.emplace_back("url", json::Value::from_string("https://b"));
  EXPECT_EQ(error_text(deserialize_flattened_download(kept)), "assetIndex: duplicate field `url` at line 3 column 9");
  kept.members.clear();
  kept.members.emplace_back("sha1", json::Value::from_string(std::string(kSha)));
  EXPECT_EQ(error_text(deserialize_flattened_download(kept)), "assetIndex: missing field `url` at line 3 column 9");

  // A buffered value keeps both forms.
  auto content = deserialize_download_content(
      json::Value::array({json::Value::from_string("u"), json::Value::null(), json::Value::null()}), {1, 1}, "files");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->url, "u");
}

TEST(Download, MapKeepsTheLaterEntryAndWritesEveryEntry) {
  auto map = test::read_text(R"({"client":{"url":"a"},"server":["s",1,null],"client":{"url":"b","size":2}})",
                             deserialize_download_map);
  ASSERT_TRUE(map) << map.error().text();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("client"), (Download{"b", 2u, std::nullopt}));

  // Column 0 means the bracket had not been consumed when the type was refused; a null is reported
  // after its four letters instead.
  auto not_a_map = test::read_text("[]", deserialize_download_map);
  EXPECT_EQ(error_text(not_a_map), "invalid type: sequence, expected a map at line 1 column 0");

  std::string out;
  json::Writer w(out);
  w.begin_object();
  // This call writes the downloads key together with the map, so it needs an open object but no
  // key from the caller.
  serialize_downloads_entry(w, DownloadMap{{"client", Download{"a", 1u, std::nullopt}}});
  w.end_object();
  EXPECT_EQ(out, R"({"downloads":{"client":{"url":"a","size":1,"sha1":null}}})");

  // Whatever order the map yields, reading the output gives the same map.
  std::string twice;
  json::Writer w2(twice);
  w2.begin_object();
  serialize_downloads_entry(w2, *map);
  w2.end_object();
  json::Reader r(twice);
  // Opening the object and taking its key leaves the reader on the value, which is where the map
  // reader has to start.
  ASSERT_TRUE(r.begin_object(""));
  ASSERT_TRUE(r.next_key());
  auto again = deserialize_download_map(r);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *map);
}

}  // namespace
}  // namespace tessellark
