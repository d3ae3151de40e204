// The game maker's and the loader's own documents, as their services send them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/json/source.hpp"
#include "tessellark/records/version_metadata.hpp"
#include "test_support.hpp"

namespace tessellark {
namespace {

using test::at_end_of;
using test::error_text;
namespace json = halvenrod::json;

// Each name is a data file that goes through the full round trip. Two of them, 1.21.1.json and
// neoforge-21.1.219.json, are loaded again by name below, where exact values are expected of them.
const char* const kDocuments[] = {"1.21.1.json", "1.20.1.json", "26w14a.json", "neoforge-21.1.162.json",
                                  "neoforge-21.1.219.json"};

// Reads through a byte stream in small uneven pieces, as an archive entry hands them over.
json::Result<VersionMetadata> read_streamed(const std::string& text) {
  // The callback holds this counter and the text by reference, so both must outlive the source.
  // They do, as the source is used up and destroyed within this function.
  std::size_t offset = 0;
  auto source =
      json::callback_source([&](char* buffer, std::size_t capacity) -> std::expected<std::size_t, std::string> {
        // At most seven bytes are handed over per call, so longer keys and strings are split
        // between reads. A 20-byte text would arrive as 7, 7, 6 and then 0, which marks the end.
        // The explicit size_t gives all three values the one type std::min needs.
        std::size_t n = std::min({capacity, text.size() - offset, std::size_t{7}});
        std::memcpy(buffer, text.data() + offset, n);
        offset += n;
        return n;
      });
  return deserialize_version_metadata(*source);
}

TEST(RealDocuments, ReadWriteAndReadAgainToTheSameRecord) {
  for (const char* name : kDocuments) {
    SCOPED_TRACE(name);
    const std::string text = test::load_data(name);
    ASSERT_FALSE(text.empty());
    auto first = deserialize_version_metadata(text);
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_FALSE(first->libraries.empty());

    auto streamed = read_streamed(text);
    ASSERT_TRUE(streamed) << error_text(streamed);
    // How the bytes are cut up must not affect the record, so the streamed read has to equal the
    // read from memory.
    EXPECT_EQ(*streamed, *first);

    auto written = version_metadata_to_string(*first);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->starts_with(R"({"id":")"));
    auto again = deserialize_version_metadata(*written);
    ASSERT_TRUE(again) << error_text(again);
    // Records are compared and not texts, because writing normalizes: an offset of +00:00 comes
    // back as Z, for example.
    EXPECT_EQ(*again, *first);
  }
}

TEST(RealDocuments, FieldsTheInstallersUse) {
  auto game = *deserialize_version_metadata(test::load_data("1.21.1.json"));
  EXPECT_EQ(game.id, "1.21.1");
  EXPECT_EQ(game.type, VersionType::Release);
  EXPECT_EQ(format_date_time(*game.releaseTime), "2024-08-08T12:24:45Z");
  EXPECT_EQ(game.javaVersion->majorVersion, 21u);
  EXPECT_EQ(game.javaVersion->component, "java-runtime-delta");
  EXPECT_EQ(game.assetIndex->id, "17");
  EXPECT_EQ(game.assetIndex->totalSize, 805509775u);
  EXPECT_EQ(encode_hex_bytes(*game.downloads.at("client").sha1), "30c73b1c5da787909b2f73340419fdf13b9def88");
  EXPECT_EQ(game.downloads.at("client").size, 26836906u);
  const VersionLogging& logging = game.logging.at("client");
  EXPECT_EQ(logging.file.id, "client-1.12.xml");
  EXPECT_EQ(logging.file.download.size, 888u);
  EXPECT_EQ(game.mainClass, "net.minecraft.client.main.Main");
  ASSERT_TRUE(game.arguments);
  // The first game argument must be the plain string alternative; std::get throws for any other,
  // which fails the test.
  EXPECT_EQ(std::get<std::string>(game.arguments->game.front()), "--username");
  auto natives = std::find_if(game.libraries.begin(), game.libraries.end(),
                              [](const VersionLibrary& l) { return l.rules.has_value(); });
  // This stops the test before the next line could dereference the end iterator.
  ASSERT_NE(natives, game.libraries.end());
  EXPECT_FALSE(natives->rules->empty());

  auto loader = *deserialize_version_metadata(test::load_data("neoforge-21.1.219.json"));
  EXPECT_EQ(loader.inheritsFrom, "1.21.1");
  // The loader writes its times without an offset; they are taken as UTC and written strictly.
  EXPECT_EQ(format_date_time(*loader.time), "2026-01-27T17:25:43.314347411Z");
  // Members the loader's document leaves out read as an empty map or an absent value. Nothing is
  // filled in from the version named by inheritsFrom.
  EXPECT_TRUE(loader.downloads.empty());
  EXPECT_FALSE(loader.assetIndex);
}

// One change to a real document, and the exact failure it must give.
TEST(RealDocuments, MutationsFailWithPathAndPosition) {
  const std::string original = test::load_data("1.21.1.json");
  // EXPECT is used because an ASSERT returns without a value, which a lambda returning a string
  // does not allow. The explicit npos test therefore guards the replace, and a text that was not
  // found leaves the copy unchanged. Only the first match is replaced.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string doc = original;
    std::size_t at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) doc.replace(at, from.size(), to);
    return doc;
  };

  // The newline and closing brace tie the match to a type that ends its object at the left margin,
  // so the document's own type is changed and not a nested one.
  const std::string wrong_case = replaced("\"type\": \"release\"\n}", "\"type\": \"Release\"\n}");
  EXPECT_EQ(error_text(deserialize_version_metadata(wrong_case)),
            "type: unknown variant `Release`, expected one of `release`, `snapshot`, `old_beta`, `old_alpha`" +
                at_end_of(wrong_case, "\"Release\""));

  std::string null_map = original;
  // The quoted key, colon and space are 11 characters, so this lands on the opening brace. The
  // replaced range stops before the comma ahead of mainClass, so the result is still well-formed
  // JSON and the type is the only fault.
  std::size_t logging = null_map.find("\"logging\": {") + 11;
  null_map.replace(logging, null_map.find(",\n    \"mainClass\"") - logging, "null");
  EXPECT_EQ(error_text(deserialize_version_metadata(null_map)),
            "logging: invalid type: null, expected a map" + at_end_of(null_map, "\"logging\": null"));

  const std::string duplicate =
      replaced("\"minimumLauncherVersion\"", "\"mainClass\": \"x\",\n    \"minimumLauncherVersion\"");
  // The failure belongs to the second mainClass key, hence the index 1, and it comes before that
  // key's value is read.
  EXPECT_EQ(error_text(deserialize_version_metadata(duplicate)),
            "duplicate field `mainClass`" + at_end_of(duplicate, "\"mainClass\"", 1));

  // The match starts at size so that the comma after it goes too; a comma left behind would give a
  // syntax error instead. The absence of url is known only when the file object closes, so the
  // expected position includes that brace.
  const std::string no_url = replaced(
      "\"size\": 888,\n                \"url\": "
      "\"https://piston-data.mojang.com/v1/objects/bd65e7d2e3c237be76cfbef4c2405033d7f91521/client-1.12.xml\"",
      "\"size\": 888");
  EXPECT_EQ(error_text(deserialize_version_metadata(no_url)),
            "logging.client.file: missing field `url`" + at_end_of(no_url, "\"size\": 888\n            }"));

  // A date alone is a valid JSON string, so the fault comes from the date reader and is placed at
  // the string's closing quote, under the member's name.
  const std::string no_time =
      replaced("\"releaseTime\": \"2024-08-08T12:24:45+00:00\"", "\"releaseTime\": \"2024-08-08\"");
  EXPECT_EQ(error_text(deserialize_version_metadata(no_time)),
            "releaseTime: premature end of input" + at_end_of(no_time, "\"2024-08-08\""));
}

}  // namespace
}  // namespace tessellark
