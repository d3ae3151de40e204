#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "install_fixture.hpp"
#include "platform/process.hpp"
#include "platform/testing/child.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/rules.hpp"
#include "tessellark/base/steps.hpp"
#include "tessellark/base/templating.hpp"
#include "tessellark/base/work_dir.hpp"

namespace tessellark::test {
namespace {

using ::testing::ElementsAre;
using Kind = BaseInstallError::Kind;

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
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate_rules(rules_of(c.rules), c.features, c.os_version), c.allowed) << c.rules;
  }
  EXPECT_TRUE(os_version_text().has_value());
}

TEST(RulesTest, CollectArgumentsKeepsWhatTheRulesAllow) {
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
  collect_arguments(out, *list, {});
  EXPECT_THAT(out, ElementsAre("before", "plain", "a", "b"));
  out.clear();
  collect_arguments(out, *list, {"has_custom_resolution"});
  EXPECT_THAT(out, ElementsAre("plain", "a", "b", "--width", "${w}"));
}

TEST(TemplatingTest, BasePlaceholdersAreReplacedOnceAndUnknownOnesStay) {
  BaseValues values;
  values.natives_directory = "/g/bin/n";
  values.library_directory = "/g/libraries";
  values.game_directory = "/g/${version_name}";
  values.assets_root = "/g/assets";
  values.version_name = "1.21.1";
  values.version_type = "release";
  values.class_files = {"/lib/a.jar", "/lib/b.jar"};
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

  values.class_files = {"/lib/a.jar", "/lib/with:colon.jar"};
  std::vector<std::string> cp = {"${classpath}"};
  replace_base_placeholders(cp, values);
  EXPECT_THAT(cp, ElementsAre("${classpath}"));
  auto refused = join_classpath(values.class_files);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("class path entry /lib/with:colon.jar: the path contains \":\""),
            std::string::npos)
      << refused.error().message();
  EXPECT_EQ(replace_path_placeholder("-Da=${path} -Db=${path}", "/x"), "-Da=/x -Db=/x");
}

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
  const auto bad = testing::sha1_of("hellp");
  struct Case {
    std::filesystem::path path;
    std::optional<std::uint32_t> size;
    std::optional<HexBytes> sha1;
    bool missing_ok;
    bool valid;
  };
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
    if (c.missing_ok) continue;
    // The same judgement with the bytes kept for a parse.
    auto read = read_checked_file(c.path, c.size, c.sha1);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->has_value(), c.valid) << c.path << " " << c.size.value_or(99);
    if (*read) {
      EXPECT_EQ(**read, c.path == file ? "hello" : "");
    }
  }
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0);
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
    const bool corrupt = i % 11 == 5;
    checks.push_back(FileCheck{file, static_cast<std::uint32_t>(content.size()),
                               testing::sha1_of(corrupt ? content + "!" : content)});
    expected.push_back(i % 7 != 3 && !corrupt);
  }
  auto valid = check_files(checks);
  ASSERT_TRUE(valid) << valid.error().message();
  EXPECT_EQ(*valid, expected);
  EXPECT_TRUE(check_files({}));

  if (::geteuid() != 0) {
    for (int i : {151, 40}) ::chmod(checks[static_cast<std::size_t>(i)].file.c_str(), 0);
    auto denied = check_files(checks);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().context, "check file: " + checks[40].file.string());
  }
}

TEST_F(FilesTest, VersionDocumentIsWrittenCompactAndReplacedWhole) {
  const auto file = dir.path() / "versions" / "v" / "v.json";
  write_file(file, std::string(500, 'x'));
  VersionMetadata metadata;
  metadata.id = "v";
  ASSERT_TRUE(write_version_metadata(file, metadata));
  EXPECT_EQ(read_file(file), R"({"id":"v"})");
  metadata.mainClass = "Main";
  metadata.inheritsFrom = "p";
  ASSERT_TRUE(write_version_metadata(file, metadata));
  EXPECT_EQ(read_file(file), R"({"id":"v","inheritsFrom":"p","mainClass":"Main"})");
}

TEST_F(FilesTest, JavaPathsAreAbsoluteAndKeepUtf8) {
  const auto folder = dir.path() / "игра" / "bin";
  std::filesystem::create_directories(folder);
  auto path = java_compatible_path(folder);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, std::filesystem::canonical(folder));
  auto missing = java_compatible_path(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().context, "canonicalize: " + (dir.path() / "nope").string());
}

TEST(SafePathTest, NamesFromDocumentsStayInsideTheirFolder) {
  for (std::string_view bad : std::vector<std::string_view>{"", "/etc/passwd", "../x", "a/../../x", "a/..", std::string_view("a\0b", 3)}) {
    auto checked = safe_relative_path(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().context, bad);
    EXPECT_EQ(to_string(*checked.error().source), kUnsafePathMessage);
  }
  EXPECT_EQ(*safe_relative_path("./a//b/c.txt"), std::filesystem::path("a/b/c.txt"));
  for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "a/b"}) EXPECT_FALSE(safe_file_name(bad)) << bad;
  EXPECT_EQ(*safe_file_name("1.21.1"), std::filesystem::path("1.21.1"));
}

class HierarchyTest : public ::testing::Test {
 protected:
  void SetUp() override { installer = base_installer_new(dir.path()); }
  void version(std::string_view id, std::string_view body) {
    write_file(installer.versions_dir / std::string(id) / (std::string(id) + ".json"), body);
  }
  TempDir dir;
  BaseInstaller installer;
};

TEST_F(HierarchyTest, ChainLoadsChildFirstWithItsEvents) {
  version("child", R"({"id":"child","inheritsFrom":"1.21.1"})");
  version("1.21.1", R"({"id":"something else"})");
  installer.version = "child";
  RecordingInstallHandler handler;
  auto chain = load_hierarchy(installer, handler);
  ASSERT_TRUE(chain) << chain.error().message();
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[1].id, "1.21.1");
  EXPECT_EQ((*chain)[1].folder, installer.versions_dir / "1.21.1");
  EXPECT_THAT(handler.kinds, ElementsAre(2, 4, 6, 4, 6, 3));
  EXPECT_THAT(handler.versions, ElementsAre("child", "1.21.1"));
}

TEST_F(HierarchyTest, LoopsAndMissingFilesFail) {
  version("a", R"({"id":"a","inheritsFrom":"b"})");
  version("b", R"({"id":"b","inheritsFrom":"a"})");
  version("self", R"({"id":"self","inheritsFrom":"self"})");
  version("empty", R"({})");
  version("up", R"({"id":"up","inheritsFrom":".."})");
  RecordingInstallHandler handler;
  struct Case {
    std::string id;
    Kind kind;
    std::string text;
  };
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
  handler.on_missing = [&](const event::VersionFileMissing& missing) {
    write_file(*missing.file, R"({"id":"late"})");
    *missing.retry = true;
  };
  ASSERT_TRUE(load_hierarchy(installer, handler));
  EXPECT_THAT(handler.kinds, ElementsAre(2, 4, 5, 6, 3));

  installer.version = "never";
  RecordingInstallHandler lazy;
  lazy.on_missing = [](const event::VersionFileMissing& missing) { *missing.retry = true; };
  auto failed = load_hierarchy(installer, lazy);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::VersionNotFound);
  EXPECT_EQ(lazy.count(event::VersionFileMissing::kKind), 1u);
}

TEST_F(HierarchyTest, LibrariesOfTheChainAreDedupedFilteredAndQueued) {
  version("child", R"({"id":"child","inheritsFrom":"parent","arguments":{},
    "downloads":{"client":{"url":"https://x/client.jar","size":3}},
    "libraries":[
      {"name":"g:lib:2","downloads":{"artifact":{"path":"g/lib/2/lib-2.jar","url":"https://x/lib-2.jar","size":4}}},
      {"name":"g:osx-only:1","natives":{"osx":"natives-osx"}},
      {"name":"g:plat:1","natives":{"linux":"natives-${arch}"},
       "downloads":{"classifiers":{"natives-64":{"url":"https://x/plat.jar"}}}},
      {"name":"g:maven:1","url":"https://repo.example/maven"}
    ]})");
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
  ASSERT_FALSE(files);
  ASSERT_EQ(files.error().kind, Kind::LibraryNotFound);
  EXPECT_EQ(files.error().gav->text(), "g:local:1");

  write_file(installer.libraries_dir / "g/local/1/local-1.jar", "local");
  batch = {};
  files = collect_libraries(installer, *chain, {}, quiet, batch);
  ASSERT_TRUE(files) << files.error().message();
  const auto& libs = installer.libraries_dir;
  EXPECT_THAT(files->class_files, ElementsAre(libs / "g/lib/2/lib-2.jar", libs / "g/maven/1/maven-1.jar",
                                              libs / "g/other/1/other-1.jar", libs / "g/local/1/local-1.jar",
                                              installer.versions_dir / "child/child.jar"));
  EXPECT_THAT(files->natives_files, ElementsAre(libs / "g/plat/1/plat-1-natives-64.jar"));
  std::vector<std::string> urls;
  for (const Entry& e : batch.entries) urls.push_back(e.core.url);
  EXPECT_THAT(urls, ElementsAre("https://x/client.jar", "https://x/lib-2.jar", "https://x/plat.jar",
                                "https://repo.example/maven/g/maven/1/maven-1.jar", "https://x/other.jar"));
  EXPECT_EQ(batch.entries[1].expected_size, 4u);
}

TEST_F(HierarchyTest, NativesAreExtractedByFileNameIntoAFolderNamedByTheFileSet) {
  const auto archive = dir.path() / "natives.jar";
  write_file(archive, testing::zip_bytes({{"META-INF/MANIFEST.MF", "m"},
                                          {"linux/x64/org/lwjgl/liblwjgl.so", "first"},
                                          {"other/liblwjgl.so", "second"},
                                          {"liblwjgl.so.sha1", "digest"},
                                          {".so", "no name"},
                                          {"LWJGL.SO", "upper"},
                                          {"../../escape.so", "out"}}));
  const auto plain = dir.path() / "liblwjgl_opengl.so.3.3.3";
  write_file(plain, "plain");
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
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("liblwjgl.so", "liblwjgl_opengl.so", "natives.JAR"));
  EXPECT_EQ(read_file(*folder / "liblwjgl.so"), "second");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.so"));

  // Another class path order is another folder.
  std::vector<std::filesystem::path> reordered{jar, jar};
  std::vector<std::filesystem::path> none;
  auto other = extract_natives(installer, handler, reordered, none);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *folder);
  EXPECT_TRUE(std::filesystem::is_directory(*other));
}

}  // namespace
}  // namespace tessellark::test

namespace tessellark::test {
namespace {

TEST(InstallerTest, DefaultsCommandAndProgressAdapter) {
  const BaseInstaller bare = base_installer_new("");
  EXPECT_EQ(bare.versions_dir, "versions");
  EXPECT_EQ(bare.libraries_dir, "libraries");
  EXPECT_EQ(bare.assets_dir, "assets");
  EXPECT_EQ(bare.jvm_dir, "jvm");
  EXPECT_EQ(bare.bin_dir, "bin");
  EXPECT_TRUE(bare.mc_dir.empty());
  EXPECT_EQ(bare.jvm_policy.kind, JvmPolicy::Kind::SystemThenGameMaker);
  EXPECT_FALSE(bare.strict_assets_check || bare.strict_libraries_check || bare.strict_jvm_check);

  const auto command = game_command(Game{"/j/java", "/g", "Main", {}, {}});
  EXPECT_EQ(command.program, "/j/java");
  EXPECT_EQ(command.working_dir, std::filesystem::path("/g"));
  EXPECT_THAT(command.args, ElementsAre("Main"));

  struct Last final : InstallHandler {
    void on_event(const InstallEvent& e) override { last = std::get<event::DownloadProgress>(e); }
    event::DownloadProgress last{};
  } handler;
  DownloadProgressEvent adapter(handler);
  adapter.progress(1, 2, 3, 4);
  EXPECT_EQ(handler.last.count, 1u);
  EXPECT_EQ(handler.last.total_count, 2u);
  EXPECT_EQ(handler.last.size, 3u);
  EXPECT_EQ(handler.last.total_size, 4u);
}

TEST(WorkDirTest, WorkFoldersArePrivateToTheUser) {
  TempDir dir;
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  auto folder = private_work_dir("neoforge-21.1.252");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, dir.path() / "cache" / "tessellark-work" / "neoforge-21.1.252");
  struct stat st{};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(private_work_dir("../x"));

  // Our own folders restored open to others are closed again; the work folder asked for is
  // made afresh, what others could have put in it moved aside, never deleted. Another loader
  // version's folder in the root is left for its own turn.
  const auto root = dir.path() / "cache" / "tessellark-work";
  { std::ofstream(*folder / "installer.jar") << "planted"; }
  std::filesystem::create_directory(root / "neoforge-21.1.77");
  { std::ofstream(root / "neoforge-21.1.77" / "installer.jar") << "other version"; }
  ::chmod(folder->c_str(), 0777);
  ::chmod(root.c_str(), 0775);
  auto again = private_work_dir("neoforge-21.1.252");
  ASSERT_TRUE(again) << again.error().message();
  for (const auto& p : {root, *folder}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(std::filesystem::is_empty(*folder));
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with("neoforge-21.1.252.")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(aside[0] / "installer.jar"));
  EXPECT_TRUE(std::filesystem::exists(root / "neoforge-21.1.77" / "installer.jar"));
  std::filesystem::create_directory_symlink(*folder, root / "linked");
  EXPECT_FALSE(private_work_dir("linked"));
}

// The accounts of the work folder table. They are added to copies of the system's account
// database, which each process of a case sees in place of /etc/passwd and /etc/group (bind
// mounts in a mount namespace of its own): the work folder's own lookups read them as they
// read the system's, and neither the system's files nor a run beside this one are touched.
struct Account {
  uid_t uid;
  gid_t gid;
};
constexpr Account kPlayer{54321, 54321};  // in a group of its own, and listed in halv-crew and halv-family
constexpr Account kOther{54322, 54322};   // in a group of its own, and listed in halv-crew and halv-sharer
constexpr gid_t kCrew = 54323;            // lists the player and the other user
constexpr gid_t kFamily = 54324;          // lists only the player, but is halv-kin's primary group
constexpr Account kKin{54325, kFamily};
constexpr gid_t kEmpty = 54326;            // has no member, as the groups of setgid programs
constexpr gid_t kUnknown = 54327;          // in no database
constexpr Account kSharer{54328, 54328};   // a player whose own group also lists the other user
constexpr Account kOperator{54329, 0};     // only where root's group is shared

constexpr std::string_view kTablePasswd =
    "halv-player:x:54321:54321::/nonexistent:/usr/sbin/nologin\n"
    "halv-other:x:54322:54322::/nonexistent:/usr/sbin/nologin\n"
    "halv-kin:x:54325:54324::/nonexistent:/usr/sbin/nologin\n"
    "halv-sharer:x:54328:54328::/nonexistent:/usr/sbin/nologin\n";
constexpr std::string_view kTableGroup =
    "halv-player:x:54321:\n"
    "halv-other:x:54322:\n"
    "halv-crew:x:54323:halv-player,halv-other\n"
    "halv-family:x:54324:halv-player\n"
    "halv-empty:x:54326:\n"
    "halv-sharer:x:54328:halv-other\n";

// The databases a case may see: the system's with the table's accounts; as RHEL's and
// Alpine's, where more accounts than root have root's group as their primary group (sync,
// halt, operator); and as Alpine's, where no account but nobody has nobody's group.
enum class Accounts { System, RootGroupShared, NobodyAlone };

struct AccountFiles {
  std::filesystem::path passwd;
  std::filesystem::path group;
  uid_t listed;  // an account of the table in them
};

std::string failed(const char* what) { return fmt::format("skip: {}: {}", what, std::strerror(errno)); }

// Makes this process (a fresh child) read `db` as its account database. Empty when done, else
// why not ("skip: ...").
std::string see_accounts(const AccountFiles& db) {
  if (::unshare(CLONE_NEWNS) != 0) return failed("no mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("cannot make / private");
  if (::mount(db.passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(db.group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
    return failed("cannot put the table's accounts in place");
  }
  // A caching daemon (nscd) or a directory service would answer without reading the files.
  if (::getpwuid(db.listed) == nullptr) return "skip: the account database here is not /etc/passwd";
  return {};
}

// Makes this process the user `who` with the groups the database gives him. Empty when done.
std::string become(Account who) {
  const passwd* pw = ::getpwuid(who.uid);
  const std::string name = pw != nullptr ? pw->pw_name : "";
  const bool grouped = !name.empty() ? ::initgroups(name.c_str(), who.gid) == 0 : ::setgroups(1, &who.gid) == 0;
  if (!grouped || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) return failed("cannot become the user");
  // A process that changed its uid is not dumpable, which leaves its /proc files (its uid map
  // among them) to root.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0) return failed("cannot be dumpable");
  return {};
}

// What `body` returns, run in a child process.
std::string in_child(const std::function<std::string()>& body) {
  return halvenrod::platform::testing::in_child(body).value_or("child failed");
}

std::uint32_t overflow_id(const char* which) {
  std::ifstream in(fmt::format("/proc/sys/kernel/{}", which));
  std::uint32_t id = 65534;
  in >> id;
  return id;
}

// Where the player runs the work folder check: as the system has him, and in the sandboxes
// players use. bubblewrap mounting /dev, as Flatpak runs it, makes two user namespaces.
enum Column { kOutside, kMapCurrentUser, kMapRootUser, kBubblewrap, kColumns };
constexpr const char* kColumnNames[kColumns] = {
    "outside", "unshare --user --map-current-user", "unshare --user --map-root-user",
    "bwrap --unshare-user --ro-bind / / --dev /dev --bind $HOME $HOME"};

std::vector<std::string> command_in(Column column, const std::filesystem::path& home) {
  switch (column) {
    case kMapCurrentUser:
      return {"unshare", "--user", "--map-current-user"};
    case kMapRootUser:
      return {"unshare", "--user", "--map-root-user"};
    case kBubblewrap:
      return {"bwrap", "--unshare-user", "--ro-bind", "/", "/", "--dev", "/dev",
              "--bind", home.string(), home.string()};
    default:
      return {};
  }
}

// The installer is run from the work folder's path, so the path is handed out only when no other
// user could move a folder on it: exactly where another user's process can, it is refused
// outside any namespace. The player runs the check as himself under umask 002, seeing the
// case's accounts, in each sandbox; then the user the case names tries to put a folder of his
// in the place of the work folder's root or of the cache folder.
TEST(WorkDirTest, RefusedUnderAFolderAnotherUserCouldChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users and to give them folders";
  for (const Account a : {kPlayer, kOther, kKin, kSharer, kOperator}) {
    if (::getpwuid(a.uid) != nullptr) GTEST_SKIP() << "the system has an account with uid " << a.uid;
  }
  for (const gid_t g : {kPlayer.gid, kOther.gid, kCrew, kFamily, kEmpty, kUnknown, kSharer.gid}) {
    if (::getgrgid(g) != nullptr) GTEST_SKIP() << "the system has a group with gid " << g;
  }
  const Account nobody{overflow_id("overflowuid"), overflow_id("overflowgid")};
  TempDir accounts;
  std::map<Accounts, AccountFiles> databases;
  {
    const auto with_newline = [](std::string text) {
      return text.empty() || text.ends_with('\n') ? text : text + '\n';
    };
    const std::string system_passwd = with_newline(read_file("/etc/passwd"));
    std::string nobody_alone;  // the system's accounts less those that share nobody's group
    std::istringstream lines(system_passwd);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string name, password, uid, gid;
      for (std::string* field : {&name, &password, &uid, &gid}) std::getline(fields, *field, ':');
      if (gid != std::to_string(nobody.gid) || uid == std::to_string(nobody.uid)) nobody_alone += line + '\n';
    }
    const std::string group = with_newline(read_file("/etc/group")) + std::string(kTableGroup);
    const std::pair<Accounts, std::string> passwds[] = {
        {Accounts::System, system_passwd + std::string(kTablePasswd)},
        {Accounts::RootGroupShared,
         system_passwd + std::string(kTablePasswd) +
             fmt::format("halv-operator:x:{}:{}::/nonexistent:/usr/sbin/nologin\n", kOperator.uid, kOperator.gid)},
        {Accounts::NobodyAlone, nobody_alone + std::string(kTablePasswd)},
    };
    for (const auto& [which, passwd] : passwds) {
      const auto folder = accounts.path() / std::to_string(static_cast<int>(which));
      std::filesystem::create_directory(folder);
      const AccountFiles db{folder / "passwd", folder / "group", kPlayer.uid};
      write_file(db.passwd, passwd);
      write_file(db.group, group);
      for (const auto& file : {db.passwd, db.group}) ::chmod(file.c_str(), 0644);
      databases.emplace(which, db);
    }
  }

  // The sandboxes need a kernel that lets an ordinary user make a user namespace.
  const std::string namespaces = in_child([&]() -> std::string {
    std::string step = become(kPlayer);
    if (step.empty() && ::unshare(CLONE_NEWUSER) != 0) step = failed("the kernel refuses a user namespace");
    return step;
  });

  struct Folder {
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* acl = nullptr;  // an access ACL set after the mode, in the text setfacl takes
  };
  const Folder own_home{kPlayer.uid, kPlayer.gid, 0755};
  const Folder own_cache{kPlayer.uid, kPlayer.gid, 0700};
  // Over a mode of 0755, which then reads 0775.
  const std::string other_writes = fmt::format("u::rwx,u:{}:rwx,g::r-x,m::rwx,o::r-x", kOther.uid);
  const std::string other_writes_masked = fmt::format("u::rwx,u:{}:rwx,g::r-x,m::r-x,o::r-x", kOther.uid);
  const std::string crew_writes = fmt::format("u::rwx,g::r-x,g:{}:rwx,m::rwx,o::r-x", kCrew);
  struct Case {
    const char* name;
    Folder home;
    Folder cache;
    // Per column: 'a' accepted, 'r' refused, '-' not tried (a namespace shows the folder's
    // owner as the overflow uid, which it cannot tell from root's, or does not map its group).
    // Outside, another user can move a folder exactly where it is refused.
    const char* verdicts;
    const char* refused_at = nullptr;  // the folder a refusal names
    const char* why = nullptr;         // what the refusal says of that folder
    Account player = kPlayer;
    Account mover = kOther;  // who tries to move a folder there
    Accounts accounts = Accounts::System;
    bool through_link = false;
  };
  const char* const group_writes = "can be changed by other users: its group may write into it";
  const char* const everyone_writes = "can be changed by other users: everyone may write into it";
  const char* const user_by_acl = "can be changed by other users: a user named in its ACL may write into it";
  const char* const group_by_acl = "can be changed by other users: a group named in its ACL may write into it";
  const char* const another_owns = "belongs to another user, who could move the folders below it";
  const Case cases[] = {
      {.name = "private cache", .home = own_home, .cache = own_cache, .verdicts = "aaaa"},
      {.name = "readable cache", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0755}, .verdicts = "aaaa"},
      {.name = "readable cache through a link", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0755},
       .verdicts = "aaaa", .through_link = true},
      {.name = "sticky cache open to all", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 01777},
       .verdicts = "aaaa"},
      // Umask 002 with a group of one's own: a home and a cache another program made. Under
      // bubblewrap the group cannot be traced to the host, whose database names it.
      {.name = "home and cache open to the player's own group", .home = {kPlayer.uid, kPlayer.gid, 0775},
       .cache = {kPlayer.uid, kPlayer.gid, 0775}, .verdicts = "aaar", .refused_at = "home", .why = group_writes},
      {.name = "setgid home and cache of the player's own group", .home = {kPlayer.uid, kPlayer.gid, 02775},
       .cache = {kPlayer.uid, kPlayer.gid, 02775}, .verdicts = "aaar", .refused_at = "home", .why = group_writes},
      // --map-root-user shows the player's group as root's.
      {.name = "cache open to the player's own group, where another account has root's group",
       .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0775}, .verdicts = "aaar", .refused_at = "home/cache",
       .why = group_writes, .accounts = Accounts::RootGroupShared},
      {.name = "cache open to the player's own group, which also lists another user",
       .home = {kSharer.uid, kSharer.gid, 0755}, .cache = {kSharer.uid, kSharer.gid, 0775}, .verdicts = "rrrr",
       .refused_at = "home/cache", .why = group_writes, .player = kSharer},
      {.name = "cache open to all", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0777}, .verdicts = "rrrr",
       .refused_at = "home/cache", .why = everyone_writes},
      // With an ACL the mode's group bits are its mask, not the group's.
      {.name = "cache whose ACL lets another user write", .home = own_home,
       .cache = {kPlayer.uid, kPlayer.gid, 0755, other_writes.c_str()}, .verdicts = "rrrr",
       .refused_at = "home/cache", .why = user_by_acl},
      {.name = "home whose ACL lets another user write", .home = {kPlayer.uid, kPlayer.gid, 0755, other_writes.c_str()},
       .cache = own_cache, .verdicts = "rrrr", .refused_at = "home", .why = user_by_acl},
      {.name = "cache whose ACL names another user, masked to reading", .home = own_home,
       .cache = {kPlayer.uid, kPlayer.gid, 0755, other_writes_masked.c_str()}, .verdicts = "aaaa"},
      {.name = "cache whose ACL lets a group that lists another user write", .home = own_home,
       .cache = {kPlayer.uid, kPlayer.gid, 0755, crew_writes.c_str()}, .verdicts = "rrrr",
       .refused_at = "home/cache", .why = group_by_acl},
      {.name = "cache of another user", .home = own_home, .cache = {kOther.uid, kOther.gid, 0755},
       .verdicts = "r---", .refused_at = "home/cache", .why = another_owns},
      {.name = "folder above open to all", .home = {kPlayer.uid, kPlayer.gid, 0777}, .cache = own_cache,
       .verdicts = "rrrr", .refused_at = "home", .why = everyone_writes},
      {.name = "link to a cache below a folder open to all", .home = {kPlayer.uid, kPlayer.gid, 0777},
       .cache = own_cache, .verdicts = "rrrr", .refused_at = "home", .why = everyone_writes, .through_link = true},
      {.name = "folder above open to another user's own group", .home = {kPlayer.uid, kOther.gid, 0775},
       .cache = own_cache, .verdicts = "r---", .refused_at = "home", .why = group_writes},
      {.name = "folder above open to a group that lists another user", .home = {kPlayer.uid, kCrew, 0775},
       .cache = own_cache, .verdicts = "r---", .refused_at = "home", .why = group_writes},
      {.name = "folder above open to a group that is another account's primary group",
       .home = {kPlayer.uid, kFamily, 02775}, .cache = own_cache, .verdicts = "r---", .refused_at = "home",
       .why = group_writes, .mover = kKin},
      // Whoever runs a setgid program of such a group writes as that group.
      {.name = "folder above open to a group with no member", .home = {kPlayer.uid, kEmpty, 0775},
       .cache = own_cache, .verdicts = "r---", .refused_at = "home", .why = group_writes,
       .mover = {kOther.uid, kEmpty}},
      {.name = "folder above open to a group in no database", .home = {kPlayer.uid, kUnknown, 0775},
       .cache = own_cache, .verdicts = "r---", .refused_at = "home", .why = group_writes,
       .mover = {kOther.uid, kUnknown}},
      // Outside a user namespace the overflow uid is an ordinary user (nobody).
      {.name = "folder above of the overflow uid", .home = {nobody.uid, nobody.gid, 0755}, .cache = own_cache,
       .verdicts = "r---", .refused_at = "home", .why = another_owns, .mover = nobody},
      // A namespace that hides root shows this folder as nobody's, in nobody's group, which
      // holds no one else here.
      {.name = "root's folder above open to a group that lists another user", .home = {0, kCrew, 0775},
       .cache = own_cache, .verdicts = "rrrr", .refused_at = "home", .why = group_writes,
       .accounts = Accounts::NobodyAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountFiles& db = databases.at(c.accounts);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the other users may pass through
    const auto home = dir.path() / "home";
    const auto cache = home / "cache";
    std::filesystem::create_directories(cache / "tessellark-work");
    for (const auto& [path, folder] : {std::pair{home, c.home}, std::pair{cache, c.cache},
                                       std::pair{cache / "tessellark-work", Folder{c.player.uid, c.player.gid, 0700}}}) {
      ASSERT_EQ(::chown(path.c_str(), folder.owner, folder.group), 0);
      ASSERT_EQ(::chmod(path.c_str(), folder.mode), 0);
      if (folder.acl != nullptr) {
        const acl_t acl = ::acl_from_text(folder.acl);
        ASSERT_NE(acl, nullptr) << folder.acl;
        const int set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
        ::acl_free(acl);
        ASSERT_EQ(set, 0) << path << ": " << std::strerror(errno);
      }
    }
    if (c.through_link) std::filesystem::create_directory_symlink(cache, dir.path() / "link");
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv cache_env("XDG_CACHE_HOME", (c.through_link ? dir.path() / "link" : cache).string());

    for (int column = kOutside; column < kColumns; ++column) {
      if (c.verdicts[column] == '-' || (column != kOutside && !namespaces.empty())) continue;
      SCOPED_TRACE(kColumnNames[column]);
      const std::string answer = in_child([&]() -> std::string {
        std::string step = see_accounts(db);
        if (step.empty()) step = become(c.player);
        if (!step.empty()) return step;
        ::umask(002);
        std::vector<std::string> argv = command_in(static_cast<Column>(column), home);
        argv.insert(argv.end(), {HALV_WORK_DIR_PROBE, "neoforge-21.1.252"});
        halvenrod::platform::Command command;
        command.program = argv.front();
        command.args.assign(argv.begin() + 1, argv.end());
        auto run = halvenrod::platform::run_and_capture(std::move(command), std::chrono::seconds(60));
        if (!run) return "not run\n" + run.error().message;
        if (!run->status.success()) return "failed\n" + run->std_err;
        return run->std_out;
      });
      ASSERT_FALSE(answer.starts_with("skip: ")) << answer;
      const auto nl = answer.find('\n');
      ASSERT_NE(nl, std::string::npos) << answer;
      const std::string outcome = answer.substr(0, nl);
      const std::string said = answer.substr(nl + 1);
      EXPECT_EQ(outcome, c.verdicts[column] == 'a' ? "ok" : "refused") << said;
      if (outcome == "ok") {
        EXPECT_EQ(said, (cache / "tessellark-work" / "neoforge-21.1.252").string());
      } else if (outcome == "refused") {
        EXPECT_NE(said.find("work folder"), std::string::npos) << said;
        ASSERT_NE(c.refused_at, nullptr);
        EXPECT_NE(said.find(fmt::format("\"{}\" {}", (dir.path() / c.refused_at).string(), c.why)), std::string::npos)
            << said;
      }
    }

    const std::string moved = in_child([&]() -> std::string {
      std::string step = see_accounts(db);
      if (!step.empty()) return step;
      // A real account (the one the ACLs name, too), with the groups the database gives him.
      if (::getpwuid(c.mover.uid) == nullptr) return "no account " + std::to_string(c.mover.uid);
      if (step = become(c.mover); !step.empty()) return step;
      for (const auto& folder : {cache / "tessellark-work", cache}) {
        if (::rename(folder.c_str(), (folder.string() + ".theirs").c_str()) == 0) return "moved";
      }
      return "stayed";
    });
    ASSERT_FALSE(moved.starts_with("skip: ")) << moved;
    EXPECT_EQ(moved, c.verdicts[kOutside] == 'r' ? "moved" : "stayed");
  }
  if (!namespaces.empty()) GTEST_SKIP() << "the sandbox columns were not run: " << namespaces.substr(6);
}

}  // namespace
}  // namespace tessellark::test
