/*
 * Exercises the bookkeeping of one instance folder: the lock, the recorded state, the installed
 * manifest, the path rules, the mods listing and file verification. The fixture locks
 * instances/main first and the tests pass that lock to the functions that work inside the folder.
 * Tests plant raw files with put() and compare the returned value, or the error's kind and
 * message, with what that layout on disk must give. Steps within a test build on files left by
 * earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fixtures/fresh_folder.hpp"
#include "core/install/instance_state.hpp"
#include "core/install/managed_paths.hpp"
#include "core/install/verify.hpp"
#include "core/digest/sha256.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::read_bytes;
using fixtures::write_bytes;

// Members are destroyed in reverse order, so lock_ is dropped before dir_ goes.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, which is why the tests
    // dereference lock_ without checking it.
    ASSERT_TRUE(dir_.created());
    auto lock = lock_instance(root());
    ASSERT_TRUE(lock) << lock.error().message;
    lock_.emplace(std::move(*lock));
  }
  fs::path root() const { return dir_.path() / "instances" / "main"; }
  void put(const std::string& rel, std::string_view bytes) { write_bytes(root() / rel, bytes); }

  fixtures::FreshFolder dir_;
  std::optional<InstanceLock> lock_;
};

TEST_F(InstanceTest, LockIsExclusiveUntilDropped) {
  EXPECT_TRUE(fs::exists(root() / ".halvenrod/instance.lock"));
  // A second request is refused even within the same process.
  auto second = lock_instance(root());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_invalid(kInstanceBusyMessage));
  lock_.reset();
  EXPECT_TRUE(lock_instance(root()));
}

TEST_F(InstanceTest, InstalledStateForms) {
  // Nothing has written state.json yet: a missing file reads as the default Installed, not as an
  // error.
  auto empty = read_installed(*lock_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Installed{});

  const Installed seven{7, std::string(64, 'a'), {"mods/a.jar", "config/b.toml"}};
  const std::string written = write_installed(seven);
  EXPECT_EQ(written, R"({"sequence":7,"manifestHash":")" + std::string(64, 'a') +
                         R"(","files":["mods/a.jar","config/b.toml"]})");
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    CoreErrorKind kind;
  };
  std::string at_limit = written;
  // Trailing spaces are legal JSON, so padding reaches the limit without changing the value; one
  // more space then fails on size, hence Invalid instead of Json.
  at_limit.append(kMaxStateBytes - written.size(), ' ');
  // The reader also takes the fields by position, as an array of sequence, hash and files. The two
  // key cases cut off the closing brace and append one more member, so the unknown or repeated key
  // is their one defect.
  const std::vector<Case> cases = {
      {"written form", written, true, {}},
      {"array form", R"( [7,")" + std::string(64, 'a') + R"(",["mods/a.jar","config/b.toml"]] )", true, {}},
      {"exactly 2 MiB", at_limit, true, {}},
      {"one byte more", at_limit + " ", false, CoreErrorKind::Invalid},
      {"fourth key", written.substr(0, written.size() - 1) + R"(,"x":1})", false, CoreErrorKind::Json},
      {"repeated key", written.substr(0, written.size() - 1) + R"(,"sequence":1})", false, CoreErrorKind::Json},
      {"trailing text", written + "x", false, CoreErrorKind::Json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(".halvenrod/state.json", c.bytes);
    auto read = read_installed(*lock_);
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, seven);
    } else {
      EXPECT_EQ(read.error().kind, c.kind);
    }
  }
  // The table compares just the error kind; this repeats the oversized case to pin its message.
  put(".halvenrod/state.json", at_limit + " ");
  EXPECT_TRUE(failure_of(read_installed(*lock_)).is_invalid(kDamagedStateMessage));
}

TEST_F(InstanceTest, InstalledManifestIsWrittenOnlyWhenItDiffers) {
  const std::string text = "{\"payload\":\"x\"}";
  const std::string hash = sha256_hex(text);
  // No state is recorded yet, so the hash matches no installed release.
  EXPECT_TRUE(failure_of(store_installed_manifest(*lock_, text, hash)).is_invalid(kInstalledManifestMismatchMessage));
  put(".halvenrod/state.json", write_installed(Installed{1, hash, {}}));
  // Now the hash agrees with the recorded state, but the text does not digest to it.
  EXPECT_TRUE(failure_of(store_installed_manifest(*lock_, "other", hash)).is_invalid(kInstalledManifestMismatchMessage));
  ASSERT_TRUE(store_installed_manifest(*lock_, text, hash));
  // Holds a modification time, not an inode number; the same value after the second store shows
  // the file was left alone.
  const auto inode = fs::last_write_time(root() / kInstalledManifestFile);
  ASSERT_TRUE(store_installed_manifest(*lock_, text, hash));
  EXPECT_EQ(fs::last_write_time(root() / kInstalledManifestFile), inode);
  EXPECT_EQ(read_bytes(root() / kInstalledManifestFile), text);
  EXPECT_TRUE(has_installed_manifest(root()));

  fs::remove(root() / kInstalledManifestFile);
  EXPECT_FALSE(has_installed_manifest(root()));
  // The manifest's name is taken in turn by a folder and by a link to a good file; neither counts.
  fs::create_directory(root() / kInstalledManifestFile);
  EXPECT_FALSE(has_installed_manifest(root()));
  fs::remove(root() / kInstalledManifestFile);
  put("elsewhere.json", text);
  fs::create_symlink(root() / "elsewhere.json", root() / kInstalledManifestFile);
  EXPECT_FALSE(has_installed_manifest(root()));
  fs::remove(root() / kInstalledManifestFile);
  put(".halvenrod/installed-manifest.json", text);
  // The manifest is a real file again, so the link to the instance folder is what makes the probe
  // say no.
  fs::create_directory_symlink(root(), dir_.path() / "linked");
  EXPECT_FALSE(has_installed_manifest(dir_.path() / "linked"));
}

TEST_F(InstanceTest, ManagedPathExistence) {
  put("mods/a.jar", "a");
  fs::create_directories(root() / "config/empty");
  fs::create_directory_symlink(root() / "config", root() / "linked");
  fs::create_symlink(root() / "mods/a.jar", root() / "mods/b.jar");
  EXPECT_EQ(managed_path_exists(*lock_, "mods/a.jar"), true);
  EXPECT_EQ(managed_path_exists(*lock_, "config/empty"), true);
  EXPECT_EQ(managed_path_exists(*lock_, "mods/missing.jar"), false);
  // A missing parent folder is a plain false, not an error.
  EXPECT_EQ(managed_path_exists(*lock_, "missing/a.jar"), false);
  EXPECT_TRUE(failure_of(managed_path_exists(*lock_, "mods/b.jar")).is_invalid(kLinkInFolderMessage));
  // The path leads to an existing folder, yet a link in the middle is refused just like one at the
  // end.
  EXPECT_TRUE(failure_of(managed_path_exists(*lock_, "linked/empty")).is_invalid(kLinkInFolderMessage));
}

TEST(RepairSummaryForm, KeysInOrder) {
  // Three different counts make swapped fields show up in the text.
  EXPECT_EQ(write_repair_summary({"r1", 2, 1, 5}), R"({"releaseId":"r1","repaired":2,"quarantined":1,"checked":5})");
}

TEST(MetadataPaths, TopFolderRule) {
  for (std::string_view ok : {"mods/a.jar", "config/x/y.toml", "defaultconfigs/z.json", "shaderpacks/a.zip",
                              "kubejs/a.js", "scripts/a.zs", "resourcepacks/a/b.png"}) {
    EXPECT_TRUE(check_metadata_path(ok)) << ok;
  }
  // Folder names match by case. shaderpacks is stricter than config or resourcepacks: the file
  // must sit directly inside it and end in lower-case .zip.
  for (std::string_view bad : {"saves/world/level.dat", "options.txt", "Mods/a.jar", "shaderpacks/a/b.zip",
                               "shaderpacks/a.ZIP"}) {
    auto r = check_metadata_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is_invalid(kOutsidePackFoldersMessage)) << bad;
  }
  EXPECT_FALSE(check_metadata_path("mods/../x.jar"));
  // A player's file the pack rule cannot spell may still be moved aside, but only below mods.
  EXPECT_TRUE(check_removal_path("mods/My Mod \xc3\xa4.jar"));
  EXPECT_TRUE(check_removal_path("mods/sub/" + std::string(300, 'a') + ".jar"));
  // A space is refused below config though it passes below mods.
  for (std::string_view bad : {"mods/../saves/x", "mods/a\\..\\..\\b", "config/a b.toml", "mods//a", "mods/\x01"}) {
    EXPECT_FALSE(check_removal_path(bad)) << bad;
  }
}

TEST_F(InstanceTest, ModsListing) {
  EXPECT_EQ(has_mods_folder(*lock_), false);
  fs::create_directories(root() / "mods");
  EXPECT_EQ(list_managed_files(*lock_, "mods"), std::vector<std::string>{});
  put("mods/a.jar", "a");
  put("mods/old/b.jar", "b");
  // An empty folder adds nothing: the listing names files, relative to the instance root.
  fs::create_directories(root() / "mods/empty");
  auto listed = list_managed_files(*lock_, "mods");
  ASSERT_TRUE(listed);
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{"mods/a.jar", "mods/old/b.jar"}));

  put("elsewhere/c.jar", "c");
  fs::create_directory_symlink(root() / "elsewhere", root() / "mods/old/linked");
  EXPECT_TRUE(failure_of(list_managed_files(*lock_, "mods"))
                  .is_invalid(std::string(kLinkInFolderMessage) + " (mods/old/linked)"));
  // The link has to go first, or it could be reported in place of the bad name.
  fs::remove(root() / "mods/old/linked");
  // Byte 0xff cannot occur in UTF-8; the message shows U+FFFD (ef bf bd) instead.
  put("mods/bad\xff.jar", "x");
  // The name is shown as text the page can carry.
  EXPECT_TRUE(failure_of(list_managed_files(*lock_, "mods"))
                  .is_invalid(std::string(kBadModsNameMessage) + " (mods/bad\xef\xbf\xbd.jar)"));

  fs::remove_all(root() / "mods");
  put("mods", "a file");
  // True here means that the name exists: a regular file called mods passes, then fails as Io when
  // listed.
  EXPECT_EQ(has_mods_folder(*lock_), true);
  EXPECT_EQ(failure_of(list_managed_files(*lock_, "mods")).kind, CoreErrorKind::Io);
}

TEST_F(InstanceTest, VerificationDecidesBySizeThenDigest) {
  const std::string body = "0123456789";
  PackFile f;
  f.path = "config/a.txt";
  f.size = body.size();
  f.sha256 = sha256_hex(body);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: missing
    FilePolicy policy;
    bool current;
  };
  // "012345678X" keeps the size of 10, so it takes the digest to catch it. A seed is current with
  // changed content, but not when missing.
  const std::vector<Case> cases = {
      {"right", body, FilePolicy::Managed, true},
      {"last byte differs", "012345678X", FilePolicy::Managed, false},
      {"one byte shorter", "012345678", FilePolicy::Managed, false},
      {"missing", std::nullopt, FilePolicy::Managed, false},
      {"missing seed", std::nullopt, FilePolicy::Seed, false},
      {"changed seed", "player's own", FilePolicy::Seed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file so that the missing cases find nothing; removing an absent
    // file is no error.
    fs::remove(root() / f.path);
    if (c.content) put(f.path, *c.content);
    f.policy = c.policy;
    EXPECT_EQ(is_file_current(*lock_, f), c.current);
  }
  fs::remove(root() / f.path);
  fs::create_directories(root() / f.path);
  EXPECT_EQ(verify_pack_file(*lock_, f, f.path), false);
  fs::remove(root() / f.path);
  put("real.txt", body);
  // The target holds the right bytes, so the link itself is the reason for the failure.
  fs::create_symlink(root() / "real.txt", root() / f.path);
  EXPECT_TRUE(failure_of(verify_pack_file(*lock_, f, f.path)).is_invalid(kLinkInFolderMessage));

  PackFile empty{"config/empty.txt", 0, sha256_hex(""), f.url, FilePolicy::Managed};
  put(empty.path, "");
  EXPECT_EQ(verify_pack_file(*lock_, empty, empty.path), true);
}

}  // namespace
}  // namespace halvenrod::core
