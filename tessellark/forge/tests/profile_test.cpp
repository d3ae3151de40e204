/*
 * Feeds install profiles to the two readers and checks the parsed values or the error text. The
 * modern reader gets a real profile from the test data, then tables of small documents that pin
 * down which JSON shapes are accepted and how errors are worded. The legacy reader is tested for a
 * missing part and for the version document it carries inside. The tables share a fragment with
 * the required fields, so each case shows just the part it is about.
 */
#include <gtest/gtest.h>

#include "../../base/tests/install_fixture.hpp"
#include "tessellark/forge/profile.hpp"

namespace tessellark {
namespace {

TEST(InstallProfile, ReadsTheRealNeoForgeProfile) {
  // The macro is joined to the file name at compile time, so it has to be defined as a string
  // literal.
  auto profile = read_modern_install_profile(test::read_file(HALV_TEST_DATA_DIR "/neoforge-21.11.42-install_profile.json"));
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->minecraft, "1.21.11");
  EXPECT_EQ(profile->json, "/version.json");
  EXPECT_FALSE(profile->path);
  EXPECT_EQ(profile->libraries.size(), 31u);
  ASSERT_EQ(profile->processors.size(), 3u);
  EXPECT_EQ(profile->processors[0].sides, std::vector<InstallSide>{InstallSide::Server});
  // A processor without "sides" leaves the field unset, which is kept apart from an empty list.
  EXPECT_FALSE(profile->processors[1].sides);
  EXPECT_EQ(profile->processors[1].args[1], "DOWNLOAD_MOJMAPS");
  EXPECT_EQ(profile->processors[0].jar.text(), "net.neoforged.installertools:installertools:4.0.6:fatjar");
  // The reader keeps data values as written. Square brackets and leading slashes get their meaning
  // later, when the values are resolved.
  EXPECT_EQ(profile->data.at("PATCHED").client, "[net.neoforged:minecraft-client-patched:21.11.42]");
  EXPECT_EQ(profile->data.at("BINPATCH").server, "/data/client.lzma");
}

TEST(InstallProfile, ShapesThatRead) {
  // The fragment has no braces, so each case can add its own fields before it closes the object.
  const std::string base = R"("minecraft":"1.21.1","json":"/version.json")";
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const ModernInstallProfile&)> check;
  };
  // "data" may be an object or an empty array, and a value in it may be an object or a pair of
  // client and server text. For the repeated key "A" the second form wins, so client is "2" and
  // not "1". A whole profile may also be an array of its fields in order, where null leaves path
  // unset.
  const Case cases[] = {
      {"empty data array", "{" + base + R"(,"data":[]})", [](auto& p) { EXPECT_TRUE(p.data.empty()); }},
      {"empty data object", "{" + base + R"(,"data":{}})",
       [](auto& p) {
         EXPECT_TRUE(p.data.empty());
         EXPECT_TRUE(p.libraries.empty() && p.processors.empty());
       }},
      {"later key wins", "{" + base + R"(,"data":{"A":{"client":"1","server":"x"},"A":["2","y"]}})",
       [](auto& p) { EXPECT_EQ(p.data.at("A").client, "2"); }},
      {"processor forms", "{" + base + R"(,"data":[],"processors":[["a:b:1"],{"jar":"a:b:1","sides":null},
          {"jar":"a:b:1","sides":[]},{"jar":"a:b:1","sides":["client","client"],"outputs":{"f":"1","f":"2"},
          "comment":{"any":[1,2]}}]})",
       [](auto& p) {
         ASSERT_EQ(p.processors.size(), 4u);
         // The first processor is an array with just the jar; the fields left off its end read as
         // empty.
         EXPECT_TRUE(p.processors[0].args.empty() && p.processors[0].classpath.empty());
         // A null reads as unset, while the empty list in the next processor stays an empty list.
         // The two must not be merged.
         EXPECT_FALSE(p.processors[1].sides);
         EXPECT_EQ(p.processors[2].sides, std::vector<InstallSide>{});
         // Repeated sides are kept as written. Repeated output names are not: the later value
         // replaces the earlier one. The unknown "comment" field is skipped whatever it holds.
         EXPECT_EQ(p.processors[3].sides->size(), 2u);
         EXPECT_EQ(p.processors[3].outputs.at("f"), "2");
       }},
      {"array form with null path", R"(["1.21.1",null,"/version.json",[],[],[]])", [](auto& p) { EXPECT_FALSE(p.path); }},
      {"text after the value", "{" + base + R"(,"data":[]} {"x":1})", [](auto&) {}},
  };
  // The last case passes with a check that does nothing: what matters is that text after the first
  // JSON value does not make the read fail.
  for (const Case& c : cases) {
    auto profile = read_modern_install_profile(c.text);
    ASSERT_TRUE(profile) << c.name << ": " << profile.error().text();
    c.check(*profile);
  }
}

TEST(InstallProfile, ReadErrorsNameTheElement) {
  const std::string base = R"("minecraft":"1.21.1","json":"v.json")";
  // Each message starts with the path to the bad element, indexes included, so a fourth processor
  // with a bad jar is "processors[3].jar". A repeated struct field such as "jar" is an error,
  // although repeated keys in maps are not. A processor array takes at most five elements, so a
  // sixth counts as trailing characters. A byte-order mark is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + base + R"(,"data":[1]})", "data: data did not match any variant of untagged enum SomeOrSeq"},
      {"{" + base + R"(,"data":null})", "data: data did not match any variant of untagged enum SomeOrSeq"},
      {"{" + base + R"(,"data":{"A":{"client":"x"}}})", "data: data did not match any variant of untagged enum SomeOrSeq"},
      {"{" + base + R"(,"data":[],"processors":[{"jar":"a:b:1","sides":["both"]}]})",
       "processors[0].sides[0]: unknown variant `both`, expected `client` or `server`"},
      {"{" + base + R"(,"data":[],"processors":[[]]})",
       "processors[0]: invalid length 0, expected struct InstallProcessor with 5 elements"},
      {"{" + base + R"(,"data":[],"processors":[["a:b:1",null,[],[],{},1]]})", "processors[0]: trailing characters"},
      {R"(["1.21.1",null,"v.json",[],[]])", "invalid length 5, expected struct ModernInstallProfile with 6 elements"},
      {R"({"data":[]})", "missing field `minecraft`"},
      {"{" + base + R"(,"data":[],"libraries":null})", "libraries: invalid type: null, expected a sequence"},
      {"{" + base + R"(,"data":[],"libraries":[{"name":"a:b:1","downloads":{}}]})",
       "libraries[0].downloads: missing field `artifact`"},
      {"{" + base + R"(,"data":[],"processors":[{"jar":"a:b:1"},{"jar":"a:b:1"},{"jar":"a:b:1"},{"jar":"nope"}]})",
       "processors[3].jar: invalid string gav (group:artifact:version[:classifier][@extension])"},
      {"{" + base + R"(,"data":[],"processors":[{"jar":"a:b:1","jar":"a:b:1"}]})", "processors[0]: duplicate field `jar`"},
      {"5", "invalid type: integer `5`, expected struct ModernInstallProfile"},
      {"\xEF\xBB\xBF{}", "expected value"},
  };
  for (const auto& [text, wanted] : cases) {
    auto profile = read_modern_install_profile(text);
    ASSERT_FALSE(profile) << text;
    // Only the start is compared, so the message may go on after the expected words.
    EXPECT_TRUE(profile.error().text().starts_with(wanted)) << profile.error().text();
  }
  auto legacy = read_legacy_install_profile(std::string_view(R"({"minecraft":"1.21.1"})"));
  ASSERT_FALSE(legacy);
  // "versionInfo" is missing too, but "install" is the one reported.
  EXPECT_TRUE(legacy.error().text().starts_with("missing field `install`"));
}

TEST(InstallProfile, LegacyProfileCarriesItsVersionDocument) {
  auto legacy = read_legacy_install_profile(std::string_view(
      R"({"install":{"path":"net.minecraftforge:forge:1.12.2-14.23.5.2847","filePath":"forge-universal.jar"},
          "versionInfo":{"id":"1.12.2-forge","libraries":[{"name":"a:b:1"}]}})"));
  ASSERT_TRUE(legacy) << legacy.error().text();
  // The path is parsed as Maven coordinates, and text() gives them back unchanged.
  EXPECT_EQ(legacy->install.path.text(), "net.minecraftforge:forge:1.12.2-14.23.5.2847");
  EXPECT_EQ(legacy->versionInfo.id, "1.12.2-forge");
  // The inner version document is read in the same pass, and its library needs no more than a
  // name.
  EXPECT_EQ(legacy->versionInfo.libraries.size(), 1u);
}

}  // namespace
}  // namespace tessellark
