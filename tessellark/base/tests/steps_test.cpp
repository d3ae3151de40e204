#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "install_fixture.hpp"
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
constexpr Account kOther{54322, 54322};   // in a group of its own, and listed in halv-crew
constexpr gid_t kCrew = 54323;            // lists the player and the other user
constexpr gid_t kFamily = 54324;          // lists only the player, but is halv-kin's primary group
constexpr Account kKin{54325, kFamily};
constexpr gid_t kEmpty = 54326;    // has no member, as the groups of setgid programs
constexpr gid_t kUnknown = 54327;  // in no database

constexpr std::string_view kTablePasswd =
    "halv-player:x:54321:54321::/nonexistent:/usr/sbin/nologin\n"
    "halv-other:x:54322:54322::/nonexistent:/usr/sbin/nologin\n"
    "halv-kin:x:54325:54324::/nonexistent:/usr/sbin/nologin\n";
constexpr std::string_view kTableGroup =
    "halv-player:x:54321:\n"
    "halv-other:x:54322:\n"
    "halv-crew:x:54323:halv-player,halv-other\n"
    "halv-family:x:54324:halv-player\n"
    "halv-empty:x:54326:\n";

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

// Enters a user namespace that maps only this user and his group, as `unshare --user
// --map-current-user` and Flatpak make: root's folders, "/" first, show as the overflow uid.
std::string enter_player_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return failed("no user namespace here");
  const auto write = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return done;
  };
  if (!write("/proc/self/uid_map", fmt::format("{0} {0} 1\n", uid)) || !write("/proc/self/setgroups", "deny") ||
      !write("/proc/self/gid_map", fmt::format("{0} {0} 1\n", gid))) {
    return failed("cannot map the user in a namespace of his own");
  }
  return {};
}

// What `body` returns, run in a child process.
std::string in_child(const std::function<std::string()>& body) {
  return halvenrod::platform::testing::in_child(body).value_or("child failed");
}

std::uint32_t overflow_uid() {
  std::ifstream in("/proc/sys/kernel/overflowuid");
  std::uint32_t id = 65534;
  in >> id;
  return id;
}

// The installer is run from the work folder's path, so the path is handed out only when no other
// user could move a folder on it: exactly where another user's process can, it is refused. The
// player runs as himself, seeing the table's accounts; then the user the case names tries to
// put a folder of his in the place of the work folder's root or of the cache folder.
TEST(WorkDirTest, RefusedUnderAFolderAnotherUserCouldChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users and to give them folders";
  for (const Account a : {kPlayer, kOther, kKin}) {
    if (::getpwuid(a.uid) != nullptr) GTEST_SKIP() << "the system has an account with uid " << a.uid;
  }
  for (const gid_t g : {kPlayer.gid, kOther.gid, kCrew, kFamily, kEmpty, kUnknown}) {
    if (::getgrgid(g) != nullptr) GTEST_SKIP() << "the system has a group with gid " << g;
  }
  TempDir accounts;
  const AccountFiles host{accounts.path() / "passwd", accounts.path() / "group", kPlayer.uid};
  const auto with_newline = [](std::string text) { return text.empty() || text.ends_with('\n') ? text : text + '\n'; };
  write_file(host.passwd, with_newline(read_file("/etc/passwd")) + std::string(kTablePasswd));
  write_file(host.group, with_newline(read_file("/etc/group")) + std::string(kTableGroup));
  for (const auto& file : {host.passwd, host.group}) ::chmod(file.c_str(), 0644);

  const Account nobody{overflow_uid(), overflow_uid()};
  // Where the player runs: as the system has him, or in a user namespace that maps only him.
  enum class View { System, Namespace };
  struct Folder {
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  struct Case {
    const char* name;
    Folder home;
    Folder cache;
    bool through_link;
    View view;
    Account player;
    const char* changeable;  // the folder the refusal names; none when accepted
    const char* why;         // what the refusal says of that folder
    Account mover;           // who tries to move a folder there
  };
  const Folder own_home{kPlayer.uid, kPlayer.gid, 0755};
  const Folder own_cache{kPlayer.uid, kPlayer.gid, 0700};
  const char* const group_writes = "can be changed by other users: its group may write into it";
  const char* const everyone_writes = "can be changed by other users: everyone may write into it";
  const char* const another_owns = "belongs to another user, who could move the folders below it";
  const View system = View::System;
  const Case cases[] = {
      {"private cache", own_home, own_cache, false, system, kPlayer, nullptr, nullptr, kOther},
      {"readable cache", own_home, {kPlayer.uid, kPlayer.gid, 0755}, false, system, kPlayer, nullptr, nullptr, kOther},
      {"readable cache through a link", own_home, {kPlayer.uid, kPlayer.gid, 0755}, true, system, kPlayer, nullptr,
       nullptr, kOther},
      {"sticky cache open to all", own_home, {kPlayer.uid, kPlayer.gid, 01777}, false, system, kPlayer, nullptr,
       nullptr, kOther},
      // Umask 002 with a group of one's own: a home and a cache another program made.
      {"home and cache open to the player's own group", {kPlayer.uid, kPlayer.gid, 0775},
       {kPlayer.uid, kPlayer.gid, 0775}, false, system, kPlayer, nullptr, nullptr, kOther},
      {"setgid home and cache of the player's own group", {kPlayer.uid, kPlayer.gid, 02775},
       {kPlayer.uid, kPlayer.gid, 02775}, false, system, kPlayer, nullptr, nullptr, kOther},
      {"cache open to all", own_home, {kPlayer.uid, kPlayer.gid, 0777}, false, system, kPlayer, "home/cache",
       everyone_writes, kOther},
      {"cache of another user", own_home, {kOther.uid, kOther.gid, 0755}, false, system, kPlayer, "home/cache",
       another_owns, kOther},
      {"folder above open to all", {kPlayer.uid, kPlayer.gid, 0777}, own_cache, false, system, kPlayer, "home",
       everyone_writes, kOther},
      {"link to a cache below a folder open to all", {kPlayer.uid, kPlayer.gid, 0777}, own_cache, true, system,
       kPlayer, "home", everyone_writes, kOther},
      {"folder above open to another user's own group", {kPlayer.uid, kOther.gid, 0775}, own_cache, false, system,
       kPlayer, "home", group_writes, kOther},
      {"folder above open to a group that lists another user", {kPlayer.uid, kCrew, 0775}, own_cache, false, system,
       kPlayer, "home", group_writes, kOther},
      {"folder above open to a group that is another account's primary group", {kPlayer.uid, kFamily, 02775},
       own_cache, false, system, kPlayer, "home", group_writes, kKin},
      // Whoever runs a setgid program of such a group writes as that group.
      {"folder above open to a group with no member", {kPlayer.uid, kEmpty, 0775}, own_cache, false, system, kPlayer,
       "home", group_writes, {kOther.uid, kEmpty}},
      {"folder above open to a group in no database", {kPlayer.uid, kUnknown, 0775}, own_cache, false, system,
       kPlayer, "home", group_writes, {kOther.uid, kUnknown}},
      // Outside a user namespace the overflow uid is an ordinary user (nobody).
      {"folder above of the overflow uid", {nobody.uid, nobody.gid, 0755}, own_cache, false, system, kPlayer, "home",
       another_owns, nobody},
      // "/" and the folders of the temporary folder are root's, and show as the overflow uid.
      {"private cache in a namespace that hides root", own_home, own_cache, false, View::Namespace, kPlayer, nullptr,
       nullptr, kOther},
      {"cache open to all in a namespace that hides root", own_home, {kPlayer.uid, kPlayer.gid, 0777}, false,
       View::Namespace, kPlayer, "home/cache", everyone_writes, kOther},
      // There the player's own group is as private as outside, and a shared one as open.
      {"home and cache open to the player's own group in a namespace that hides root",
       {kPlayer.uid, kPlayer.gid, 0775}, {kPlayer.uid, kPlayer.gid, 0775}, false, View::Namespace, kPlayer, nullptr,
       nullptr, kOther},
      {"folder above open to a group that lists another user, in a namespace that hides root",
       {kPlayer.uid, kCrew, 0775}, own_cache, false, View::Namespace, kPlayer, "home", group_writes, kOther},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the other users may pass through
    const auto home = dir.path() / "home";
    const auto cache = home / "cache";
    std::filesystem::create_directories(cache / "tessellark-work");
    for (const auto& [path, folder] : {std::pair{home, c.home}, std::pair{cache, c.cache},
                                       std::pair{cache / "tessellark-work", Folder{c.player.uid, c.player.gid, 0700}}}) {
      ASSERT_EQ(::chown(path.c_str(), folder.owner, folder.group), 0);
      ASSERT_EQ(::chmod(path.c_str(), folder.mode), 0);
    }
    if (c.through_link) std::filesystem::create_directory_symlink(cache, dir.path() / "link");
    ScopedEnv cache_env("XDG_CACHE_HOME", (c.through_link ? dir.path() / "link" : cache).string());

    const std::string answer = in_child([&]() -> std::string {
      std::string step = see_accounts(host);
      if (step.empty()) step = become(c.player);
      if (step.empty() && c.view != View::System) step = enter_player_namespace();
      if (!step.empty()) return step;
      auto folder = private_work_dir("neoforge-21.1.252");
      return folder ? "ok\n" + folder->string() : "refused\n" + folder.error().message();
    });
    if (answer.starts_with("skip: ")) {
      skipped.push_back(fmt::format("{}: {}", c.name, answer.substr(6)));
      continue;
    }
    const auto nl = answer.find('\n');
    ASSERT_NE(nl, std::string::npos) << answer;
    const std::string outcome = answer.substr(0, nl);
    const std::string said = answer.substr(nl + 1);
    EXPECT_EQ(outcome, c.changeable == nullptr ? "ok" : "refused") << said;
    if (outcome == "ok") {
      EXPECT_EQ(said, (cache / "tessellark-work" / "neoforge-21.1.252").string());
    } else {
      EXPECT_NE(said.find("work folder"), std::string::npos) << said;
      if (c.changeable != nullptr) {
        EXPECT_NE(said.find(fmt::format("\"{}\" {}", (dir.path() / c.changeable).string(), c.why)), std::string::npos)
            << said;
      }
    }

    const std::string moved = in_child([&]() -> std::string {
      std::string step = see_accounts(host);
      if (step.empty()) step = become(c.mover);
      if (!step.empty()) return step;
      for (const auto& folder : {cache / "tessellark-work", cache}) {
        if (::rename(folder.c_str(), (folder.string() + ".theirs").c_str()) == 0) return "moved";
      }
      return "stayed";
    });
    ASSERT_FALSE(moved.starts_with("skip: ")) << moved;
    EXPECT_EQ(moved, c.changeable != nullptr ? "moved" : "stayed");
  }
  if (!skipped.empty()) {
    std::string why;
    for (const auto& line : skipped) why += (why.empty() ? "" : "; ") + line;
    GTEST_SKIP() << "cases not run: " << why;
  }
}

}  // namespace
}  // namespace tessellark::test
