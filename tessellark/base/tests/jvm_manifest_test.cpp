/*
 * Tests for two JSON readers: one for the index that lists runtime builds by platform and
 * component, and one for the manifest that lists the files of a single runtime. Both are fed from
 * a string through a source that hands out bytes piece by piece. The tests pin down which shapes
 * are accepted, such as arrays in place of objects, and how an error names the place where reading
 * stopped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "tessellark/base/java.hpp"

namespace tessellark::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lambda keeps its own view and shortens it with each call, which is why it is `mutable`. The
// characters are not copied, so the text must outlive the source.
std::unique_ptr<halvenrod::json::Source> source_of(std::string_view text) {
  return halvenrod::json::callback_source(
      [text](char* buffer, std::size_t capacity) mutable -> std::expected<std::size_t, std::string> {
        // The buffer may be smaller than what is left, and the rest then goes out on the next
        // call. Once the text is used up this gives 0, which marks the end.
        const std::size_t n = std::min(capacity, text.size());
        std::memcpy(buffer, text.data(), n);
        text.remove_prefix(n);
        return n;
      });
}

// The temporary source lives until the end of the full expression, so it is there for the whole
// read.
halvenrod::json::Result<JvmMetaManifest> index_of(std::string_view text) { return read_jvm_meta_manifest(*source_of(text)); }
halvenrod::json::Result<JvmManifest> manifest_of(std::string_view text) { return read_jvm_manifest(*source_of(text)); }

// One valid build in object form. It also stands before broken entries, so that an error has to
// name index 1.
constexpr std::string_view kBuild =
    R"({"availability":{"group":1,"progress":100},"manifest":{"url":"https://m/1.json","size":5},)"
    R"("version":{"name":"21.0.3","released":"2024-04-16T10:00:00Z"}})";

TEST(JvmManifestTest, IndexReadsEveryPlatformStrictly) {
  // The second build is the same structure in array form, with its fields in order, so [2,3] means
  // group 2 and progress 3. The unknown key `extra` is skipped along with its nested value, and
  // text after the closing brace is not an error. Doubled braces are escapes for the format call.
  auto index = index_of(fmt::format(R"({{"linux":{{"java-runtime-delta":[{0},{{"availability":[2,3],"manifest":["u",null,null],"version":["x","2024-01-01T00:00:00+02:00"],"extra":[1,{{"x":null}}]}}],"empty":[]}},"gamecore":{{}}}} trailing)", kBuild));
  ASSERT_TRUE(index) << index.error().text();
  const auto& builds = index->at("linux").at("java-runtime-delta");
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[0].version.name, "21.0.3");
  EXPECT_EQ(builds[0].manifest.size, 5u);
  EXPECT_EQ(builds[0].version.released.offset_seconds, 0);
  EXPECT_EQ(builds[1].availability.progress, 3);
  // +02:00 is 2 * 3600 = 7200 seconds.
  EXPECT_EQ(builds[1].version.released.offset_seconds, 7200);
  EXPECT_TRUE(index->at("linux").at("empty").empty());

  struct Case {
    std::string document;
    std::string error;
  };
  // Each message starts with the path to the bad value, when there is one. 300 is refused because
  // a u8 ends at 255, a one-element array because the structure has three fields, and a release
  // time because it lacks an offset.
  const std::vector<Case> failures = {
      {fmt::format(R"({{"linux":{{"a":[{}]}},"windows-x64":{{"java-runtime-delta":[{},{{"availability":{{"group":1,"progress":300}}}}]}}}})",
                   kBuild, kBuild),
       "windows-x64.java-runtime-delta[1].availability.progress: invalid value: integer `300`, expected u8"},
      {R"({"linux":{"a":[[{"group":1,"progress":1}]]}})",
       "linux.a[0]: invalid length 1, expected struct JvmMetaManifestVariant with 3 elements"},
      {R"({"linux":{"a":[{"availability":{"group":1,"progress":1},"manifest":{"url":"u"},"version":{"name":"n","released":"2024-04-16T10:00:00"}}]}})",
       "linux.a[0].version.released: "},
      {R"({"linux":{"a":[{"availability":{"group":-1,"progress":1}}]}})", "linux.a[0].availability.group: invalid"},
      {R"({"linux":{"a":{}}})", "linux.a: invalid type: map, expected a sequence"},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"linux":)", "linux: EOF while parsing a value"},
  };
  for (const Case& c : failures) {
    auto failed = index_of(c.document);
    ASSERT_FALSE(failed) << c.document;
    // Only the start is compared, since some rows leave the rest of the message open.
    EXPECT_THAT(failed.error().text(), StartsWith(c.error));
  }
}

TEST(JvmManifestTest, FileEntriesAreTaggedByTypeWhereverItStands) {
  // The type may stand before or after the other fields, and in array form it is the first
  // element. The key "a" comes twice with different types.
  auto manifest = manifest_of(R"({"files":{
    "a": {"downloads": {"raw": {"url": "u"}}, "type": "file"},
    "b": {"type": "file", "executable": true, "downloads": {"raw": {"url": "u"}, "lzma": {"url": "l"}}},
    "c": {"type": "directory", "executable": true},
    "d": ["directory"],
    "e": ["file", true, {"raw": {"url": "u"}, "lzma": null}],
    "f": ["link", "../x"],
    "a": {"type": "link", "target": "later"}
  }})");
  ASSERT_TRUE(manifest) << manifest.error().text();
  const auto& files = manifest->files;
  // The later entry replaced the earlier one, so "a" is a link and no longer a file.
  EXPECT_EQ(files.at("a").type, JvmManifestFile::Type::Link);
  EXPECT_EQ(files.at("a").target, "later");
  EXPECT_TRUE(files.at("b").executable);
  EXPECT_EQ(files.at("b").downloads->lzma->url, "l");
  EXPECT_EQ(files.at("c").type, JvmManifestFile::Type::Directory);
  EXPECT_EQ(files.at("d").type, JvmManifestFile::Type::Directory);
  EXPECT_TRUE(files.at("e").executable);
  // An explicit null counts the same as a missing field.
  EXPECT_FALSE(files.at("e").downloads->lzma);
  EXPECT_EQ(files.at("f").target, "../x");
  // The manifest itself may be an array too, with `files` as its only element. A file that does
  // not mention `executable` is not executable.
  auto plain = manifest_of(R"([{"x":{"type":"file","downloads":{"raw":{"url":"u"}}}}])");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->files.at("x").executable);

  struct Case {
    std::string entry;
    std::string error;
  };
  // A bad type value is located at `files.x.type`, but errors in the remaining fields stop at
  // `files.x`, even for a `url` missing deep inside `lzma`. Variant names are case-sensitive, and
  // in array form `executable` cannot be left out.
  const std::vector<Case> failures = {
      {R"({"type":"File"})", "files.x.type: unknown variant `File`, expected one of `directory`, `file`, `link`"},
      {R"({"type":1})", "files.x.type: invalid type: integer `1`"},
      {R"({"downloads":{}})", "files.x: missing field `type`"},
      {R"({"type":"file","type":"file"})", "files.x: duplicate field `type`"},
      {R"([])", "files.x: missing field `type`"},
      {R"(["directory",1])", "files.x: "},
      {R"(["file",{"raw":{"url":"u"}}])", "files.x: invalid type: map, expected a boolean"},
      {R"({"type":"file","executable":"true","downloads":{"raw":{"url":"u"}}})", "files.x: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"file","downloads":{"raw":{"url":"u"},"lzma":{}}})", "files.x: missing field `url`"},
      {R"({"type":"link"})", "files.x: missing field `target`"},
      {R"("file")", "files.x: invalid type: string \"file\", expected internally tagged enum JvmManifestFile"},
  };
  for (const Case& c : failures) {
    auto failed = manifest_of(R"({"files":{"x":)" + c.entry + "}}");
    ASSERT_FALSE(failed) << c.entry;
    EXPECT_THAT(failed.error().text(), StartsWith(c.error)) << c.entry;
  }
  // A manifest without `files` is an error and not an empty runtime.
  auto no_files = manifest_of("{}");
  ASSERT_FALSE(no_files);
  EXPECT_THAT(no_files.error().text(), HasSubstr("missing field `files`"));
}

}  // namespace
}  // namespace tessellark::test
