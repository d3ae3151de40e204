/*
 * Takes library lists through reading, writing and failing. The reading test covers object and
 * array forms, nulls, defaults and repeated keys in one list, then writes the records and reads
 * them back to an equal list. The writing test fixes which members are left out, and the last
 * table ties each fault to a path such as [0].downloads.artifact and to a column. Absent and empty
 * are kept apart for natives and rules, and both reading and writing have to respect that.
 */
#include "tessellark/records/library.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

constexpr std::string_view kSha = "d2c3e0b5e0d2c3e0b5e0d2c3e0b5e0d2c3e0b5e0";

json::Result<std::vector<VersionLibrary>> read(std::string_view text) {
  return test::read_text(text, read_library_list);
}

// Unlike the download writer, this one can fail, so its result is checked here. It writes the
// libraries key itself and needs an open object.
std::string written(const std::vector<VersionLibrary>& libraries) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  EXPECT_TRUE(serialize_libraries_entry(w, libraries));
  w.end_object();
  return out;
}

TEST(Library, ReadsEveryFieldAndDefaults) {
  // Doubled braces are fmt escapes, so ${{arch}} reaches the reader as ${arch}, and {0} is the
  // hash. The four entries are a full object, one whose optional members are null, a positional
  // array, and one whose downloads is a one-element array.
  auto libs = read(fmt::format(R"([
    {{"name":"org.lwjgl:lwjgl:3.3.3","downloads":{{"artifact":{{"path":"org/lwjgl/lwjgl-3.3.3.jar","sha1":"{0}",
      "size":10,"url":"https://libraries.example/lwjgl.jar","extra":{{"x":[1]}}}},
      "classifiers":{{"natives-linux":{{"path":null,"url":"a"}},"natives-linux":{{"url":"b"}}}}}},
      "natives":{{"linux":"natives-linux","windows":"natives-windows-${{arch}}","linux":"natives-linux"}},
      "rules":[{{"action":"allow"}}],"url":"https://maven.example/","unknown":[{{}}]}},
    {{"name":"a:b:1","natives":null,"rules":null,"url":null,"downloads":{{"artifact":null}}}},
    ["a:b:2",{{}},null,[],null],
    {{"name":"a:b:3","downloads":[null]}}
  ])",
                               kSha));
  ASSERT_TRUE(libs) << error_text(libs);
  ASSERT_EQ(libs->size(), 4u);
  const VersionLibrary& lwjgl = (*libs)[0];
  EXPECT_EQ(gav_text(lwjgl.name), "org.lwjgl:lwjgl:3.3.3");
  ASSERT_TRUE(lwjgl.downloads.artifact);
  EXPECT_EQ(lwjgl.downloads.artifact->path, "org/lwjgl/lwjgl-3.3.3.jar");
  EXPECT_EQ(lwjgl.downloads.artifact->download.size, 10u);
  // The classifier key appears twice and the later entry wins. The linux key under natives is
  // repeated too, which is why two entries are expected there and not three.
  EXPECT_EQ(lwjgl.downloads.classifiers.at("natives-linux").download.url, "b");
  EXPECT_EQ(lwjgl.natives->at("windows"), "natives-windows-${arch}");
  EXPECT_EQ(lwjgl.natives->size(), 2u);
  EXPECT_EQ(lwjgl.rules->size(), 1u);
  EXPECT_EQ(lwjgl.url, "https://maven.example/");

  const VersionLibrary bare{*parse_gav("a:b:1"), {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ((*libs)[1], bare);
  // An empty list is a present value, while the null in the previous entry leaves rules absent.
  EXPECT_EQ((*libs)[2].rules, RuleList{});
  // The array [null] supplies the artifact slot, and the classifiers slot falls back to empty. An
  // array without any element is refused, as the fault table shows.
  EXPECT_EQ((*libs)[3].downloads, VersionLibraryDownloads{});

  // The list reader wants the bare array, so the wrapper is cut off: {"libraries": is 13
  // characters, and the closing brace makes 14 in all.
  auto again = read(written(*libs).substr(13, written(*libs).size() - 14));
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(*again, *libs);
}

TEST(Library, WritesMembersOnlyUnderTheirConditions) {
  VersionLibrary only_name{*parse_gav("a:b:1@jar"), {}, std::nullopt, std::nullopt, std::nullopt};
  // Natives and rules are present but empty, so both must be written. Downloads is left out of the
  // first library because it holds nothing, and classifiers is left out here while the artifact is
  // written.
  VersionLibrary with_empty{
      *parse_gav("a:b:2"), {}, std::unordered_map<std::string, std::string>{}, RuleList{}, "https://r/"};
  with_empty.downloads.artifact = VersionLibraryDownload{std::nullopt, Download{"u", std::nullopt, std::nullopt}};
  EXPECT_EQ(written({only_name, with_empty}),
            R"({"libraries":[{"name":"a:b:1"},{"name":"a:b:2","downloads":{"artifact":{"path":null,"url":"u",)"
            R"("size":null,"sha1":null}},"natives":{},"rules":[],"url":"https://r/"}]})");
  EXPECT_EQ(written({}), R"({"libraries":[]})");

  // The byte ff cannot occur in UTF-8, so the path has no JSON form and the writer must report an
  // error. The text carries no position, since nothing is being read.
  with_empty.downloads.artifact->path = std::string("bad\xff.jar");
  std::string out;
  json::Writer w(out);
  w.begin_object();
  EXPECT_EQ(error_text(serialize_libraries_entry(w, {with_empty})), "path contains invalid UTF-8 characters");
}

TEST(Library, ReportsFaultsWithTheirLocation) {
  struct Case {
    std::string_view input, expected;
  };
  // An artifact's path is checked as it is read, but its other members wait until the object
  // closes. So the second path is reported (column 71) ahead of the bad hash before it, and a bad
  // classifier hash is reported at the closing brace (column 72), not at its value. An array of
  // one name fails with length 2, because downloads has a default and natives is the first slot
  // that cannot be filled.
  const Case cases[] = {
      {R"(null)", "invalid type: null, expected a sequence at line 1 column 4"},
      {R"([{}])", "[0]: missing field `name` at line 1 column 3"},
      {R"([{"name":"a:b:1","name":"a:b:1"}])", "[0]: duplicate field `name` at line 1 column 23"},
      {R"([{"name":"a:b"}])",
       "[0].name: invalid string gav (group:artifact:version[:classifier][@extension]) at line 1 column 14"},
      {R"([{"name":"a:b:1","downloads":null}])",
       "[0].downloads: invalid type: null, expected struct VersionLibraryDownloads at line 1 column 33"},
      {R"([{"name":"a:b:1","downloads":{"classifiers":null}}])",
       "[0].downloads.classifiers: invalid type: null, expected a map at line 1 column 48"},
      {R"([{"name":"a:b:1","natives":{"linux":null}}])",
       "[0].natives.linux: invalid type: null, expected a string at line 1 column 40"},
      {R"([{"name":"a:b:1","x":[1,}])", "[0].x: expected value at line 1 column 25"},
      {R"([{"name":"a:b:1","downloads":{"artifact":{"path":"p","sha1":"zz","path":"q"}}}])",
       "[0].downloads.artifact: duplicate field `path` at line 1 column 71"},
      {R"([{"name":"a:b:1","downloads":{"artifact":{"path":"p"}}}])",
       "[0].downloads.artifact: missing field `url` at line 1 column 53"},
      {R"([{"name":"a:b:1","downloads":{"classifiers":{"n":{"url":"u","sha1":"zz"}}}}])",
       "[0].downloads.classifiers.n.sha1: invalid bytes string (40 hex characters) at line 1 column 72"},
      {R"([{"name":"a:b:1","downloads":{"artifact":{"path":5,"url":"u"}}}])",
       "[0].downloads.artifact.path: invalid type: integer `5`, expected path string at line 1 column 50"},
      {R"([{"name":"a:b:1","downloads":{"artifact":["p","u"]}}])",
       "[0].downloads.artifact: invalid type: sequence, expected struct VersionLibraryDownload at line 1 column 41"},
      {R"([["a:b:1"]])", "[0]: invalid length 2, expected struct VersionLibrary with 5 elements at line 1 column 10"},
      {R"([[]])", "[0]: invalid length 0, expected struct VersionLibrary with 5 elements at line 1 column 3"},
      {R"([["a:b:1",{},null,null,null,1]])", "[0]: trailing characters at line 1 column 29"},
      {R"([{"name":"a:b:1","downloads":[]}])",
       "[0].downloads: invalid length 0, expected struct VersionLibraryDownloads with 2 elements at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read(c.input)), c.expected) << c.input;
}

}  // namespace
}  // namespace tessellark
