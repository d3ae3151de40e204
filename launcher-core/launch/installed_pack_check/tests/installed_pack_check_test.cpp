/*
 * Builds a complete signed instance on disk, damages it in one way at a time and checks the
 * refusal. SetUp writes the files, manifest copy and state so that they agree with each other; run
 * takes the instance lock and calls the check; recorded reads back the launch issue. Progress
 * events are part of the expectations, since their number shows how far the walk got. SetUp is
 * also called by hand to rebuild the instance between cases.
 */
#include "core/installed_pack_check/installed_pack_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/crypto/digest.hpp"
#include "core/envelope/envelope.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/fixtures/test_signer.hpp"
#include "core/launch_issue/launch_issue.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::PackSpec;

// The order matters: the event counts and progress texts below follow it. The seed file stands
// between two managed ones, so the walk has to go on correctly after skipping a hash.
const std::vector<PackSpec> kPack = {
    {"mods/alpha.jar", "alpha mod"},
    {"config/options-seed.txt", "seed settings", FilePolicy::Seed},
    {"mods/beta.jar", "beta mod"},
};

// An instance as a finished online install leaves it: the files, the signed manifest copy
// and the installed state.
class InstalledPackCheckTest : public ::testing::Test {
 public:
  // The manifest is signed first, because the same text goes into the stored copy and, as a hash,
  // into the state. Public, like the members below, so the case lambdas can reach them.
  void SetUp() override {
    ASSERT_TRUE(folder.created());
    manifest = manifest_of(kPack);
    manifest_text = signer.envelope(write_manifest(manifest));
    for (const PackSpec& spec : kPack) fixtures::write_bytes(instance / spec.path, spec.content);
    fixtures::write_bytes(instance / ".halvenrod" / "installed-manifest.json", manifest_text);
    // The seed file is left out: only the two managed files belong in this list.
    std::vector<std::string> managed = {"mods/alpha.jar", "mods/beta.jar"};
    fixtures::write_bytes(instance / ".halvenrod" / "state.json",
                          write_installed(Installed{manifest.sequence, crypto::sha256_hex(manifest_text), managed}));
  }

  static Manifest manifest_of(const std::vector<PackSpec>& files) {
    // Sequence 7 goes into the state as well; the case for another sequence writes 8.
    Manifest m = pack_manifest(files, 7, "r7");
    m.expires_at = 1;  // long expired: only the online start looks at the clock
    return m;
  }

  // Takes the lock anew for each run and lets it go on return, so one test can change files and
  // run again.
  CoreResult<CheckedPack> run(PackCheckKind kind = PackCheckKind::Offline, std::string_view server = "main") {
    auto lock = lock_instance(instance);
    if (!lock) return std::unexpected(lock.error());
    return check_installed_pack(*lock, config, server, sink, kind);
  }

  std::optional<LaunchIssueCode> recorded() const {
    return parse_launch_issue_record(fixtures::read_bytes(instance / "logs" / "last-launch-issue.json"));
  }

  // The order of these members counts: instance is built from folder and config from signer, and
  // members are initialised in the order they are declared.
  fixtures::FreshFolder folder{"pack-check"};
  fs::path instance = folder.path() / "instances" / "main";
  fixtures::TestSigner signer;
  LauncherConfig config = fixtures::pack_config(signer);
  fixtures::RecordingSink sink;
  Manifest manifest;
  std::string manifest_text;
};

TEST_F(InstalledPackCheckTest, IntactInstanceReturnsItsManifestAndSummary) {
  auto checked = run();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(checked->manifest.release_id, "r7");
  EXPECT_EQ(checked->manifest.loader_version, "21.1.252");
  // The count of 3 includes the seed file, although only its presence was checked.
  EXPECT_EQ(write_repair_summary(checked->summary), R"({"releaseId":"r7","repaired":0,"quarantined":0,"checked":3})");
  // "completed" counts the files done before the named one, so it runs 0, 1, 2 and does not reach
  // the total.
  EXPECT_EQ(sink.of_phase("verify"), (std::vector<std::string>{
      R"({"phase":"verify","message":"Проверяем mods/alpha.jar","completed":0,"total":3})",
      R"({"phase":"verify","message":"Проверяем config/options-seed.txt","completed":1,"total":3})",
      R"({"phase":"verify","message":"Проверяем mods/beta.jar","completed":2,"total":3})"}));
  EXPECT_FALSE(recorded());

  // The player may change a seed file; an empty "mods" or none at all is fine too.
  fixtures::write_bytes(instance / "config" / "options-seed.txt", "changed by the player");
  EXPECT_TRUE(run());
}

// Each case starts from an intact instance and makes one change. Checks made before the file walk
// must refuse with no progress event at all, which is the default of events.
TEST_F(InstalledPackCheckTest, RefusalsRecordTheIssueAndChangeNothing) {
  const std::string mismatch(kInstalledPackMismatchMessage);
  struct Case {
    const char* name;
    std::function<void(InstalledPackCheckTest&)> change;
    std::string sentence;
    std::size_t events = 0;  // "verify" events sent before the refusal
  };
  // The event counts follow from the places in kPack: alpha.jar is first and gives 1, the seed
  // file 2, beta.jar 3. "beta mud" is as long as "beta mod", so the size alone would not show that
  // change.
  const Case cases[] = {
      {"interrupted update", [](auto& t) { fixtures::write_bytes(t.instance / ".halvenrod" / "journal.json", "{}"); },
       std::string(kUnfinishedUpdateMessage)},
      {"no installed manifest", [](auto& t) { fs::remove(t.instance / ".halvenrod" / "installed-manifest.json"); },
       std::string(kOfflineNeedsOnlineCheckMessage)},
      {"no state", [](auto& t) { fs::remove(t.instance / ".halvenrod" / "state.json"); }, mismatch},
      {"another sequence",
       [](auto& t) {
         // The hash is still right here, so the sequence alone must cause the refusal.
         fixtures::write_bytes(t.instance / ".halvenrod" / "state.json",
                               write_installed(Installed{8, crypto::sha256_hex(t.manifest_text), {}}));
       },
       mismatch},
      {"another manifest text",
       [](auto& t) {
         // The added line feed leaves the envelope readable and its signature valid; only the hash
         // in the state no longer fits.
         fixtures::write_bytes(t.instance / ".halvenrod" / "installed-manifest.json", t.manifest_text + "\n");
       },
       mismatch},
      {"another signer",
       [](auto& t) {
         // The same manifest signed with another key. The envelope is opened before the hash is
         // compared, so the signature sentence comes out and not the mismatch one.
         fixtures::TestSigner other;
         fixtures::write_bytes(t.instance / ".halvenrod" / "installed-manifest.json",
                               other.envelope(write_manifest(t.manifest)));
       },
       std::string(kSignatureRejectedMessage)},
      {"player's jar in mods", [](auto& t) { fixtures::write_bytes(t.instance / "mods" / "extra.jar", "x"); },
       std::string(kForeignModsMessage)},
      {"file in a subfolder of mods", [](auto& t) { fixtures::write_bytes(t.instance / "mods" / "sub" / "a.txt", "x"); },
       std::string(kForeignModsMessage)},
      {"managed file changed", [](auto& t) { fixtures::write_bytes(t.instance / "mods" / "beta.jar", "beta mud"); },
       file_needs_repair_message("mods/beta.jar"), 3},
      {"seed file deleted", [](auto& t) { fs::remove(t.instance / "config" / "options-seed.txt"); },
       file_needs_repair_message("config/options-seed.txt"), 2},
      {"seed file now a folder",
       [](auto& t) {
         fs::remove(t.instance / "config" / "options-seed.txt");
         // The name still exists, so a check for existence alone would pass.
         fs::create_directories(t.instance / "config" / "options-seed.txt");
       },
       file_needs_repair_message("config/options-seed.txt"), 2},
      {"seed file now a link",
       [](auto& t) {
         // The link leads to a regular file that exists. The refusal shows that the link itself is
         // judged, not its target.
         fs::remove(t.instance / "config" / "options-seed.txt");
         fs::create_symlink(t.instance / "mods" / "alpha.jar", t.instance / "config" / "options-seed.txt");
       },
       file_needs_repair_message("config/options-seed.txt"), 2},
      {"first file missing", [](auto& t) { fs::remove(t.instance / "mods" / "alpha.jar"); },
       file_needs_repair_message("mods/alpha.jar"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole tree also removes the issue recorded by the previous case, so the record
    // checked below comes from this run.
    fs::remove_all(folder.path() / "instances");
    sink.clear();
    // The signer stays the same across rebuilds, so config goes on accepting the new envelope.
    SetUp();
    c.change(*this);
    auto checked = run();
    ASSERT_FALSE(checked);
    EXPECT_EQ(user_message(checked.error()), c.sentence);
    EXPECT_EQ(sink.of_phase("verify").size(), c.events);
    EXPECT_EQ(recorded(), LaunchIssueCode::OfflineFilesIncomplete);
  }
}

TEST_F(InstalledPackCheckTest, ServerIdAndStartKindWording) {
  // The manifest is for "main", so asking for "home" is a mismatch; its sentence is the same for a
  // LAN start.
  auto other = run(PackCheckKind::Lan, "home");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is_invalid(kInstalledPackMismatchMessage));

  fs::remove(instance / ".halvenrod" / "installed-manifest.json");
  auto lan = run(PackCheckKind::Lan);
  ASSERT_FALSE(lan);
  EXPECT_TRUE(lan.error().is_invalid(kLanNeedsOnlineCheckMessage));

  // Anything but a missing file is the file-system kind.
  fs::create_directories(instance / ".halvenrod" / "installed-manifest.json");
  // A folder without permissions now stands where the manifest file was, so opening or reading it
  // fails for a reason other than a missing file.
  fs::permissions(instance / ".halvenrod" / "installed-manifest.json", fs::perms::none);
  auto unreadable = run();
  // Given back before the assertion, which may leave the test early and would then leave a closed
  // folder behind for the clean-up.
  fs::permissions(instance / ".halvenrod" / "installed-manifest.json", fs::perms::owner_all);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, CoreErrorKind::Io);
}

TEST(ForeignFiles, ExactPathsOnly) {
  const std::unordered_set<std::string> listed_in_manifest = {"mods/a.jar", "mods/b.jar"};
  // Nothing listed means nothing foreign; the order of the list does not matter either.
  EXPECT_FALSE(has_foreign_file({}, listed_in_manifest));
  EXPECT_FALSE(has_foreign_file({"mods/b.jar", "mods/a.jar"}, listed_in_manifest));
  // Upper and lower case are different paths, even where the file system would treat them as one.
  EXPECT_TRUE(has_foreign_file({"mods/a.jar", "mods/A.jar"}, listed_in_manifest));
  // With an empty manifest, any listed file is foreign.
  EXPECT_TRUE(has_foreign_file({"mods/a.jar"}, {}));
}

}  // namespace
}  // namespace halvenrod::core
