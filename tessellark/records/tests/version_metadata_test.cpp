/*
 * Checks the version metadata reader and writer on whole documents, then the java version and type
 * readers on their own. Good documents are compared as whole structs and as exact text, and a
 * fully populated one must survive writing and reading. Faults are compared by message, key path
 * and column. The remaining tests enter by other routes: a reader already inside an enclosing
 * object, and a byte source that fails partway.
 */
#include "tessellark/records/version_metadata.hpp"

#include <gtest/gtest.h>

#include "common/json/source.hpp"

#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

// Dereferences the result unchecked, so it is meant for metadata that can be written.
std::string write(const VersionMetadata& m) { return *version_metadata_to_string(m); }

TEST(VersionMetadata, MinimalDocumentAndWrittenForm) {
  // "ID" does not count as id, a null time equals an absent one, and the nested unknown value is
  // skipped. The second document would fail on its numeric id if it were read.
  auto m = deserialize_version_metadata(R"({"ID":"x","id":"1.0","time":null,"unknown":{"a":[1,{"b":null}]}} {"id":2})");
  ASSERT_TRUE(m) << error_text(m);
  VersionMetadata minimal;
  minimal.id = "1.0";
  EXPECT_EQ(*m, minimal);
  // Absent top-level members are left out rather than written as null.
  EXPECT_EQ(write(*m), R"({"id":"1.0"})");

  VersionMetadata full;
  full.id = "v";
  full.type = VersionType::OldBeta;
  full.time = *parse_lenient_date_time("2024-05-01T10:00:00+00:00");
  // The fraction comes back as three digits and the offset with its colon: .5-0530 is written as
  // .500-05:30.
  full.releaseTime = *parse_lenient_date_time("2024-05-01T10:00:00.5-0530");
  full.inheritsFrom = "1.21.1";
  full.minimumLauncherVersion = 21;
  full.javaVersion = VersionJavaVersion{std::nullopt, 8};
  // The download has no object of its own in the output: url, size and sha1 follow totalSize
  // directly. Inside it, unset members are written as null, unlike at the top level.
  full.assetIndex = VersionAssetIndex{"17", 1, Download{"a", std::nullopt, std::nullopt}};
  full.assets = "17";
  full.complianceLevel = 1;
  full.downloads["client"] = Download{"c", 2u, std::nullopt};
  full.libraries.push_back(VersionLibrary{*parse_gav("a:b:1"), {}, std::nullopt, std::nullopt, std::nullopt});
  full.mainClass = "net.minecraft.client.main.Main";
  full.minecraftArguments = "--username ${auth_player_name}";
  // The second list is empty and is left out of the written arguments.
  full.arguments = VersionArguments{{std::string("--demo")}, {}};
  full.logging["client"] = VersionLogging{VersionLoggingType::Log4j2Xml, "-Dx=${path}", {"f", Download{"u", {}, {}}}};
  const std::string text = write(full);
  EXPECT_EQ(
      text,
      R"({"id":"v","type":"old_beta","time":"2024-05-01T10:00:00Z","releaseTime":"2024-05-01T10:00:00.500-05:30",)"
      R"("inheritsFrom":"1.21.1","minimumLauncherVersion":21,"javaVersion":{"component":null,"majorVersion":8},)"
      R"("assetIndex":{"id":"17","totalSize":1,"url":"a","size":null,"sha1":null},"assets":"17","complianceLevel":1,)"
      R"("downloads":{"client":{"url":"c","size":2,"sha1":null}},"libraries":[{"name":"a:b:1"}],)"
      R"("mainClass":"net.minecraft.client.main.Main","minecraftArguments":"--username ${auth_player_name}",)"
      R"("arguments":{"game":["--demo"]},"logging":{"client":{"type":"log4j2-xml","argument":"-Dx=${path}",)"
      R"("file":{"id":"f","url":"u","size":null,"sha1":null}}}})");
  EXPECT_EQ(*deserialize_version_metadata(text), full);
}

TEST(VersionMetadata, ArrayFormAndItsLengths) {
  // Left unclosed so that the cases can add their own ending. It holds the first 15 of 16 values
  // in the order in which members are written, which makes "Main" the 13th.
  const std::string fifteen = R"(["v","release",null,null,null,null,null,null,null,null,{},[],"Main",null,null)";
  auto m = deserialize_version_metadata(fifteen + "]");
  ASSERT_TRUE(m) << error_text(m);
  EXPECT_EQ(m->mainClass, "Main");
  EXPECT_EQ(write(*m), R"({"id":"v","type":"release","mainClass":"Main"})");
  // The last slot, logging, may be missing or empty with the same result.
  EXPECT_EQ(*deserialize_version_metadata(fifteen + ",{}]"), *m);

  struct Case {
    std::string input, expected;
  };
  // The length reported is the number of slots passed before one that cannot be left out, not
  // always the number of values given. The second case gives 10 values; downloads and libraries
  // may be absent, so the reader gets past them and stops at mainClass with 12.
  const Case cases[] = {
      {R"(["v",null,null,null,null,null,null,null,null,null,{},[],null,null])",
       "invalid length 14, expected struct VersionMetadata with 16 elements at line 1 column 66"},
      {R"(["v",null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected struct VersionMetadata with 16 elements at line 1 column 50"},
      {R"(["v",null,null,null,null,null,null])",
       "invalid length 7, expected struct VersionMetadata with 16 elements at line 1 column 35"},
      {fifteen + ",{},1]", "trailing characters" + test::at_end_of(fifteen + ",{},1]", ",1")},
      {fifteen + ",]", "trailing comma" + test::at_end_of(fifteen + ",]", ",]")},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(deserialize_version_metadata(c.input)), c.expected) << c.input;
}

TEST(VersionMetadata, ReportsFaultsWithTheirKeyPath) {
  struct Case {
    std::string input, expected;
  };
  // The text before the brackets takes 20 columns and its object is already one level deep. Column
  // 148 is therefore the 128th bracket, at level 129, which is the first one refused.
  std::string deep(129, '[');
  // Null is no substitute for a missing downloads or logging, though it is for type, and a null
  // type still counts as seen when the key repeats. 4294967296 is one more than a u32 holds.
  // Unknown values are skipped but still parsed, so a fault inside one is reported under its key.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"Id":"x"})", "missing field `id` at line 1 column 10"},
      {R"({"id":"x","type":null,"type":"release"})", "duplicate field `type` at line 1 column 28"},
      {R"({"id":"x","downloads":null})", "downloads: invalid type: null, expected a map at line 1 column 26"},
      {R"({"id":"x","libraries":{}})", "libraries: invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"id":"x","logging":null})", "logging: invalid type: null, expected a map at line 1 column 24"},
      {R"({"id":null})", "id: invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"x","minimumLauncherVersion":4294967296})",
       "minimumLauncherVersion: invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
      {R"({"id":"x","minimumLauncherVersion":-1})",
       "minimumLauncherVersion: invalid value: integer `-1`, expected u32 at line 1 column 37"},
      {R"({"id":"x","minimumLauncherVersion":21.0})",
       "minimumLauncherVersion: invalid type: floating point `21.0`, expected u32 at line 1 column 39"},
      {R"({"id":"x","unknown":[1,}])", "unknown: expected value at line 1 column 24"},
      {R"("x")", "invalid type: string \"x\", expected struct VersionMetadata at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct VersionMetadata at line 1 column 1"},
      {"null", "invalid type: null, expected struct VersionMetadata at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id":"x","libraries":[{"name":"a:b:1"},{"name":"a:b:1"},{"name":"a:b:1"},{"name":5}]})",
       "libraries[3].name: invalid type: integer `5`, expected a string gav "
       "(group:artifact:version[:classifier][@extension]) at line 1 column 83"},
      {R"({"id":"x","unknown":)" + deep, "unknown: recursion limit exceeded at line 1 column 148"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(deserialize_version_metadata(c.input)), c.expected) << c.input;

  // The reader must already stand on the value of versionInfo, hence the two calls before the
  // read. Since it is the same reader, the path in the message starts with the outer key.
  json::Reader profile(R"({"versionInfo":{"id":"x","javaVersion":{"majorVersion":21.5}}})");
  ASSERT_TRUE(profile.begin_object("struct LegacyInstallProfile"));
  ASSERT_TRUE(profile.next_key());
  EXPECT_EQ(
      error_text(deserialize_version_info(profile)),
      "versionInfo.javaVersion.majorVersion: invalid type: floating point `21.5`, expected u32 at line 1 column 59");
}

TEST(VersionMetadata, AFailingStreamGivesItsOwnMessage) {
  bool first = true;
  // The first call delivers a single brace, so the failure arrives while an object is open. The
  // source's message must then come through alone, with no key path or position added.
  auto source = json::callback_source([&](char* buffer, std::size_t) -> std::expected<std::size_t, std::string> {
    if (!first) return std::unexpected(std::string("Input/output error (os error 5)"));
    first = false;
    buffer[0] = '{';
    return 1;
  });
  EXPECT_EQ(error_text(deserialize_version_metadata(*source)), "Input/output error (os error 5)");
}

TEST(JavaVersionAndType, FormsAndFaults) {
  struct Case {
    std::string_view input, outcome;
  };
  auto java = [](std::string_view text) -> std::string {
    auto v = test::read_text(text, deserialize_java_version);
    if (!v) return v.error().text();
    std::string out;
    json::Writer w(out);
    // The entry writer emits a key with its value, so it needs an open object around it.
    w.begin_object();
    serialize_java_version_entry(w, *v);
    w.end_object();
    return out;
  };
  // 4294967295 is the largest u32 and is accepted; one more is refused. An array needs both
  // values, and the component slot takes null but not a number.
  const Case java_cases[] = {
      {"null", R"({"javaVersion":null})"},
      {R"({"component":"java-runtime-delta","majorVersion":21})",
       R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":21}})"},
      {R"({"majorVersion":8,"x":[]})", R"({"javaVersion":{"component":null,"majorVersion":8}})"},
      {R"(["jre-legacy",8])", R"({"javaVersion":{"component":"jre-legacy","majorVersion":8}})"},
      {R"([null,4294967295])", R"({"javaVersion":{"component":null,"majorVersion":4294967295}})"},
      {R"({"component":"x"})", "missing field `majorVersion` at line 1 column 17"},
      {R"({"majorVersion":-1})", "majorVersion: invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {R"({"majorVersion":4294967296})",
       "majorVersion: invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
      {R"({"majorVersion":21.5})",
       "majorVersion: invalid type: floating point `21.5`, expected u32 at line 1 column 20"},
      {R"(["jre-legacy"])", "invalid length 1, expected struct VersionJavaVersion with 2 elements at line 1 column 14"},
      {R"([8])", "[0]: invalid type: integer `8`, expected a string at line 1 column 2"},
      {R"([null,8,1])", "trailing characters at line 1 column 9"},
      {R"({"component":null,"component":"a","majorVersion":8})", "duplicate field `component` at line 1 column 29"},
      {R"("21")", "invalid type: string \"21\", expected struct VersionJavaVersion at line 1 column 4"},
  };
  for (const auto& c : java_cases) EXPECT_EQ(java(c.input), c.outcome) << c.input;

  // Folds three outcomes into one string: the error text, the name of the type, or "none" for
  // null.
  auto type = [](std::string_view text) -> std::string {
    auto v = test::read_text(text, deserialize_optional_version_type);
    if (!v) return v.error().text();
    return *v ? std::string(version_type_text(**v)) : "none";
  };
  const std::string variants = ", expected one of `release`, `snapshot`, `old_beta`, `old_alpha`";
  // A type may also be spelled as an object whose one key is the name and whose value is null.
  const Case type_cases[] = {
      {R"("old_alpha")", "old_alpha"},
      {R"({"snapshot":null})", "snapshot"},
      {"null", "none"},
  };
  for (const auto& c : type_cases) EXPECT_EQ(type(c.input), c.outcome) << c.input;
  EXPECT_EQ(type(R"("Release")"), "unknown variant `Release`" + variants + " at line 1 column 9");
  EXPECT_EQ(type(R"("beta")"), "unknown variant `beta`" + variants + " at line 1 column 6");
  // Column 0 means the number was refused before any of it was consumed; an unknown name is
  // reported at its closing quote instead.
  EXPECT_EQ(type("5"), "expected value at line 1 column 0");
  EXPECT_EQ(type(R"({"snapshot":1})"), "snapshot: invalid type: integer `1`, expected unit at line 1 column 13");
  // Null is accepted by the optional reader alone; the plain one refuses it.
  EXPECT_EQ(error_text(test::read_text("null", deserialize_version_type)), "expected value at line 1 column 0");
}

}  // namespace
}  // namespace tessellark
