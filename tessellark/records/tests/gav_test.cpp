/*
 * Exercises Maven-style coordinates, from text to parts and back, and from there to file paths,
 * URL paths and JSON strings. A coordinate has one normal text, with a default jar extension left
 * out, and equality, writing and JSON all show that form. The building and deriving functions are
 * held to the same rules as the parser, so a coordinate made from parts must be one that reads
 * back as itself.
 */
#include "tessellark/records/gav.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

// The input is what gets parsed, while text is the normal form expected back. They differ only
// where the input spells out the default extension.
struct ParsedParts {
  std::string_view input;
  std::string_view text;
  std::string_view group, artifact, version;
  std::optional<std::string_view> classifier;
  std::string_view extension;
};

TEST(Gav, ParsesIntoPartsAndKeepsOrDropsTheExtension) {
  // The extension is split off at the @ before colons are counted, so natives@x:y gives the
  // extension x:y and not a fifth part. Only the exact lower-case jar counts as the default: JAR
  // is kept in the text.
  const ParsedParts cases[] = {
      {"a.b:c:1.0", "a.b:c:1.0", "a.b", "c", "1.0", std::nullopt, "jar"},
      {"a.b:c:1.0@jar", "a.b:c:1.0", "a.b", "c", "1.0", std::nullopt, "jar"},
      {"a.b:c:1.0@zip", "a.b:c:1.0@zip", "a.b", "c", "1.0", std::nullopt, "zip"},
      {"a.b:c:1.0@JAR", "a.b:c:1.0@JAR", "a.b", "c", "1.0", std::nullopt, "JAR"},
      {"a.b:c:1.0:natives@jar", "a.b:c:1.0:natives", "a.b", "c", "1.0", "natives", "jar"},
      {"a.b:c:1.0:natives@x:y", "a.b:c:1.0:natives@x:y", "a.b", "c", "1.0", "natives", "x:y"},
      {".a:c:1.0", ".a:c:1.0", ".a", "c", "1.0", std::nullopt, "jar"},
      {"net.neoforged:neoforge:21.1.252:universal", "net.neoforged:neoforge:21.1.252:universal", "net.neoforged",
       "neoforge", "21.1.252", "universal", "jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto gav = parse_gav(c.input);
    ASSERT_TRUE(gav);
    EXPECT_EQ(gav_text(*gav), c.text);
    EXPECT_EQ(gav_group(*gav), c.group);
    EXPECT_EQ(gav_artifact(*gav), c.artifact);
    EXPECT_EQ(gav_version(*gav), c.version);
    EXPECT_EQ(gav_classifier(*gav), c.classifier);
    EXPECT_EQ(gav_extension(*gav), c.extension);
  }
  EXPECT_EQ(parse_gav("a.b:c:1.0@jar"), parse_gav("a.b:c:1.0"));
}

TEST(Gav, RefusesTextsThatBreakARule) {
  // Three or four non-empty parts are needed, with at most one @ and a non-empty extension after
  // it. Dots in the group turn into slashes in the paths, so a..b would yield an empty segment,
  // and a slash inside a part would add a segment of its own.
  const std::string_view refused[] = {
      "",           "a.b:c",     "a.b:c:1.0:x:y", "a.b::1.0",   "a.b:c:1.0:",         "a.b:c:1.0@", "a.b:c:1.0@x@y",
      "a..b:c:1.0", "a b:c:1.0", "a/b:c:1.0",     "a\\b:c:1.0", "a.b:c:1.0:\xc3\xa9", ":c:1.0",     "a:c:1.0:..",
  };
  for (auto text : refused) EXPECT_FALSE(parse_gav(text)) << text;
}

TEST(Gav, TextLengthLimitIs65535Bytes) {
  // The prefix a:b: takes 4 bytes, leaving 65531 for the version. The limit covers the whole text,
  // so one more byte fails in the parser, and a 65532-byte version fails when built from parts.
  std::string longest = "a:b:" + std::string(65535 - 4, '1');
  ASSERT_EQ(longest.size(), 65535u);
  auto gav = parse_gav(longest);
  ASSERT_TRUE(gav);
  EXPECT_EQ(gav_version(*gav).size(), 65531u);
  EXPECT_FALSE(parse_gav(longest + "1"));
  EXPECT_FALSE(gav_from_parts("a", "b", std::string(65532, '1')));
}

TEST(Gav, BuildsFromParts) {
  EXPECT_EQ(gav_text(*gav_from_parts("com.mojang", "authlib", "2.1.28")), "com.mojang:authlib:2.1.28");
  // Naming jar explicitly gives the same coordinate as leaving the extension out.
  EXPECT_EQ(gav_from_parts("a.b", "c", "1.0", std::nullopt, "jar"), parse_gav("a.b:c:1.0"));
  EXPECT_EQ(gav_text(*gav_from_parts("a.b", "c", "1.0", "natives", "zip")), "a.b:c:1.0:natives@zip");
  // No classifier and an empty classifier are different things: the first is fine, the second is
  // refused. The same goes for the extension.
  EXPECT_FALSE(gav_from_parts("a.b", "c", "1.0", ""));
  EXPECT_FALSE(gav_from_parts("a.b", "c", "1.0", std::nullopt, ""));
  EXPECT_FALSE(gav_from_parts("", "c", "1.0"));
  EXPECT_FALSE(gav_from_parts("a", "c", "1 0"));
}

TEST(Gav, DerivesNewCoordinates) {
  auto base = *parse_gav("a.b:c:1.0:natives@zip");
  EXPECT_EQ(gav_text(*gav_with_version(base, "2.0")), "a.b:c:2.0:natives@zip");
  // Passing nullopt removes the classifier but leaves the zip extension alone.
  EXPECT_EQ(gav_text(*gav_with_classifier(base, std::nullopt)), "a.b:c:1.0@zip");
  EXPECT_EQ(gav_text(*gav_with_classifier(*parse_gav("a.b:c:1.0"), "sources")), "a.b:c:1.0:sources");
  EXPECT_FALSE(gav_with_classifier(base, ""));

  // A part holding a separator would read back as another coordinate: refused.
  const auto plain = *parse_gav("a.b:c:1.0");
  // The base must be this plain one. Joined to it, 1:2 gives a.b:c:1:2, a valid text with version
  // 1 and classifier 2, so checking the joined text alone would not catch it. With the base above,
  // the joined text would have five parts and fail anyway.
  EXPECT_FALSE(gav_with_version(plain, "1:2"));
  EXPECT_FALSE(gav_with_version(plain, "1@zip"));
  EXPECT_FALSE(gav_with_classifier(plain, "x:y"));
  EXPECT_FALSE(gav_from_parts("a:b", "c", "1.0"));
  EXPECT_FALSE(gav_from_parts("a.b", "c@d", "1.0"));
  EXPECT_FALSE(gav_from_parts("a.b", "c", "1.0", "natives", "z@p"));
}

TEST(Gav, FileAndUrlPaths) {
  struct Case {
    std::string_view gav, file, url;
  };
  // The file name repeats artifact and version, then adds the classifier after a dash:
  // a.b:c:1.0:natives becomes a/b/c/1.0/c-1.0-natives.jar. The two paths differ for the group .a,
  // where the file path drops the leading slash and stays relative while the URL path keeps it.
  const Case cases[] = {
      {"a.b:c:1.0", "a/b/c/1.0/c-1.0.jar", "a/b/c/1.0/c-1.0.jar"},
      {"a.b:c:1.0:natives", "a/b/c/1.0/c-1.0-natives.jar", "a/b/c/1.0/c-1.0-natives.jar"},
      {"a.b:c:1.0@zip", "a/b/c/1.0/c-1.0.zip", "a/b/c/1.0/c-1.0.zip"},
      {".a:c:1.0", "a/c/1.0/c-1.0.jar", "/a/c/1.0/c-1.0.jar"},
      {"net.neoforged:neoforge:21.1.252:universal", "net/neoforged/neoforge/21.1.252/neoforge-21.1.252-universal.jar",
       "net/neoforged/neoforge/21.1.252/neoforge-21.1.252-universal.jar"},
  };
  for (const auto& c : cases) {
    auto gav = *parse_gav(c.gav);
    EXPECT_EQ(gav_file_path(gav), std::filesystem::path(c.file)) << c.gav;
    // gav_url_path appends to the string it is given, so the base address must already end in a
    // slash.
    std::string url = "https://maven.example/";
    gav_url_path(gav, url);
    EXPECT_EQ(url, "https://maven.example/" + std::string(c.url)) << c.gav;
  }
}

TEST(Gav, ReadsAndWritesJsonStrings) {
  using test::error_text;
  auto read = [](std::string_view text) { return test::read_text(text, read_gav_value); };
  auto ok = read(R"("a.b:c:1.0@jar")");
  ASSERT_TRUE(ok);
  EXPECT_EQ(gav_text(*ok), "a.b:c:1.0");

  const std::string expected = "a string gav (group:artifact:version[:classifier][@extension])";
  EXPECT_EQ(error_text(read("5")), "invalid type: integer `5`, expected " + expected + " at line 1 column 1");
  EXPECT_EQ(error_text(read("null")), "invalid type: null, expected " + expected + " at line 1 column 4");
  // The coordinate is judged after the string is read, so column 7 is the closing quote.
  EXPECT_EQ(error_text(read(R"("a.b:c")")),
            "invalid string gav (group:artifact:version[:classifier][@extension]) at line 1 column 7");

  std::string out;
  halvenrod::json::Writer w(out);
  write_gav(w, *ok);
  EXPECT_EQ(out, R"("a.b:c:1.0")");
}

}  // namespace
}  // namespace tessellark
