/*
 * Tests two related records: the asset index, which maps names to hashes and sizes, and the entry
 * in version metadata that says where to download it. The index accepts objects and arrays,
 * whereas the entry is flat and accepts only an object or null. Error tests compare the whole
 * message, so they also fix the path and column at which each fault is reported.
 */
#include "tessellark/records/asset_index.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

// Forty hexadecimal digits, the length that the hash reader requires.
constexpr std::string_view kSha = "bdf48ef6b5d0d23bbb02e17d04865216179f510a";

json::Result<AssetIndex> read_index(std::string_view text) { return deserialize_asset_index(text); }

json::Result<std::optional<VersionAssetIndex>> read_entry(std::string_view text) {
  return test::read_text(text, deserialize_version_asset_index);
}

TEST(AssetIndex, ReadsBothFormsAndKeepsTheLaterObject) {
  // In the format string {{ and }} yield single braces, and {0} inserts the hash each time. The
  // input also checks that unknown members are skipped and that text after the closing brace is
  // not an error.
  auto index = read_index(fmt::format(
      R"({{"virtual":true,"objects":{{"icons/a.png":{{"hash":"{0}","size":3,"x":1}},"b":[7,"{0}"],"b":[8,"{0}"]}},"extra":null}} trailing)",
      kSha));
  ASSERT_TRUE(index) << error_text(index);
  EXPECT_FALSE(index->map_to_resources);
  EXPECT_TRUE(index->virtual_);
  // Two names remain from three entries, and b has size 8 from its second occurrence. Its array
  // form puts the size before the hash.
  ASSERT_EQ(index->objects.size(), 2u);
  EXPECT_EQ(index->objects.at("icons/a.png").size, 3u);
  EXPECT_EQ(encode_hex_bytes(index->objects.at("b").hash), kSha);
  EXPECT_EQ(index->objects.at("b").size, 8u);

  // The array order is map_to_resources, virtual, objects, so the true belongs to the first.
  auto array = read_index(R"([true,false,{}])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->map_to_resources);
  EXPECT_FALSE(array->virtual_);
  EXPECT_EQ(*read_index(R"({"objects":{}})"), AssetIndex{});
}

TEST(AssetIndex, ReportsFaults) {
  struct Case {
    std::string input, expected;
  };
  // The two flags may be missing but not null. The length 2 reported for [] is the position of
  // objects, the first element without a default. An object with neither size nor hash is reported
  // for size, which is checked first.
  const Case cases[] = {
      {"[]", "invalid length 2, expected struct AssetIndex with 3 elements at line 1 column 2"},
      {R"({"virtual":false,"map_to_resources":true})", "missing field `objects` at line 1 column 41"},
      {R"({"virtual":null,"objects":{}})", "virtual: invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"objects":{},"objects":{}})", "duplicate field `objects` at line 1 column 23"},
      {R"([false,false,{},1])", "trailing characters at line 1 column 17"},
      {R"("x")", "invalid type: string \"x\", expected struct AssetIndex at line 1 column 3"},
      {R"({"objects":[]})", "objects: invalid type: sequence, expected a map at line 1 column 11"},
      {fmt::format(R"({{"objects":{{"a":["{}",1]}}}})", kSha),
       "objects.a[0]: invalid type: string \"" + std::string(kSha) + "\", expected u32 at line 1 column 59"},
      {R"({"objects":{"a":{}}})", "objects.a: missing field `size` at line 1 column 18"},
      {R"({"objects":{"a":[1]}})",
       "objects.a: invalid length 1, expected struct AssetObject with 2 elements at line 1 column 19"},
      {R"({"objects":{"a":{"size":1,"hash":"abc"}}})",
       "objects.a.hash: invalid bytes string (40 hex characters) at line 1 column 38"},
      {R"({"objects":{"a":5}})",
       "objects.a: invalid type: integer `5`, expected struct AssetObject at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read_index(c.input)), c.expected) << c.input;
}

TEST(VersionAssetIndex, ReadsTheFlatEntryAndWritesItsFixedOrder) {
  EXPECT_EQ(*read_entry("null"), std::nullopt);
  // The download's url comes before the entry's own fields and an unknown member lies between
  // them, so this shows that order does not matter when reading.
  auto entry = read_entry(R"({"url":"https://x/17.json","totalSize":10,"extra":[1],"id":"17"})");
  ASSERT_TRUE(entry && *entry) << error_text(entry);
  EXPECT_EQ(**entry, (VersionAssetIndex{"17", 10, Download{"https://x/17.json", std::nullopt, std::nullopt}}));

  std::string out;
  json::Writer w(out);
  // A member written first checks that the entry is separated correctly from what precedes it.
  w.begin_object().key("id").string("x");
  serialize_asset_index_entry(w, **entry);
  w.end_object();
  // Own fields come first, then those of the download in the same object, with absent ones as
  // null.
  EXPECT_EQ(out,
            R"({"id":"x","assetIndex":{"id":"17","totalSize":10,"url":"https://x/17.json","size":null,"sha1":null}})");

  struct Case {
    std::string_view input, expected;
  };
  // 4294967296 is one more than a u32 can hold. A repeated id stops at the second key, column 34,
  // but a repeated url is found only when the kept members are decoded, so it is reported at the
  // closing brace, column 44.
  const Case cases[] = {
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","url":"u"})", "missing field `totalSize` at line 1 column 20"},
      {R"({"id":"a","totalSize":1})", "missing field `url` at line 1 column 24"},
      {R"({"id":"a","totalSize":4294967296,"url":"u"})",
       "totalSize: invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"([])", "invalid type: sequence, expected struct VersionAssetIndex at line 1 column 0"},
      {R"({"url":"u","url":"v","id":"a","id":"b"})", "duplicate field `id` at line 1 column 34"},
      {R"({"url":"u","url":"v","id":"a","totalSize":1})", "duplicate field `url` at line 1 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read_entry(c.input)), c.expected) << c.input;
}

}  // namespace
}  // namespace tessellark
