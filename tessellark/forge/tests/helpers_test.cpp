/*
 * Checks the small helpers an installer run is built from: the relative path check, SHA-1 text
 * parsing, processor argument expansion, and reading from jars. The first three tests are tables
 * of inputs that need no files. The last one builds jars in a temporary folder, reads main classes
 * from them, then opens one as an archive and copies Maven entries out of it. Together they fix
 * which odd inputs are errors and which give an ordinary empty result.
 */
#include <gtest/gtest.h>

#include "../../base/tests/install_fixture.hpp"
#include "tessellark/forge/archive.hpp"

namespace tessellark {
namespace {

TEST(InstallerHelpers, RelativePathCheck) {
  // An empty path, a leading "./" and a doubled slash all count as relative.
  for (const char* ok : {"data/client.lzma", "./data/x", "", "a//b"}) EXPECT_TRUE(check_relative_path(ok)) << ok;
  // Windows forms are refused on every platform: drive letters, UNC names and a leading backslash.
  // The last case shows that a backslash counts as a separator, so ".." between two of them is
  // found.
  for (const char* bad : {"../x", "data/../../x", "/etc/passwd", "\\x", "C:x", "C:\\x", "\\\\server\\share\\x", "a\\..\\b"}) {
    auto r = check_relative_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("path is not relative or contains unsafe components"), std::string::npos);
  }
}

TEST(InstallerHelpers, Sha1Text) {
  const std::string lower(40, 'a');
  EXPECT_TRUE(parse_sha1_hex(lower));
  EXPECT_EQ(parse_sha1_hex(lower), parse_sha1_hex(std::string(40, 'A')));
  // One digit short, one digit long, and the right length of 40 with one character that is not
  // hex.
  for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(39, 'a') + "g"})
    EXPECT_FALSE(parse_sha1_hex(bad)) << bad;
}

TEST(InstallerHelpers, ArgumentExpansion) {
  const std::filesystem::path libs = "/game/libraries";
  DataVariables vars{{"SIDE", DataValue{DataValue::Kind::Literal, std::nullopt, "client", {}}},
                     {"JAR", DataValue{DataValue::Kind::File, std::nullopt, {}, "/game/versions/1.21.1/1.21.1.jar"}}};
  // A nullopt means the argument is an error. Quotes and backslashes keep braces literal, so
  // '{SIDE}' gives {SIDE} and not client. An unclosed "{SIDE" is no error and gives an empty
  // string, while an unknown name or a trailing backslash fails.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"{SIDE}", "client"},
      {"--side={SIDE}", "--side=client"},
      {"'{SIDE}'", "{SIDE}"},
      {"\\{SIDE\\}", "{SIDE}"},
      {"{JAR}", "/game/versions/1.21.1/1.21.1.jar"},
      {"{NOPE}", std::nullopt},
      {"ends\\", std::nullopt},
      {"{SIDE", ""},
      {"[net.minecraft:client:1.21.1:srg]", "/game/libraries/net/minecraft/client/1.21.1/client-1.21.1-srg.jar"},
      {"[not a gav]", std::nullopt},
      // Coordinates that would climb out of the libraries folder are no coordinates.
      {"[a:..:1]", std::nullopt},
  };
  for (const auto& [arg, wanted] : cases) EXPECT_EQ(expand_processor_arg(arg, libs, vars), wanted) << arg;
}

TEST(InstallerHelpers, MainClassAndEntries) {
  test::TempDir dir;
  const auto jar = dir.path() / "p.jar";
  // The CRLF line ends must not stay in the class name, and the second entry's name is "maven/"
  // followed by the artifact's repository path.
  test::write_file(jar, testing::zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: net.Main\r\n"},
                                            {"maven/net/neoforged/neoforge/21.1.252/neoforge-21.1.252-universal.jar", "u"}}));
  auto main = processor_main_class(jar);
  ASSERT_TRUE(main);
  EXPECT_EQ(*main, "net.Main");

  const auto lower = dir.path() / "lower.jar";
  test::write_file(lower, testing::zip_bytes({{"META-INF/MANIFEST.MF", "main-class: net.Main\n"}}));
  // The attribute name is matched by exact case. The outer result is a success here that holds
  // nullopt, as it is for a jar without a manifest; only an unreadable archive is an error.
  EXPECT_EQ(*processor_main_class(lower), std::nullopt);
  const auto bare = dir.path() / "bare.jar";
  test::write_file(bare, testing::zip_bytes({{"a.class", "x"}}));
  EXPECT_EQ(*processor_main_class(bare), std::nullopt);
  const auto text = dir.path() / "text.jar";
  test::write_file(text, "not a zip archive");
  auto broken = processor_main_class(text);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().moj->base.context, text.string());

  auto archive = ZipArchive::open(jar);
  ASSERT_TRUE(archive);
  // The "libs" folder does not exist yet, so the extraction has to create it.
  const auto out = dir.path() / "libs" / "u.jar";
  ASSERT_TRUE(extract_maven_entry(jar, *archive, *parse_gav("net.neoforged:neoforge:21.1.252:universal"), out));
  EXPECT_EQ(test::read_file(out), "u");
  auto missing = extract_maven_entry(jar, *archive, *parse_gav("net.neoforged:neoforge:21.1.252:client"), out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LoaderError::Kind::InstallerEntryNotFound);
  EXPECT_EQ(missing.error().text, "maven/net/neoforged/neoforge/21.1.252/neoforge-21.1.252-client.jar");

  // An extraction never writes through a link planted at its destination.
  const auto target = dir.path() / "outside";
  test::write_file(target, "keep");
  std::filesystem::create_symlink(target, dir.path() / "libs" / "link.jar");
  EXPECT_FALSE(extract_maven_entry(jar, *archive, *parse_gav("net.neoforged:neoforge:21.1.252:universal"),
                                   dir.path() / "libs" / "link.jar"));
  EXPECT_EQ(test::read_file(target), "keep");
}

}  // namespace
}  // namespace tessellark
