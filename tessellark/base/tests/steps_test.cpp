/*
 * Tests for the steps that prepare a game installation, from small helpers up to whole passes over
 * a version. The helpers decide rules, fill in placeholders, check files by size and digest, and
 * keep names from documents inside their folder. The larger steps work on a `BaseInstaller` rooted
 * in a temporary folder: a version is loaded together with the versions it inherits from, that
 * chain yields libraries and a batch of downloads, and native files are unpacked into a folder.
 * Handlers record the events on the way and can also answer them, as when a missing file is
 * supplied and a retry requested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install_fixture.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/rules.hpp"
#include "tessellark/base/steps.hpp"
#include "tessellark/base/templating.hpp"

namespace tessellark::test {
namespace {

using ::testing::ElementsAre;
using Kind = BaseInstallError::Kind;

// ASSERT_TRUE only works in functions that return void, so this helper uses EXPECT_TRUE. The text
// passed in must be a valid rule list, because the value is taken either way.
RuleList rules_of(std::string_view json) {
  halvenrod::json::Reader r(json);
  auto list = deserialize_rule_list(r);
  EXPECT_TRUE(list) << list.error().text();
  return list->value();
}

TEST(RulesTest, LastApplicableRuleDecides) {
  const FeatureSet demo{"is_demo_user"};
  struct Case {
    std::string_view rules;
    FeatureSet features;
    std::optional<std::string> os_version;
    bool allowed;
  };
  // Nothing is allowed until a rule says so: an empty list, or one whose only rule is for another
  // system, gives false. Of the rules that apply, the last one wins, so the same two rules in the
  // other order give the opposite answer. The rows assume Linux on x86_64.
  const std::vector<Case> cases = {
      {R"([{"action":"allow"}])", {}, "6.1", true},
      {R"([])", {}, "6.1", false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", {}, "6.1", false},
      {R"([{"action":"disallow","os":{"name":"linux"}},{"action":"allow"}])", {}, "6.1", true},
      {R"([{"action":"disallow","os":{"name":"windows"}}])", {}, "6.1", false},
      {R"([{"action":"allow","os":{"name":"linux","arch":"x86"}}])", {}, "6.1", false},
      {R"([{"action":"allow","os":{"name":"linux","arch":"x86_64"}}])", {}, "6.1", true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", demo, "6.1", true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", {}, "6.1", false},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", {}, "6.1", true},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", demo, "6.1", false},
      {R"([{"action":"allow","os":{"version":"^6\\."}}])", {}, "6.1.0-18-amd64", true},
      {R"([{"action":"allow","os":{"version":"amd"}}])", {}, "6.1.0-18-amd64", true},
      {R"([{"action":"allow","os":{"version":"^5\\."}}])", {}, "6.1.0-18-amd64", false},
      {R"([{"action":"allow","os":{"version":".*"}}])", {}, std::nullopt, false},
  };
  // A feature set to false in a rule requires that the feature is absent. The version pattern is
  // searched for anywhere in the text, so "amd" is found in "6.1.0-18-amd64", and with no version
  // text even ".*" does not match.
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate_rules(rules_of(c.rules), c.features, c.os_version), c.allowed) << c.rules;
  }
  // The running system must supply a version text, or version rules could never apply to it.
  EXPECT_TRUE(os_version_text().has_value());
}

TEST(RulesTest, CollectArgumentsKeepsWhatTheRulesAllow) {
  // The third entry has a rule list that is present but empty, which denies it, while an entry
  // with no rule list at all is kept.
  halvenrod::json::Reader r(R"([
    "plain",
    {"value": ["a", "b"]},
    {"rules": [], "value": "never"},
    {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": "mac"},
    {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}], "value": ["--width", "${w}"]}
  ])");
  auto list = deserialize_argument_list(r);
  ASSERT_TRUE(list) << list.error().text();
  std::vector<std::string> out{"before"};
  // Arguments are appended, so "before" stays in front, and a list of values is spread into single
  // arguments.
  collect_arguments(out, *list, {});
  EXPECT_THAT(out, ElementsAre("before", "plain", "a", "b"));
  out.clear();
  // With the feature present the last entry is let through. Its `${w}` is passed on untouched,
  // since filling in placeholders is a separate step.
  collect_arguments(out, *list, {"has_custom_resolution"});
  EXPECT_THAT(out, ElementsAre("plain", "a", "b", "--width", "${w}"));
}

TEST(TemplatingTest, BasePlaceholdersAreReplacedOnceAndUnknownOnesStay) {
  BaseValues values;
  values.natives_directory = "/g/bin/n";
  values.library_directory = "/g/libraries";
  // This value looks like a placeholder itself. It must come out unchanged, which shows that
  // inserted text is not scanned again.
  values.game_directory = "/g/${version_name}";
  values.assets_root = "/g/assets";
  values.version_name = "1.21.1";
  values.version_type = "release";
  values.class_files = {"/lib/a.jar", "/lib/b.jar"};
  // A name that is unknown, empty or without its closing brace stays as it is, and scanning goes
  // on behind the first two: "${x}-${version_name}" becomes "${x}-1.21.1". The launcher's name and
  // version are filled in although `values` does not set them here.
  std::vector<std::string> args = {
      "-Djava.library.path=${natives_directory}",
      "${launcher_name}/${launcher_version}",
      "${x}-${version_name}",
      "${}${version_type}",
      "${version_name without its brace",
      "${assets_root}/${assets_index_name}",
      "${game_assets}",
      "${game_directory}",
      "${classpath}",
      "${classpath_separator}",
  };
  replace_base_placeholders(args, values);
  EXPECT_THAT(args, ElementsAre("-Djava.library.path=/g/bin/n", "tessellark/5.0.5", "${x}-1.21.1", "${}release",
                                "${version_name without its brace", "/g/assets/${assets_index_name}", "${game_assets}",
                                "/g/${version_name}", "/lib/a.jar:/lib/b.jar", ":"));

  // A colon separates class path entries, so this one path would be read as two.
  values.class_files = {"/lib/a.jar", "/lib/with:colon.jar"};
  std::vector<std::string> cp = {"${classpath}"};
  replace_base_placeholders(cp, values);
  // The class path cannot be joined, so the placeholder is left in place. The reason has to be
  // asked for through `join_classpath`.
  EXPECT_THAT(cp, ElementsAre("${classpath}"));
  auto refused = join_classpath(values.class_files);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("class path entry /lib/with:colon.jar: the path contains \":\""),
            std::string::npos)
      << refused.error().message();
  EXPECT_EQ(replace_path_placeholder("-Da=${path} -Db=${path}", "/x"), "-Da=/x -Db=/x");
}

// GoogleTest builds a new fixture object for each test, so each test has a temporary folder of its
// own.
class FilesTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FilesTest, CheckFileAnswersByLengthAndDigest) {
  const auto file = dir.path() / "f";
  write_file(file, "hello");
  const auto empty = dir.path() / "empty";
  write_file(empty, "");
  const auto good = testing::sha1_of("hello");
  // This text has the same length as "hello", so only the digest can tell the two apart.
  const auto bad = testing::sha1_of("hellp");
  struct Case {
    std::filesystem::path path;
    std::optional<std::uint32_t> size;
    std::optional<HexBytes> sha1;
    bool missing_ok;
    bool valid;
  };
  // A missing file is invalid unless `missing_ok` is set. With neither size nor digest given,
  // being there is enough. A wrong size fails the file even when the digest is right, as with size
  // 6 and the digest of "hello".
  const std::vector<Case> cases = {
      {dir.path() / "missing", 5, good, false, false}, {dir.path() / "missing", 5, std::nullopt, true, true},
      {file, std::nullopt, std::nullopt, false, true}, {file, 5, std::nullopt, false, true},
      {file, 6, std::nullopt, false, false},           {file, 6, good, false, false},
      {file, 5, good, false, true},                    {file, 5, bad, false, false},
      {file, std::nullopt, good, false, true},         {empty, 0, testing::sha1_of(""), false, true},
  };
  for (const Case& c : cases) {
    auto valid = check_file(c.path, c.size, c.sha1, c.missing_ok);
    ASSERT_TRUE(valid) << valid.error().message();
    EXPECT_EQ(*valid, c.valid) << c.path << " " << c.size.value_or(99);
    // `read_checked_file` takes no such flag, as there would be no bytes to hand back for a
    // missing file.
    if (c.missing_ok) continue;
    // The same judgement with the bytes kept for a parse.
    auto read = read_checked_file(c.path, c.size, c.sha1);
    // There are two layers: the outer one fails when the file cannot be examined, and the inner
    // one is empty when the file is missing or does not match.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->has_value(), c.valid) << c.path << " " << c.size.value_or(99);
    if (*read) {
      EXPECT_EQ(**read, c.path == file ? "hello" : "");
    }
  }
  // Root may read a file whatever its mode, so the denial can only be provoked as another user.
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0);
    // The same size and digest passed above, so only the lost read permission can cause this. It
    // is an error and not a plain "invalid", which would suggest that the file is damaged.
    auto denied = check_file(file, 5, good, false);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().context, "check file: " + file.string());
  }
}

TEST_F(FilesTest, ManyFilesAreCheckedInListOrderAndTheFirstFailureIsReported) {
  // Enough files that the work is shared between threads.
  std::vector<FileCheck> checks;
  std::vector<bool> expected;
  for (int i = 0; i < 200; ++i) {
    const auto file = dir.path() / fmt::format("f{}", i);
    const std::string content = fmt::format("content {}", i);
    if (i % 7 != 3) write_file(file, content);  // every seventh is missing
    // The stored size stays that of the real content and only the digest is wrong, so the file
    // must be hashed to notice. An index such as 38 is both missing and corrupt (38 % 7 is 3, 38 %
    // 11 is 5).
    const bool corrupt = i % 11 == 5;
    checks.push_back(FileCheck{file, static_cast<std::uint32_t>(content.size()),
                               testing::sha1_of(corrupt ? content + "!" : content)});
    expected.push_back(i % 7 != 3 && !corrupt);
  }
  auto valid = check_files(checks);
  ASSERT_TRUE(valid) << valid.error().message();
  // Each answer must stand at the index of its check, however the threads finish.
  EXPECT_EQ(*valid, expected);
  EXPECT_TRUE(check_files({}));

  if (::geteuid() != 0) {
    // Both files exist and are intact, so the mode is all that is wrong with them. The error has
    // to name 40, the earlier one in the list, even if another thread runs into 151 first.
    for (int i : {151, 40}) ::chmod(checks[static_cast<std::size_t>(i)].file.c_str(), 0);
    auto denied = check_files(checks);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().context, "check file: " + checks[40].file.string());
  }
}

TEST_F(FilesTest, VersionDocumentIsWrittenCompactAndReplacedWhole) {
  const auto file = dir.path() / "versions" / "v" / "v.json";
  // The old content is far longer than the new document, so anything left behind after the write
  // would show.
  write_file(file, std::string(500, 'x'));
  VersionMetadata metadata;
  metadata.id = "v";
  ASSERT_TRUE(write_version_metadata(file, metadata));
  // Fields that were not set are left out altogether and not written as null.
  EXPECT_EQ(read_file(file), R"({"id":"v"})");
  metadata.mainClass = "Main";
  metadata.inheritsFrom = "p";
  ASSERT_TRUE(write_version_metadata(file, metadata));
  // The order in the document is fixed: `inheritsFrom` comes before `mainClass` although it was
  // assigned later.
  EXPECT_EQ(read_file(file), R"({"id":"v","inheritsFrom":"p","mainClass":"Main"})");
}

TEST_F(FilesTest, JavaPathsAreAbsoluteAndKeepUtf8) {
  const auto folder = dir.path() / "игра" / "bin";
  std::filesystem::create_directories(folder);
  auto path = java_compatible_path(folder);
  ASSERT_TRUE(path) << path.error().message();
  // The result is the canonical path, which exists only for something that is on disk. That is why
  // the missing folder below is an error.
  EXPECT_EQ(*path, std::filesystem::canonical(folder));
  auto missing = java_compatible_path(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().context, "canonicalize: " + (dir.path() / "nope").string());
}

TEST(SafePathTest, NamesFromDocumentsStayInsideTheirFolder) {
  // "a/.." is refused although it would not leave the folder. The last name needs its explicit
  // length, since a view built from the bare literal would end at the null character.
  for (std::string_view bad : std::vector<std::string_view>{"", "/etc/passwd", "../x", "a/../../x", "a/..", std::string_view("a\0b", 3)}) {
    auto checked = safe_relative_path(bad);
    ASSERT_FALSE(checked) << bad;
    // The context holds the refused name as it was given, so the user can find it in the document.
    EXPECT_EQ(checked.error().context, bad);
    EXPECT_EQ(to_string(*checked.error().source), kUnsafePathMessage);
  }
  // A leading "./" and a doubled slash do no harm and are removed.
  EXPECT_EQ(*safe_relative_path("./a//b/c.txt"), std::filesystem::path("a/b/c.txt"));
  // A file name must be one single component, so "a/b" is refused here while a relative path may
  // contain it.
  for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "a/b"}) EXPECT_FALSE(safe_file_name(bad)) << bad;
  EXPECT_EQ(*safe_file_name("1.21.1"), std::filesystem::path("1.21.1"));
}

// Each test starts with an installer rooted in its own temporary folder and adds the versions it
// needs as files.
class HierarchyTest : public ::testing::Test {
 protected:
  void SetUp() override { installer = base_installer_new(dir.path()); }
  // Writes versions/<id>/<id>.json. The body is stored as given, so the id inside it may differ
  // from the folder's name or be missing.
  void version(std::string_view id, std::string_view body) {
    write_file(installer.versions_dir / std::string(id) / (std::string(id) + ".json"), body);
  }
  TempDir dir;
  BaseInstaller installer;
};

TEST_F(HierarchyTest, ChainLoadsChildFirstWithItsEvents) {
  version("child", R"({"id":"child","inheritsFrom":"1.21.1"})");
  // The id in this document disagrees with its folder on purpose.
  version("1.21.1", R"({"id":"something else"})");
  installer.version = "child";
  RecordingInstallHandler handler;
  auto chain = load_hierarchy(installer, handler);
  ASSERT_TRUE(chain) << chain.error().message();
  ASSERT_EQ(chain->size(), 2u);
  // The name under which the version was looked up counts, not the id in its document.
  EXPECT_EQ((*chain)[1].id, "1.21.1");
  EXPECT_EQ((*chain)[1].folder, installer.versions_dir / "1.21.1");
  // 2 and 3 frame the whole load, and 4 and 6 come once for each version, here twice.
  EXPECT_THAT(handler.kinds, ElementsAre(2, 4, 6, 4, 6, 3));
  EXPECT_THAT(handler.versions, ElementsAre("child", "1.21.1"));
}

TEST_F(HierarchyTest, LoopsAndMissingFilesFail) {
  // Two versions that inherit from each other, followed by one that inherits from itself.
  version("a", R"({"id":"a","inheritsFrom":"b"})");
  version("b", R"({"id":"b","inheritsFrom":"a"})");
  version("self", R"({"id":"self","inheritsFrom":"self"})");
  version("empty", R"({})");
  version("up", R"({"id":"up","inheritsFrom":".."})");
  RecordingInstallHandler handler;
  // For a loop or a version not found `text` is the id in the error, and for a context error it is
  // a part of the message beneath it.
  struct Case {
    std::string id;
    Kind kind;
    std::string text;
  };
  // A loop is reported with the id that is reached a second time: from a to b and back to a gives
  // "a". A parent named ".." is refused for its name, before it can serve as a path.
  for (const Case& c : std::vector<Case>{{"a", Kind::HierarchyLoop, "a"},
                                         {"self", Kind::HierarchyLoop, "self"},
                                         {"", Kind::VersionNotFound, ""},
                                         {"absent", Kind::VersionNotFound, "absent"},
                                         {"empty", Kind::ContextError, "missing field `id`"},
                                         {"up", Kind::ContextError, std::string(kUnsafePathMessage)}}) {
    installer.version = c.id;
    auto chain = load_hierarchy(installer, handler);
    ASSERT_FALSE(chain) << c.id;
    EXPECT_EQ(chain.error().kind, c.kind) << c.id;
    if (c.kind == Kind::ContextError) {
      EXPECT_THAT(to_string(*chain.error().source), ::testing::HasSubstr(c.text)) << c.id;
    } else {
      EXPECT_EQ(chain.error().id, c.text);
    }
  }
}

TEST_F(HierarchyTest, MissingFileGetsOneRetry) {
  installer.version = "late";
  RecordingInstallHandler handler;
  // The event carries a pointer to the retry flag, so the handler's answer goes back to the loader
  // through it. The file is written before the answer, because the loader looks again afterwards.
  handler.on_missing = [&](const event::VersionFileMissing& missing) {
    write_file(*missing.file, R"({"id":"late"})");
    *missing.retry = true;
  };
  ASSERT_TRUE(load_hierarchy(installer, handler));
  // Compared with a plain load of one version there is a 5 between 4 and 6, for the missing file.
  EXPECT_THAT(handler.kinds, ElementsAre(2, 4, 5, 6, 3));

  installer.version = "never";
  RecordingInstallHandler lazy;
  // This handler asks for a retry but never supplies the file.
  lazy.on_missing = [](const event::VersionFileMissing& missing) { *missing.retry = true; };
  auto failed = load_hierarchy(installer, lazy);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::VersionNotFound);
  // The handler is asked once only, so one that keeps saying yes cannot make the loader run
  // forever.
  EXPECT_EQ(lazy.count(event::VersionFileMissing::kKind), 1u);
}

TEST_F(HierarchyTest, LibrariesOfTheChainAreDedupedFilteredAndQueued) {
  // The child covers four cases: a newer `g:lib`, a library with natives for macOS only, one whose
  // natives sit under a classifier with `${arch}` in its name, and one that gives only the base
  // URL of a repository.
  version("child", R"({"id":"child","inheritsFrom":"parent","arguments":{},
    "downloads":{"client":{"url":"https://x/client.jar","size":3}},
    "libraries":[
      {"name":"g:lib:2","downloads":{"artifact":{"path":"g/lib/2/lib-2.jar","url":"https://x/lib-2.jar","size":4}}},
      {"name":"g:osx-only:1","natives":{"osx":"natives-osx"}},
      {"name":"g:plat:1","natives":{"linux":"natives-${arch}"},
       "downloads":{"classifiers":{"natives-64":{"url":"https://x/plat.jar"}}}},
      {"name":"g:maven:1","url":"https://repo.example/maven"}
    ]})");
  // `g:lib` appears again in an older version, and `g:local` says nothing about where to download
  // it.
  version("parent", R"({"id":"parent","libraries":[
      {"name":"g:lib:1","downloads":{"artifact":{"path":"g/lib/1/lib-1.jar","url":"https://x/lib-1.jar"}}},
      {"name":"g:other:1","downloads":{"artifact":{"path":"g/other/1/other-1.jar","url":"https://x/other.jar"}}},
      {"name":"g:local:1"}
    ]})");
  installer.version = "child";
  IgnoringHandler quiet;
  auto chain = load_hierarchy(installer, quiet);
  ASSERT_TRUE(chain);
  DownloadBatch batch;
  auto files = collect_libraries(installer, *chain, {}, quiet, batch);
  // A library without a download source must already be on disk. `g:local:1` is not, so the whole
  // step fails and names it.
  ASSERT_FALSE(files);
  ASSERT_EQ(files.error().kind, Kind::LibraryNotFound);
  EXPECT_EQ(files.error().gav->text(), "g:local:1");

  write_file(installer.libraries_dir / "g/local/1/local-1.jar", "local");
  // Starts from an empty batch, so nothing queued by the failed pass can be counted below.
  batch = {};
  files = collect_libraries(installer, *chain, {}, quiet, batch);
  ASSERT_TRUE(files) << files.error().message();
  const auto& libs = installer.libraries_dir;
  // The child's `g:lib:2` comes first and keeps out the parent's version 1. The library for macOS
  // is gone, and the client's own jar stands last on the class path.
  EXPECT_THAT(files->class_files, ElementsAre(libs / "g/lib/2/lib-2.jar", libs / "g/maven/1/maven-1.jar",
                                              libs / "g/other/1/other-1.jar", libs / "g/local/1/local-1.jar",
                                              installer.versions_dir / "child/child.jar"));
  // `${arch}` became 64, which selects the classifier "natives-64". Natives are kept apart from
  // the class path.
  EXPECT_THAT(files->natives_files, ElementsAre(libs / "g/plat/1/plat-1-natives-64.jar"));
  std::vector<std::string> urls;
  for (const Entry& e : batch.entries) urls.push_back(e.core.url);
  // The client is queued first although its jar is last on the class path. For `g:maven:1` the
  // address is the repository followed by the path built from the library's name. `g:local:1` is
  // already there and is not queued.
  EXPECT_THAT(urls, ElementsAre("https://x/client.jar", "https://x/lib-2.jar", "https://x/plat.jar",
                                "https://repo.example/maven/g/maven/1/maven-1.jar", "https://x/other.jar"));
  EXPECT_EQ(batch.entries[1].expected_size, 4u);
}

TEST_F(HierarchyTest, NativesAreExtractedByFileNameIntoAFolderNamedByTheFileSet) {
  const auto archive = dir.path() / "natives.jar";
  // The entries differ in folder, ending and case. Two share the file name liblwjgl.so, and one
  // tries to climb out of the target folder.
  write_file(archive, testing::zip_bytes({{"META-INF/MANIFEST.MF", "m"},
                                          {"linux/x64/org/lwjgl/liblwjgl.so", "first"},
                                          {"other/liblwjgl.so", "second"},
                                          {"liblwjgl.so.sha1", "digest"},
                                          {".so", "no name"},
                                          {"LWJGL.SO", "upper"},
                                          {"../../escape.so", "out"}}));
  // Here the version follows the ".so" ending.
  const auto plain = dir.path() / "liblwjgl_opengl.so.3.3.3";
  write_file(plain, "plain");
  // The ending is compared with its case, so this file must not be opened as an archive. Its
  // content would not survive that.
  const auto upper = dir.path() / "natives.JAR";
  write_file(upper, "not an archive");
  const auto jar = dir.path() / "a.jar";
  write_file(jar, "classes");
  installer.version = "v";
  RecordingInstallHandler handler;
  std::vector<std::filesystem::path> class_files{jar};
  std::vector<std::filesystem::path> natives_files{archive, plain, upper};
  auto folder = extract_natives(installer, handler, class_files, natives_files);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(handler.kinds, std::vector<std::uint8_t>{30});
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(*folder)) names.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // Only entries ending in a lowercase ".so" with a name before it are unpacked, without their
  // folders. The plain library loses its version suffix, and natives.JAR is taken over under its
  // own name.
  EXPECT_THAT(names, ElementsAre("liblwjgl.so", "liblwjgl_opengl.so", "natives.JAR"));
  // Both entries land on the same name, and the later one overwrites the earlier.
  EXPECT_EQ(read_file(*folder / "liblwjgl.so"), "second");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.so"));

  // Another class path order is another folder.
  std::vector<std::filesystem::path> reordered{jar, jar};
  std::vector<std::filesystem::path> none;
  // Both lists differ from the first call: the jar is listed twice and there are no natives.
  auto other = extract_natives(installer, handler, reordered, none);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *folder);
  // The folder is created even when there is nothing to put into it.
  EXPECT_TRUE(std::filesystem::is_directory(*other));
}

}  // namespace
}  // namespace tessellark::test

namespace tessellark::test {
namespace {

TEST(InstallerTest, DefaultsCommandAndProgressAdapter) {
  // An empty root gives plain relative names without a leading slash, so the folders lie below the
  // current directory.
  const BaseInstaller bare = base_installer_new("");
  EXPECT_EQ(bare.versions_dir, "versions");
  EXPECT_EQ(bare.libraries_dir, "libraries");
  EXPECT_EQ(bare.assets_dir, "assets");
  EXPECT_EQ(bare.jvm_dir, "jvm");
  EXPECT_EQ(bare.bin_dir, "bin");
  EXPECT_TRUE(bare.mc_dir.empty());
  EXPECT_EQ(bare.jvm_policy.kind, JvmPolicy::Kind::SystemThenGameMaker);
  EXPECT_FALSE(bare.strict_assets_check || bare.strict_libraries_check || bare.strict_jvm_check);

  // With no JVM or game arguments, the main class is all that is left on the command line.
  const auto command = game_command(Game{"/j/java", "/g", "Main", {}, {}});
  EXPECT_EQ(command.program, "/j/java");
  EXPECT_EQ(command.working_dir, std::filesystem::path("/g"));
  EXPECT_THAT(command.args, ElementsAre("Main"));

  struct Last final : InstallHandler {
    // `std::get` throws if the event is of another kind, so the test also fails if the adapter
    // sends anything but progress.
    void on_event(const InstallEvent& e) override { last = std::get<event::DownloadProgress>(e); }
    event::DownloadProgress last{};
  } handler;
  DownloadProgressEvent adapter(handler);
  // Four different numbers, so that two swapped fields would be noticed.
  adapter.progress(1, 2, 3, 4);
  EXPECT_EQ(handler.last.count, 1u);
  EXPECT_EQ(handler.last.total_count, 2u);
  EXPECT_EQ(handler.last.size, 3u);
  EXPECT_EQ(handler.last.total_size, 4u);
}

}  // namespace
}  // namespace tessellark::test
