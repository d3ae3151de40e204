/*
 * Runs whole loader installs against a local mirror that serves a small made-up installer, with
 * real Java processes for the processors. Each test serves the installer or metadata it needs,
 * builds a chain with loader(), and passes it to install_loader with a handler that records events
 * and answers one processor task itself. The tests then compare the recorded events, the files on
 * disk, the error fields and the mirror's request counts. The fixture has to list the game version
 * on the mirror before an installer is served, because that installer builds on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "../../base/tests/install_fixture.hpp"
#include "common/crypto/digest.hpp"
#include "tessellark/download/blocking.hpp"
#include "tessellark/forge/loader.hpp"
#include "tessellark/testing/fake_neoforge.hpp"

namespace tessellark {
namespace {

// Keeps what an install reports so that a test can compare it afterwards, and stands in for the
// launcher's own handling of the mappings task.
struct RecordingLoaderHandler final : LoaderHandler {
  void on_event(const InstallEvent& event) override {
    const auto kind = event_kind(event);
    // Kinds below 41 are dropped, so the expected lists hold just the loader's own events and not
    // those of the game install around them.
    if (kind >= 41) loader_kinds.push_back(kind);
    if (const auto* running = std::get_if<event::LoaderProcessorRunning>(&event)) {
      // A processor without a task name is kept as an empty string, so that tasks has one entry
      // for each processor that ran.
      tasks.push_back(running->task ? std::string(*running->task) : std::string());
    }
    // The event holds a pointer, so the path is copied to be usable after the install has
    // returned.
    if (const auto* installing = std::get_if<event::LoaderInstalling>(&event)) work_dir = *installing->work_dir;
  }
  // Returning true tells the install that the work is done and no process is needed; false lets it
  // start the processor's jar. The count goes up before that choice, so declined calls are counted
  // too.
  std::expected<bool, halvenrod::platform::Error> on_processor(const std::vector<std::string>& args) override {
    ++processor_calls;
    if (args.size() < 2 || args[1] != "DOWNLOAD_MOJMAPS") return false;
    // The launcher downloads the mappings itself.
    auto output = std::find(args.begin(), args.end(), "--output");
    // The argument after "--output" is the path to write. The install checks go on with this file,
    // and the first test finds it at mojmaps_file.
    test::write_file(*(output + 1), "mappings");
    return true;
  }
  std::vector<std::uint8_t> loader_kinds;
  std::vector<std::string> tasks;
  std::filesystem::path work_dir;
  int processor_calls = 0;
};

class InstallLoaderTest : public test::InstallTest {
 protected:
  void SetUp() override {
    test::InstallTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before the mirror is used.
    if (IsSkipped() || HasFatalFailure()) return;
    auto metadata = prepare_1_21_1();
    auto listed = mirror->list_version(metadata);
    ASSERT_TRUE(listed) << listed.error();
  }

  // Builds a fresh chain from the fixture's installer as it stands, so changes to that installer
  // must come before this call. Each install in these tests uses its own chain.
  LoaderInstaller loader(std::string version = "21.1.77") {
    MojInstaller moj{installer};
    return LoaderInstaller{LoaderVersion::named(std::move(version)), std::move(moj), LoaderKind::NeoForge};
  }

  LoaderRunOptions options;
};

TEST_F(InstallLoaderTest, InstallsThroughTheInstallerOnceAndThenFindsItComplete) {
  // A user's Java options must not reach the processors.
  test::ScopedEnv tool_options("JAVA_TOOL_OPTIONS", "-Dleaked=1");
  test::ScopedEnv jdk_options("JDK_JAVA_OPTIONS", "-Dleaked=1");
  // Another account got to the shared temporary folder first and made our folder name there.
  const std::filesystem::path planted = root() / "tmp" / fmt::format("tessellark-{}", ::geteuid());
  std::filesystem::create_directories(planted);
  ::chmod(planted.c_str(), 0777);
  test::ScopedEnv tmpdir("TMPDIR", (root() / "tmp").string());
  const auto fake = testing::serve_fake_neoforge(*mirror);
  auto chain = loader();
  RecordingLoaderHandler handler;
  auto game = install_loader(chain, handler, options);
  ASSERT_TRUE(game) << game.error().message();

  // 47 comes twice because it is sent for each processor that runs, which matches the two entries
  // in tasks. The server-only processor sends none on a client install.
  EXPECT_EQ(handler.loader_kinds, (std::vector<std::uint8_t>{41, 42, 43, 44, 45, 46, 47, 47, 48}));
  EXPECT_EQ(handler.tasks, (std::vector<std::string>{"DOWNLOAD_MOJMAPS", ""}));
  EXPECT_EQ(handler.processor_calls, 2);
  const auto& libraries = installer.libraries_dir;
  // The handler declined this processor, so the patched bytes can come only from the Java process
  // that was started.
  EXPECT_EQ(test::read_file(libraries / fake.patched_file), fake.patched);
  EXPECT_EQ(test::read_file(libraries / fake.mojmaps_file), "mappings");
  EXPECT_TRUE(std::filesystem::exists(libraries / fake.universal_file));
  auto written = deserialize_version_metadata(test::read_file(installer.versions_dir / fake.version_id / (fake.version_id + ".json")));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->id, fake.version_id);
  EXPECT_EQ(written->inheritsFrom, "1.21.1");
  EXPECT_EQ(game->main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  // The work folder is this user's alone, in a place only this user can create.
  EXPECT_EQ(handler.work_dir, root() / "cache" / "tessellark-work" / fake.version_id);
  EXPECT_TRUE(std::filesystem::is_empty(planted));
  struct stat st {};
  ASSERT_EQ(::stat(handler.work_dir.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner and
  // none for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Complete now: no installer, no process.
  const std::size_t installer_requests = mirror->requests_for(fake.installer_url);
  auto again_chain = loader();
  RecordingLoaderHandler again;
  auto second = install_loader(again_chain, again, options);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(again.loader_kinds.empty());
  EXPECT_EQ(again.processor_calls, 0);
  EXPECT_EQ(mirror->requests_for(fake.installer_url), installer_requests);
}

// A game folder whose path holds Cyrillic, under an ASCII-only locale: the processors, real
// Java programs started through the runtime, still load their classes from it and write there.
class NonAsciiFolderLoaderTest : public InstallLoaderTest {
 protected:
  // Calls the base SetUp directly and not the parent's, because the installer must point at the
  // new folder before the game version is prepared and listed.
  void SetUp() override {
    test::InstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    installer = base_installer_new(root() / "Игрок" / "game");
    // The installer was just replaced by a new object, which has none of the settings made on the
    // old one, so the policy and the strict checks are set here.
    installer.jvm_policy = JvmPolicy::of(JvmPolicy::Kind::GameMaker);
    installer.strict_assets_check = installer.strict_libraries_check = installer.strict_jvm_check = true;
    auto listed = mirror->list_version(prepare_1_21_1());
    ASSERT_TRUE(listed) << listed.error();
  }
};

TEST_F(NonAsciiFolderLoaderTest, ProcessorsRunUnderAnAsciiLocale) {
  // LC_ALL outranks LANG and the other LC_ variables, so this alone forces the ASCII locale
  // whatever the machine uses.
  test::ScopedEnv locale("LC_ALL", "C");
  const auto fake = testing::serve_fake_neoforge(*mirror);
  auto chain = loader();
  RecordingLoaderHandler handler;
  auto game = install_loader(chain, handler, options);
  ASSERT_TRUE(game) << game.error().message();
  EXPECT_EQ(test::read_file(installer.libraries_dir / fake.patched_file), fake.patched);
}

TEST_F(InstallLoaderTest, ProcessorFailuresAreReported) {
  struct Case {
    const char* name;
    testing::FakeNeoForgeOptions fake;
    LoaderError::Kind kind;
  };
  // Fields not named in a case keep their defaults, so each installer differs from the working one
  // in a single way.
  const Case cases[] = {
      {"exit code", {.patch_args = {"--fail"}}, LoaderError::Kind::ProcessorFailed},
      {"wrong output", {.wrong_output_hash = true}, LoaderError::Kind::ProcessorOutputMismatch},
      {"hung", {.patch_args = {"--hang"}}, LoaderError::Kind::ProcessorFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool hangs = c.fake.patch_args == std::vector<std::string>{"--hang"};
    // Only the hung processor meets a short limit: a slow machine must not fail the others.
    options.processor_timeout = hangs ? std::chrono::milliseconds(3000) : LoaderRunOptions{}.processor_timeout;
    // Serving again replaces the installer of the previous case. The failed install before it must
    // not count as complete, or this one would run no processor.
    testing::serve_fake_neoforge(*mirror, c.fake);
    auto chain = loader();
    RecordingLoaderHandler handler;
    auto game = install_loader(chain, handler, options);
    ASSERT_FALSE(game);
    ASSERT_EQ(game.error().kind, c.kind) << game.error().message();
    // The error names the processor's jar, so a user can tell which step failed.
    EXPECT_EQ(game.error().jar->text(), "net.neoforged:binarypatcher:2.1.2");
    if (c.fake.patch_args == std::vector<std::string>{"--fail"}) {
      EXPECT_EQ(game.error().output.std_out, "processor stdout\n");
      EXPECT_EQ(game.error().output.std_err, "processor stderr\n");
      EXPECT_EQ(game.error().output.status.code, 3);
    }
    if (hangs) {
      // A hung processor and a bad exit code share one error kind; this flag tells them apart.
      EXPECT_TRUE(game.error().output.timed_out);
    }
  }
}

TEST_F(InstallLoaderTest, DataFilesStayInTheWorkFolder) {
  // A leading slash marks a value as a file inside the installer, so this text is treated as an
  // entry to extract and not as a literal.
  testing::serve_fake_neoforge(*mirror, {.extra_data = {{"EVIL", "/../../escaped.txt"}}});
  auto chain = loader();
  RecordingLoaderHandler handler;
  auto game = install_loader(chain, handler, options);
  ASSERT_FALSE(game);
  ASSERT_EQ(game.error().kind, LoaderError::Kind::Moj);
  EXPECT_NE(game.error().message().find("path is not relative or contains unsafe components"), std::string::npos);
  // From cache/tessellark-work/neoforge-21.1.77 two steps up lead to cache, so the file would land
  // there. The next two checks cover a base folder one level deeper or higher.
  EXPECT_FALSE(std::filesystem::exists(root() / "cache" / "escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(root() / "cache" / "tessellark-work" / "escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists(root() / "escaped.txt"));
  // Data values are resolved before the first processor, so a bad one stops the install with
  // nothing run.
  EXPECT_EQ(handler.processor_calls, 0);
}

TEST_F(InstallLoaderTest, NewestVersionComesFromBothMetadataDocuments) {
  const std::string repo = "https://maven.neoforged.net/releases/net/neoforged/";
  mirror->serve(repo + "neoforge/maven-metadata.xml",
                "<metadata><versioning><versions><version>21.1.5</version><version>21.1.77</version>"
                "<version>21.1.90-beta</version></versions></versioning></metadata>");
  mirror->serve(repo + "forge/maven-metadata.xml", "<metadata><version>1.20.1-47.1.82</version></metadata>");
  auto metadata = fetch_loader_versions(LoaderKind::NeoForge);
  ASSERT_TRUE(metadata) << metadata.error().message();
  // 1.21.1 matches versions that start with 21.1. The higher 21.1.90-beta is passed over because a
  // stable version was asked for.
  EXPECT_EQ(match_loader_versions(*metadata, "1.21.1", true), "21.1.77");
  // This version is listed only in the second document, so the match shows that both were fetched.
  EXPECT_EQ(match_loader_versions(*metadata, "1.20.1", true), "1.20.1-47.1.82");

  auto chain = loader();
  // Neither document has a version for 1.19.2, so the lookup itself fails before an installer is
  // requested.
  chain.version = LoaderVersion::stable("1.19.2");
  RecordingLoaderHandler handler;
  auto game = install_loader(chain, handler, options);
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error().kind, LoaderError::Kind::LatestVersionNotFound);
  EXPECT_TRUE(game.error().stable);

  // Offline, the cached documents answer.
  OfflineModeScope offline;
  EXPECT_TRUE(fetch_loader_versions(LoaderKind::NeoForge));
}

TEST_F(InstallLoaderTest, UnknownVersionStopsAfterTheFetchEvents) {
  auto chain = loader("21.1.99");
  RecordingLoaderHandler handler;
  auto game = install_loader(chain, handler, options);
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error().kind, LoaderError::Kind::LoaderVersionNotFound);
  EXPECT_EQ(game.error().text, "21.1.99");
  // The list ends after the two fetch events, so a version that cannot be found never gets as far
  // as opening an installer.
  EXPECT_EQ(handler.loader_kinds, (std::vector<std::uint8_t>{41, 42}));
}

TEST_F(InstallLoaderTest, InstallerMustMatchItsPublishedChecksum) {
  testing::serve_fake_neoforge(*mirror, {.bad_checksum = true});
  auto chain = loader();
  RecordingLoaderHandler handler;
  auto game = install_loader(chain, handler, options);
  ASSERT_FALSE(game);
  ASSERT_EQ(game.error().kind, LoaderError::Kind::Moj);
  ASSERT_TRUE(game.error().moj->base.is(BaseInstallError::Kind::DownloadFailed));
  // The entry kind is InvalidSha1 although the published digest is SHA-256: the same kind reports
  // both.
  EXPECT_TRUE(game.error().moj->base.batch.results[0].error().kind.is(EntryErrorKind::Tag::InvalidSha1));
  EXPECT_EQ(handler.processor_calls, 0);
}

// Only a well-formed digest counts as a published checksum; whatever else answers at its
// address is no checksum and does not stop the install.
TEST_F(InstallLoaderTest, AnAnswerThatIsNoDigestIsNoPublishedChecksum) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // A well-formed digest that does not match the installer. If any case below took it as the
  // checksum, the install would fail, so success proves that it was ignored.
  const std::string wrong = halvenrod::crypto::sha256_hex("tampered");
  // The fourth body has 42 characters where a SHA-256 digest has 64. The last starts with a full
  // digest but runs 4096 bytes past it.
  const std::vector<Case> cases = {
      {"refused", 403, wrong},
      {"server error", 503, wrong},
      {"an html page", 200, "<html><body>" + wrong + "</body></html>"},
      {"digest of another length", 200, wrong.substr(0, 40) + "00"},
      // A wrong digest followed by more than a checksum file holds: never read.
      {"oversized", 200, wrong + std::string(4096, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fake = testing::serve_fake_neoforge(*mirror);
    halvenrod::testsupport::Reply reply;
    reply.status = c.status;
    reply.body = c.body;
    const std::string& url = fake.installer_url;
    mirror->server().on("GET", url.substr(url.find('/', 8)) + ".sha256", reply);
    auto chain = loader();
    RecordingLoaderHandler handler;
    auto game = install_loader(chain, handler, options);
    ASSERT_TRUE(game) << game.error().message();
    EXPECT_EQ(handler.processor_calls, 2) << "the installer ran";
    // Without this the next case would find the loader complete, run no processor and fail the
    // count of two.
    std::filesystem::remove_all(installer.versions_dir / fake.version_id);
  }
}

}  // namespace
}  // namespace tessellark
