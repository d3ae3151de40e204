/*
 * Runs the base installer against the mirror and checks what it leaves on disk, the launch command
 * it returns, the events it reports and the requests it makes. Most tests prepare a version,
 * install it once, change one thing (a file, the network, a setting) and install again, clearing
 * the server's request log in between so that counts belong to the second run. Failure tests also
 * check that nothing was written where it should not be.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/crypto/uuid.hpp"
#include "install_fixture.hpp"
#include "platform/process.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/services.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = BaseInstallError::Kind;

// The installer reports paths with links resolved, and the temporary folder may itself lie behind
// one, so expected paths are resolved too. The path must exist, or canonical() throws.
std::filesystem::path real_path(const std::filesystem::path& p) { return std::filesystem::canonical(p); }

// Empty parts are kept: "a:" gives "a" and "", and an empty text gives one empty string. At the
// last part `at` is npos, and the huge length left after subtracting `start` makes substr run to
// the end.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Follows one install from the downloaded files to the finished command. The expected values come
// from the real 1.21.1 document and the defaults of AssetSpec and RuntimeSpec.
TEST_F(InstallTest, FullInstallOfARealVersionYieldsItsTreeAndLaunchCommand) {
  const VersionMetadata metadata = prepare_1_21_1();
  RecordingInstallHandler handler;
  auto game = base_install(installer, handler);
  ASSERT_TRUE(game) << game.error().message();

  const auto game_dir = real_path(root() / "game");
  const auto natives = handler.natives_dir;
  ASSERT_FALSE(natives.empty());
  // The natives folder lies directly in bin, and its name starts with the version id. The rest
  // depends on the set of files, which the old-style version's test works out in full.
  EXPECT_EQ(natives.parent_path(), game_dir / "bin");
  EXPECT_TRUE(natives.filename().string().starts_with("1.21.1-"));

  // Java: the game maker's runtime, executable, its link made.
  const auto runtime = game_dir / "jvm" / "java-runtime-delta";
  EXPECT_EQ(game->jvm_file, runtime / "bin" / "java");
  struct stat st{};
  ASSERT_EQ(::stat(game->jvm_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  struct stat license{}, notice{};
  ASSERT_EQ(::stat((runtime / "legal" / "LICENSE").c_str(), &license), 0);
  ASSERT_EQ(::stat((runtime / "legal" / "NOTICE").c_str(), &notice), 0);
  // stat() follows links, so equal inode numbers prove that NOTICE leads to LICENSE, whichever
  // kind of link was made.
  EXPECT_EQ(license.st_ino, notice.st_ino);
  EXPECT_TRUE(std::filesystem::exists(game_dir / "jvm" / "java-runtime-delta.json"));
  halvenrod::platform::Command version_command;
  version_command.program = game->jvm_file;
  version_command.args = {"-version"};
  // Running the installed file shows that it is usable as a program, beyond having the right mode.
  // "-version" answers on stderr, and 21.0.3 is the default version of RuntimeSpec.
  auto probe = halvenrod::platform::run_and_capture(version_command, std::chrono::seconds(30));
  ASSERT_TRUE(probe);
  EXPECT_THAT(probe->std_err, ::testing::HasSubstr("\"21.0.3\""));

  // Files: the client jar, assets, the logging configuration, linux libraries only.
  EXPECT_EQ(read_file(game_dir / "versions/1.21.1/1.21.1.jar"),
            mirror->files().at(metadata.downloads.at("client").url));
  EXPECT_TRUE(std::filesystem::exists(game_dir / "assets/indexes/17.json"));
  // AssetSpec generates 20 objects by default, and their bodies all differ, so each ends up as a
  // file of its own.
  std::size_t objects = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(game_dir / "assets/objects"))
    objects += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(objects, 20u);
  const auto log_config = game_dir / "assets/log_configs/client-1.12.xml";
  EXPECT_TRUE(std::filesystem::exists(log_config));
  EXPECT_TRUE(std::filesystem::exists(game_dir / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"));
  EXPECT_FALSE(std::filesystem::exists(game_dir / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar"));
  EXPECT_FALSE(std::filesystem::exists(game_dir / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"));

  // Arguments.
  ASSERT_EQ(game->jvm_args.size(), 9u);
  const std::string n = natives.string();
  // The class path at index 7 is compared with itself here, only to fix its place after "-cp". Its
  // entries are checked separately below.
  EXPECT_THAT(std::vector<std::string>(game->jvm_args.begin(), game->jvm_args.begin() + 8),
              ElementsAre("-Djava.library.path=" + n, "-Djna.tmpdir=" + n,
                          "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + n, "-Dio.netty.native.workdir=" + n,
                          "-Dminecraft.launcher.brand=tessellark", "-Dminecraft.launcher.version=5.0.5", "-cp",
                          game->jvm_args[7]));
  EXPECT_EQ(game->jvm_args[8], "-Dlog4j.configurationFile=" + real_path(log_config).string());
  const auto classpath = split(game->jvm_args[7], ':');
  // With this version's arguments the client jar comes last on the class path. The old-style
  // version below has it first.
  EXPECT_EQ(classpath.back(), (game_dir / "versions/1.21.1/1.21.1.jar").string());
  for (const auto& entry : classpath) EXPECT_TRUE(std::filesystem::is_regular_file(entry)) << entry;
  EXPECT_GT(classpath.size(), 40u);
  // Folders, version and asset index are filled in, while the placeholders for the account stay as
  // they are, since the installer has no values for them.
  EXPECT_THAT(game->game_args,
              ElementsAre("--username", "${auth_player_name}", "--version", "1.21.1", "--gameDir", game_dir.string(),
                          "--assetsDir", (game_dir / "assets").string(), "--assetIndex", "17", "--uuid", "${auth_uuid}",
                          "--accessToken", "${auth_access_token}", "--clientId", "${clientid}", "--xuid",
                          "${auth_xuid}", "--userType", "${user_type}", "--versionType", "release"));
  EXPECT_EQ(game->main_class, "net.minecraft.client.main.Main");

  const auto command = game_command(*game);
  EXPECT_EQ(command.program, game->jvm_file);
  EXPECT_EQ(command.working_dir, game_dir);
  // Java treats what follows the main class as the program's arguments, so the order has to be JVM
  // arguments, main class, game arguments.
  std::vector<std::string> expected = game->jvm_args;
  expected.push_back(game->main_class);
  expected.insert(expected.end(), game->game_args.begin(), game->game_args.end());
  EXPECT_EQ(command.args, expected);
}

// A complete tree must be recognised from the disk alone. The trace on stderr also fixes the order
// in which the installer checks its parts.
TEST_F(InstallTest, SecondRunDownloadsNothingAndTracesItsPhases) {
  prepare_1_21_1();
  IgnoringHandler quiet;
  ASSERT_TRUE(base_install(installer, quiet));
  // The first install's requests are dropped, so the count below belongs to the second run.
  mirror->server().clear_requests();

  RecordingInstallHandler handler;
  ScopedEnv trace("HALVENROD_VERIFY_HTTP", "1");
  ::testing::internal::CaptureStderr();
  auto again = base_install(installer, handler);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Checked only after the captured text was fetched, so that a failure does not leave stderr
  // captured.
  ASSERT_TRUE(again) << again.error().message();

  // Only the runtime index is asked again, conditionally, and it has not changed.
  const auto requests = mirror->server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].header("If-None-Match").has_value());
  EXPECT_EQ(handler.count(event::ResourcesDownloadBegin::kKind), 0u);
  EXPECT_EQ(handler.count(event::ResourcesDownloadDone::kKind), 0u);

  std::vector<std::string> phases;
  for (const auto& line : split(err, '\n')) {
    if (!line.starts_with("HALVENROD_VERIFY_RUNTIME phase=")) continue;
    // The prefix is 31 characters long, so the phase name starts at 31 and ends before the next
    // space. For "phase=start " the space is at 36, which leaves the 5 letters of "start".
    phases.push_back(line.substr(31, line.find(' ', 31) - 31));
  }
  EXPECT_THAT(phases, ElementsAre("start", "hierarchy_checked", "libraries_checked", "logger_checked",
                                  "assets_checked", "jvm_checked"));
}

// One file of each kind is damaged, so the library, asset and runtime checks must each find their
// own and leave the intact files alone.
TEST_F(InstallTest, DamagedLibraryAssetAndRuntimeFileAreFetchedAgainAndOnlyThey) {
  const VersionMetadata metadata = prepare_1_21_1();
  IgnoringHandler quiet;
  ASSERT_TRUE(base_install(installer, quiet));
  // A library without rules applies to every system, so it is certain to have been installed here.
  const auto unconditional = std::find_if(metadata.libraries.begin(), metadata.libraries.end(),
                                          [](const VersionLibrary& l) { return !l.rules; });
  ASSERT_NE(unconditional, metadata.libraries.end());
  const auto& library = *unconditional->downloads.artifact;
  std::filesystem::path asset;
  for (const auto& e : std::filesystem::recursive_directory_iterator(installer.assets_dir / "objects"))
    if (e.is_regular_file()) asset = e.path();
  ASSERT_FALSE(asset.empty());
  // Checked together on other threads: each damaged file must still reach the one download.
  const std::vector<std::filesystem::path> damaged_files{installer.libraries_dir / *library.path, asset,
                                                          installer.jvm_dir / "java-runtime-delta" / "bin" / "java"};
  std::vector<std::string> intact;
  for (const auto& file : damaged_files) {
    intact.push_back(read_file(file));
    std::string damaged = intact.back();
    // Flipping one bit keeps the size, so only the hash can reveal the damage. In bin/java the
    // leading "#" (0x23) becomes 0x22.
    damaged[0] ^= 1;
    write_file(file, damaged);
  }
  mirror->server().clear_requests();

  RecordingInstallHandler handler;
  ASSERT_TRUE(base_install(installer, handler));
  EXPECT_EQ(mirror->request_count(), 4u);  // the runtime index and the three files
  EXPECT_EQ(mirror->requests_for(library.download.url), 1u);
  for (std::size_t i = 0; i < damaged_files.size(); ++i) EXPECT_EQ(read_file(damaged_files[i]), intact[i]) << i;
  // All three repairs went through a single download batch, rather than one for each kind of file.
  EXPECT_EQ(handler.count(event::ResourcesDownloadDone::kKind), 1u);
}

// The first install fills the tree online. The offline runs then show that a complete tree needs
// no request, and that a gap is reported by file instead of being fetched.
TEST_F(InstallTest, OfflineInstallWorksFromACompleteTreeAndNamesWhatIsMissing) {
  prepare_1_21_1({.generated = 5});
  IgnoringHandler quiet;
  ASSERT_TRUE(base_install(installer, quiet));
  mirror->server().clear_requests();
  {
    // Offline mode lasts until the end of this block, so both installs inside it are covered.
    OfflineModeScope offline;
    auto game = base_install(installer, quiet);
    ASSERT_TRUE(game) << game.error().message();
    EXPECT_EQ(mirror->request_count(), 0u);

    const auto objects = installer.assets_dir / "objects";
    std::filesystem::path removed;
    // Any object will do: the loop simply keeps the last one found.
    for (const auto& e : std::filesystem::recursive_directory_iterator(objects))
      if (e.is_regular_file()) removed = e.path();
    std::filesystem::remove(removed);
    auto failed = base_install(installer, quiet);
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().is(Kind::DownloadFailed)) << failed.error().message();
    ASSERT_EQ(failed.error().batch.failed.size(), 1u);
    // `failed` holds positions in `results`, so the error has to be looked up there.
    const auto& entry = failed.error().batch.results[failed.error().batch.failed[0]];
    EXPECT_TRUE(entry.error().kind.is(EntryErrorKind::Tag::CacheUnavailable));
    EXPECT_EQ(entry.error().core.file, removed);
  }
  EXPECT_EQ(mirror->request_count(), 0u);
}

// The handler raises the cancel flag when the download begins, which is before the first library
// or the client jar is fetched.
TEST_F(InstallTest, CancelledDownloadFetchesNothing) {
  prepare_1_21_1();
  RecordingInstallHandler handler;
  handler.cancel_download = true;
  auto result = base_install(installer, handler);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(Kind::DownloadCancelled));
  // The libraries folder was never created, so the cancellation took effect before any folder for
  // downloads was made.
  EXPECT_FALSE(std::filesystem::exists(installer.libraries_dir));
  // The version's folder already exists because prepare_1_21_1() wrote the document into it, so
  // the jar itself is looked for.
  EXPECT_FALSE(std::filesystem::exists(installer.versions_dir / "1.21.1" / "1.21.1.jar"));
}

// An old-style version: "minecraftArguments", a natives archive, a virtual index mapped to
// resources, no javaVersion (Java 8 from "jre-legacy").
constexpr std::string_view kLegacyVersion = R"({
  "id": "legacy-1", "type": "old_beta", "mainClass": "net.minecraft.client.Minecraft",
  "minecraftArguments": "--username ${auth_player_name} \u3000--version ${version_name} --gameDir ${game_directory}\u00a0--assetsDir ${game_assets}\t--index ${assets_index_name}",
  "assetIndex": {"id": "pre-1.6", "totalSize": 0, "url": "https://piston-meta.mojang.com/v1/packages/x/pre-1.6.json"},
  "downloads": {"client": {"url": "https://piston-data.mojang.com/v1/objects/x/client.jar"}},
  "libraries": [
    {"name": "net.sf:jopt:4.5", "downloads": {"artifact": {"path": "net/sf/jopt/4.5/jopt-4.5.jar", "url": "https://libraries.minecraft.net/net/sf/jopt/4.5/jopt-4.5.jar"}}},
    {"name": "org.lwjgl:lwjgl-platform:2.9.4", "natives": {"linux": "natives-linux-${arch}", "windows": "natives-windows"},
     "downloads": {"classifiers": {
       "natives-linux-64": {"path": "org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux-64.jar", "url": "https://libraries.minecraft.net/org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux-64.jar"},
       "natives-windows": {"path": "org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar", "url": "https://libraries.minecraft.net/org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar"}}}},
    {"name": "org.only:osx:1", "natives": {"osx": "natives-osx"}, "downloads": {"classifiers": {"natives-osx": {"url": "https://libraries.minecraft.net/osx.jar"}}}}
  ]
})";

// Covers what sets old versions apart: a single argument string, natives to unpack, and assets
// laid out by name. The library that has natives for osx alone must add nothing to the result.
TEST_F(InstallTest, OldStyleVersionGetsLegacyArgumentsNativesAndAssetCopies) {
  auto parsed = deserialize_version_metadata(kLegacyVersion);
  ASSERT_TRUE(parsed) << parsed.error().text();
  auto metadata = mirror->mirror_version(
      std::move(*parsed),
      {.virtual_ = true, .map_to_resources = true, .generated = 2, .named = {{"sound/a.ogg", "same"}, {"sound/b.ogg", "same"}}});
  // The document names no Java, so the runtime has to be offered under the component the installer
  // falls back to.
  mirror->mirror_runtime({.component = "jre-legacy", .version_name = "1.8.0_51"});
  testing::write_version(installer.versions_dir, metadata);
  installer.version = "legacy-1";
  installer.launcher_name = "halvenrod";

  RecordingInstallHandler handler;
  auto game = base_install(installer, handler);
  ASSERT_TRUE(game) << game.error().message();
  const auto game_dir = real_path(root() / "game");
  const auto jar = game_dir / "versions/legacy-1/legacy-1.jar";
  const auto jopt = game_dir / "libraries/net/sf/jopt/4.5/jopt-4.5.jar";
  const auto natives_jar = game_dir / "libraries/org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux-64.jar";

  // The natives folder is named by the exact file set, and holds the library files only.
  std::string name = jar.string() + jopt.string() + natives_jar.string();
  // A version 5 UUID is a hash of namespace and name. The same paths in the same order thus give
  // the same folder, and a changed path or namespace gives another.
  const halvenrod::crypto::Uuid ns(halvenrod::crypto::Uuid::Octets{0x8d, 0xf5, 0xa4, 0x64, 0x38, 0xde, 0x11, 0xec, 0xaa,
                                                                   0x66, 0x3f, 0xd6, 0x36, 0xee, 0x2e, 0xd7});
  const auto natives = game_dir / "bin" / ("legacy-1-" + halvenrod::crypto::Uuid::name_v5(ns, name).to_string());
  EXPECT_EQ(handler.natives_dir, natives);
  // The archive stored the library as linux/x64/liblwjgl-platform.so. Only its file name is kept,
  // and the manifest and the .sha1 entry are left out.
  std::vector<std::string> extracted;
  for (const auto& e : std::filesystem::directory_iterator(natives)) extracted.push_back(e.path().filename().string());
  EXPECT_THAT(extracted, ElementsAre("liblwjgl-platform.so"));

  const auto virtual_dir = game_dir / "assets/virtual/pre-1.6";
  // The natives archive is missing from the class path on purpose of this check: it is unpacked
  // and found through java.library.path, so only the client jar and the ordinary library are
  // listed.
  EXPECT_THAT(game->jvm_args,
              ElementsAre("-Djava.library.path=" + natives.string(), "-Dminecraft.launcher.brand=halvenrod",
                          "-Dminecraft.launcher.version=5.0.5", "-cp", jar.string() + ":" + jopt.string()));
  // The argument string separates its parts with spaces, an ideographic space, a no-break space
  // and a tab. All of them split, and a run of them yields no empty argument. ${game_assets}
  // becomes the virtual folder.
  EXPECT_THAT(game->game_args, ElementsAre("--username", "${auth_player_name}", "--version", "legacy-1", "--gameDir",
                                           game_dir.string(), "--assetsDir", virtual_dir.string(), "--index", "pre-1.6"));
  EXPECT_EQ(game->jvm_file, game_dir / "jvm/jre-legacy/bin/java");

  // Two names of one object: one download, two links, two copies.
  EXPECT_EQ(mirror->requests_for(std::string(tessellark::kResourcesHost) + "/" +
                                 testing::sha1_hex_of("same").substr(0, 2) + "/" + testing::sha1_hex_of("same")),
            1u);
  struct stat a{}, b{};
  ASSERT_EQ(::stat((virtual_dir / "sound/a.ogg").c_str(), &a), 0);
  ASSERT_EQ(::stat((virtual_dir / "sound/b.ogg").c_str(), &b), 0);
  // Equal inode numbers show that both names in the virtual folder lead to the one stored object.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(read_file(game_dir / "resources/sound/b.ogg"), "same");
}

// A ":" in the libraries folder cannot go on Java's class path: the install says so instead
// of handing back a command whose class path placeholder stayed.
TEST_F(InstallTest, ClassPathEntryWithAColonIsRefused) {
  prepare_1_21_1();
  // Changed after the preparation, which does not use the libraries folder, so the install itself
  // is the first to meet the colon.
  installer.libraries_dir = root() / "game" / "li:braries";
  RecordingInstallHandler handler;
  auto game = base_install(installer, handler);
  ASSERT_FALSE(game);
  EXPECT_NE(game.error().message().find("which Java reads as a class path separator"), std::string::npos)
      << game.error().message();
}

// Each case plants an unsafe name in a different document or field. The install must fail with an
// error that names the offending entry, and no file may appear above the folder it was meant for.
TEST_F(InstallTest, UnsafeNamesFromDownloadedDocumentsAreRefusedWithNothingWrittenOutside) {
  struct Case {
    std::string label;
    testing::AssetSpec assets;
    testing::RuntimeSpec runtime;
    std::string context;
  };
  // The entry is well formed apart from its name, so the refusal has to come from the path check
  // and not from the parser.
  const std::string file_entry =
      R"({"type":"file","downloads":{"raw":{"url":"https://piston-data.mojang.com/evil","size":4}}})";
  const std::vector<Case> cases = {
      {"asset name", {.virtual_ = true, .generated = 1, .named = {{"../../escape.txt", "evil"}}}, {}, "../../escape.txt"},
      {"runtime file", {.generated = 1}, {.raw_entries = {"\"../../escape.txt\":" + file_entry}}, "../../escape.txt"},
      {"runtime link", {.generated = 1}, {.raw_entries = {R"("bin/escape":{"type":"link","target":"../../../escape.txt"})"}},
       "bin/escape -> ../../../escape.txt"},
      {"runtime component", {.generated = 1}, {.component = ".."}, ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir fresh;
    // Each case gets a new folder and installer, so files left by an earlier case can neither
    // satisfy nor disturb the next. The mirror is shared and its documents are served anew.
    installer = base_installer_new(fresh.path() / "game");
    installer.jvm_policy = JvmPolicy::of(JvmPolicy::Kind::GameMaker);
    auto metadata = mirror->mirror_version(testing::GameMirror::real_version("1.21.1.json"), c.assets);
    // The version has to ask for the same component that the index offers, or the lookup would
    // fail before the name is used as a folder.
    if (c.runtime.component == "..") metadata.javaVersion->component = "..";
    mirror->mirror_runtime(c.runtime);
    testing::write_version(installer.versions_dir, metadata);
    installer.version = metadata.id;
    IgnoringHandler quiet;
    auto result = base_install(installer, quiet);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is(Kind::ContextError)) << result.error().message();
    // The context is the name as the document wrote it, or "link -> target" for a link, so a user
    // can tell which entry was refused.
    EXPECT_EQ(result.error().context, c.context);
    EXPECT_EQ(to_string(*result.error().source), kUnsafePathMessage);
    EXPECT_FALSE(std::filesystem::exists(fresh.path() / "escape.txt"));
    // This is where the runtime cases would land: from game/jvm/java-runtime-delta/bin the target
    // "../../../escape.txt" climbs three folders to game/escape.txt.
    EXPECT_FALSE(std::filesystem::exists(fresh.path() / "game" / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(fresh.path().parent_path() / "escape.txt"));
  }
}

}  // namespace
}  // namespace tessellark::test

namespace tessellark::test {
namespace {

// The game's folders are walked without following links, like the pack folders: a link
// planted in the libraries folder must not carry downloads elsewhere.
TEST_F(InstallTest, LinkInTheGameFoldersIsRefused) {
  prepare_1_21_1({.generated = 1});
  const auto elsewhere = root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(installer.libraries_dir);
  // Many library paths begin with "org", so their downloads would pass through this link if it
  // were followed.
  std::filesystem::create_directory_symlink(elsewhere, installer.libraries_dir / "org");
  IgnoringHandler quiet;
  auto result = base_install(installer, quiet);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind, BaseInstallError::Kind::DownloadFailed) << result.error().message();
  for (std::size_t index : result.error().batch.failed) {
    const auto& failed = result.error().batch.results[index].error();
    // Only files below the link may fail. A link in one folder must not stop the downloads that go
    // elsewhere.
    EXPECT_TRUE(failed.core.file.string().starts_with((installer.libraries_dir / "org").string())) << failed.core.file;
  }
  // The folder behind the link is still empty, so nothing was written through it, not even a
  // partial download.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace tessellark::test

namespace tessellark::test {
namespace {

// Goes through three outcomes in one folder: no build for this platform, no known component for
// the major version, and a Java chosen by path. The steps share the mirror and the version id, so
// each one replaces the document or policy of the step before.
TEST_F(InstallTest, JavaPolicyOutcomes) {
  auto metadata = mirror->mirror_version(testing::GameMirror::real_version("1.21.1.json"), {.generated = 1});
  installer.version = metadata.id;

  // No build for this machine in the index.
  mirror->mirror_runtime({.platform = "windows-x64"});
  testing::write_version(installer.versions_dir, metadata);
  RecordingInstallHandler handler;
  auto missing = base_install(installer, handler);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BaseInstallError::Kind::JvmNotFound);
  EXPECT_EQ(missing.error().major, 21u);
  EXPECT_EQ(handler.count(event::JvmPlatformMissing::kKind), 1u);

  // A major version without a known component: the game maker's runtime is not even asked.
  auto java18 = metadata;
  // Without a component name the installer has only the major version to go by, and 18 leads to
  // none.
  java18.javaVersion = VersionJavaVersion{std::nullopt, 18};
  testing::write_version(installer.versions_dir, java18);
  // The step before did ask for the runtime index, so the log is cleared to make a count of zero
  // meaningful.
  mirror->server().clear_requests();
  auto no_component = base_install(installer, handler);
  ASSERT_FALSE(no_component);
  EXPECT_EQ(no_component.error().major, 18u);
  EXPECT_EQ(mirror->requests_for(java_runtime_index_url()), 0u);

  // A fixed Java is only probed.
  testing::write_version(installer.versions_dir, metadata);
  // This version differs from the mirror's 21.0.3, so the number reported below can only come from
  // the probed file.
  testing::write_stand_in_java(root() / "fixed" / "java", "21.0.4");
  installer.jvm_policy = JvmPolicy::fixed(root() / "fixed" / "java");
  struct Done final : InstallHandler {
    void on_event(const InstallEvent& event) override {
      if (const auto* d = std::get_if<event::JvmDone>(&event)) {
        compatible = d->compatible;
        // The text is copied into a string of the handler's own, since it is read after the
        // install has returned.
        version = d->version ? std::string(*d->version) : "";
      }
    }
    bool compatible = false;
    std::string version;
  } done;
  // The mirror still offers no build for this machine, so success also shows that a fixed Java
  // does not depend on the runtime index.
  auto fixed = base_install(installer, done);
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(fixed->jvm_file, real_path(root() / "fixed" / "java"));
  EXPECT_TRUE(done.compatible);
  EXPECT_EQ(done.version, "21.0.4");
}

}  // namespace
}  // namespace tessellark::test
