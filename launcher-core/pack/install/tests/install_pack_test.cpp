#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/crypto/uuid.hpp"
#include "core/digest/sha256.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/named_https_server.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/install/cache_flush_observer.hpp"
#include "core/install/install_pack.hpp"
#include "core/install/journal.hpp"
#include "core/install/managed_paths.hpp"
#include "core/install/verify.hpp"
#include "platform/file_flush_observer.hpp"
#include "platform/folder_flush_observer.hpp"
#include "platform/process.hpp"
#include "platform/testing/installed_tool.hpp"
#include "platform/testing/small_disk.hpp"

namespace halvenrod::core {

// A summary in a failure reads as the page gets it.
void PrintTo(const RepairSummary& summary, std::ostream* out) { *out << write_repair_summary(summary); }

namespace {

namespace fs = std::filesystem;
using fixtures::PackSpec;
using fixtures::read_bytes;
using fixtures::write_bytes;
using platform::testing::find_tool;
using platform::testing::SmallDisk;

std::string blob(char c, std::size_t n) { return std::string(n, c); }
std::string content_of(std::uint64_t sequence) { return "a" + std::to_string(sequence); }

// Bytes that do not repeat, so a block written at the wrong offset cannot pass for a right one.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

constexpr const char* kLeftoverTransaction = "0b6c8a52-8a4f-4a57-9d2f-3c8b7b8f8e11";

class InstallPackTest : public fixtures::NamedServerTest {
 protected:
  InstallPackTest() : NamedServerTest(std::string(fixtures::kPackHost)) {}
  void SetUp() override {
    NamedServerTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(dir_.created());
    relock();
  }
  void relock() {
    lock_.reset();
    auto lock = lock_instance(root());
    ASSERT_TRUE(lock) << lock.error().message;
    lock_.emplace(std::move(*lock));
  }
  fs::path root() const { return root_.empty() ? dir_.path() / "main" : root_; }
  void put(const std::string& rel, std::string_view bytes) { write_bytes(root() / rel, bytes); }
  // A journal left by a run killed in its apply, with the cached copies it needs.
  void put_leftover_journal(const Manifest& m, const std::vector<std::string>& removals = {}) {
    for (const PackFile& f : m.files) put(cache_path(f), content_in(m, f.path));
    put(std::string(kJournalFile),
        write_journal(Journal{kLeftoverTransaction, m, fixtures::manifest_hash(signer_, m), removals}));
  }
  // The content a manifest built by this test lists at `path`.
  std::string content_in(const Manifest& m, const std::string& path) const { return contents_.at({m.sequence, path}); }
  Manifest serve(const std::vector<PackSpec>& files, std::uint64_t sequence = 1) {
    for (const PackSpec& f : files) contents_[{sequence, f.path}] = f.content;
    return fixtures::serve_pack(*server_, files, sequence, "r" + std::to_string(sequence));
  }
  CoreResult<RepairSummary> install(const Manifest& m) {
    sink_.clear();
    return install_pack(*lock_, config_, m, fixtures::manifest_hash(signer_, m), sink_);
  }
  // As the launcher does: the instance locked afresh, then the install. Either may fail.
  CoreResult<RepairSummary> lock_and_install(const Manifest& m) {
    lock_.reset();
    auto lock = lock_instance(root());
    if (!lock) return std::unexpected(std::move(lock.error()));
    lock_.emplace(std::move(*lock));
    return install(m);
  }
  // The install of `m` in a process of its own (the crash tests' driver); the instance is let go
  // meanwhile, as by another launcher.
  platform::Command driver_command(const Manifest& m) {
    lock_.reset();
    const fs::path work = root().string() + ".driver";
    write_bytes(work / "config.json", fixtures::pack_config_text(signer_));
    write_bytes(work / "manifest.json", write_manifest(m));
    platform::Command command;
    command.program = HALV_PACK_INSTALL_DRIVER;
    command.args = {root().string(), (work / "config.json").string(), (work / "manifest.json").string(),
                    fixtures::manifest_hash(signer_, m)};
    command.environment = platform::Environment::current();
    return command;
  }
  // The driver's install of `m`, killed at the named point.
  void install_killed_at(const Manifest& m, const std::string& point) {
    platform::Command command = driver_command(m);
    command.environment->set("HALV_TEST_CRASH_AT", point);
    auto out = platform::run_and_capture(command, std::chrono::seconds(60));
    relock();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status.signal, SIGKILL) << "the install was not stopped at " << point << ": " << out->std_err;
  }
  // Every file under the quarantine, relative to its transaction folder, sorted.
  std::vector<std::string> quarantined() const {
    std::vector<std::string> out;
    const fs::path q = root() / ".halvenrod/quarantine";
    if (!fs::exists(q)) return out;
    for (const auto& tx : fs::directory_iterator(q)) {
      for (const auto& e : fs::recursive_directory_iterator(tx.path())) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), tx.path()).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every folder under the quarantine, relative to its transaction folder, sorted.
  std::vector<std::string> quarantined_folders() const {
    std::vector<std::string> out;
    const fs::path q = root() / ".halvenrod/quarantine";
    if (!fs::exists(q)) return out;
    for (const auto& tx : fs::directory_iterator(q)) {
      for (const auto& e : fs::recursive_directory_iterator(tx.path())) {
        if (e.is_directory()) out.push_back(fs::relative(e.path(), tx.path()).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The bytes of every file under the quarantine, sorted.
  std::vector<std::string> quarantined_contents() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root() / ".halvenrod/quarantine")) {
      if (e.is_regular_file()) out.push_back(read_bytes(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fixtures::TestSigner signer_;
  LauncherConfig config_ = fixtures::pack_config(signer_);
  fixtures::FreshFolder dir_;
  fs::path root_;  // the instance, when not "main" in dir_
  std::optional<InstanceLock> lock_;
  fixtures::RecordingSink sink_;
  std::map<std::pair<std::uint64_t, std::string>, std::string> contents_;
};

TEST_F(InstallPackTest, FreshInstallThenAQuietSecondRun) {
  const Manifest m = fixtures::serve_pack(*server_, {{"mods/a.jar", blob('a', 5000)},
                                                     {"config/b.toml", blob('b', 300)},
                                                     {"config/same-as-b.toml", blob('b', 300)},
                                                     {"config/seed.txt", "seed", FilePolicy::Seed}});
  auto first = install(m);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (RepairSummary{"r1", 4, 0, 4}));
  EXPECT_EQ(read_bytes(root() / "mods/a.jar"), blob('a', 5000));
  EXPECT_EQ(read_bytes(root() / "config/b.toml"), blob('b', 300));
  EXPECT_EQ(read_bytes(root() / "config/same-as-b.toml"), blob('b', 300));
  EXPECT_EQ(read_bytes(root() / ".halvenrod/state.json"),
            write_installed(Installed{1, fixtures::manifest_hash(signer_, m),
                                      {"mods/a.jar", "config/b.toml", "config/same-as-b.toml"}}));
  EXPECT_FALSE(fs::exists(root() / kJournalFile));
  EXPECT_TRUE(fs::is_empty(root() / ".halvenrod/pending"));
  // The cached copies became the pack files: the pack is on disk once.
  EXPECT_TRUE(fs::is_empty(root() / ".halvenrod/cache"));
  EXPECT_FALSE(sink_.of_phase("download").empty());

  server_->clear_requests();
  auto second = install(m);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (RepairSummary{"r1", 0, 0, 4}));
  EXPECT_TRUE(server_->requests().empty());
  std::vector<std::string> phases;
  for (const auto& [event, payload] : sink_.payloads()) {
    EXPECT_EQ(event, "installation-progress");
    phases.push_back(payload);
  }
  ASSERT_EQ(phases.size(), 6U);
  EXPECT_EQ(phases[0], R"({"phase":"verify","message":"Проверяем mods/a.jar","completed":0,"total":4})");
  EXPECT_EQ(phases[3], R"({"phase":"verify","message":"Проверяем config/seed.txt","completed":3,"total":4})");
  EXPECT_EQ(phases[4], R"({"phase":"apply","message":"Применяем проверенное обновление","completed":0,"total":4})");
  EXPECT_EQ(phases[5], R"({"phase":"ready","message":"Сборка проверена и готова","completed":4,"total":4})");
}

TEST_F(InstallPackTest, UpdateQuarantinesReplacedAndForeignFilesAndKeepsThePlayersOwn) {
  const Manifest v1 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"}, {"mods/old.jar", "old"},
                                                      {"config/gone.toml", "gone"},
                                                      {"config/seed.txt", "seed", FilePolicy::Seed}});
  ASSERT_TRUE(install(v1));
  fs::remove(root() / "config/gone.toml");  // a removal with nothing left to move
  put("mods/a.jar", "player changed it");
  put("mods/extra.jar", "player's mod");
  put("mods/My Mod \xc3\xa4.jar", "name outside the path rule");
  put("config/seed.txt", "player's settings");
  put("config/mine.toml", "player's config");
  put("saves/w/level.dat", "world");

  const Manifest v2 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a2"}, {"config/seed.txt", "seed",
                                                      FilePolicy::Seed}}, 2, "r2");
  auto summary = install(v2);
  ASSERT_TRUE(summary) << summary.error().message;
  // Moved: the two foreign mods and mods/old.jar; the replaced a.jar and the gone file do not count.
  EXPECT_EQ(*summary, (RepairSummary{"r2", 1, 3, 2}));
  EXPECT_EQ(read_bytes(root() / "mods/a.jar"), "a2");
  EXPECT_EQ(read_bytes(root() / "config/seed.txt"), "player's settings");
  EXPECT_EQ(read_bytes(root() / "config/mine.toml"), "player's config");
  EXPECT_EQ(read_bytes(root() / "saves/w/level.dat"), "world");
  EXPECT_EQ(quarantined(), (std::vector<std::string>{"mods/My Mod \xc3\xa4.jar", "mods/a.jar", "mods/extra.jar",
                                                     "mods/old.jar"}));
}

TEST_F(InstallPackTest, RefusalsChangeNothing) {
  const Manifest v2 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a2"}}, 2, "r2");
  ASSERT_TRUE(install(v2));
  Manifest same_sequence = v2;
  same_sequence.release_id = "r3";
  Manifest lower = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"}}, 1, "r1");
  for (const Manifest* m : {&same_sequence, &lower}) {
    auto r = install(*m);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_invalid(kManifestRollbackMessage)) << r.error().message;
  }

  put("elsewhere/x.jar", "x");
  fs::create_symlink(root() / "elsewhere/x.jar", root() / "mods/link.jar");
  const Manifest v3 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a3"}}, 3, "r3");
  auto linked = install(v3);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().is_invalid(std::string(kLinkInFolderMessage) + " (mods/link.jar)")) << linked.error().message;
  EXPECT_EQ(read_bytes(root() / "mods/a.jar"), "a2");
  EXPECT_TRUE(quarantined().empty());
}

TEST_F(InstallPackTest, ACachedCopyLostUnderAJournalIsFetchedAgain) {
  const Manifest v1 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"}, {"mods/b.jar", "b1"}});
  ASSERT_TRUE(install(v1));
  const Manifest v2 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a2"}, {"mods/b.jar", "b2"}}, 2, "r2");
  // A journal for v2 whose cache lost one of its files.
  for (const PackFile& f : v2.files) {
    put(cache_path(f), f.path == "mods/a.jar" ? "a2" : "b2");
  }
  const Journal journal{"0b6c8a52-8a4f-4a57-9d2f-3c8b7b8f8e11", v2, fixtures::manifest_hash(signer_, v2), {}};
  put(std::string(kJournalFile), write_journal(journal));
  fs::remove(root() / cache_path(v2.files[1]));
  auto stuck = read_journal(*lock_, config_);
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().is_invalid(std::string(kCachedCopyMissingMessage) + " (mods/b.jar)"))
      << stuck.error().message;
  EXPECT_EQ(read_bytes(root() / "mods/a.jar"), "a2");
  EXPECT_TRUE(fs::exists(root() / kJournalFile));

  auto summary = install(v2);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(read_bytes(root() / "mods/b.jar"), "b2");
  EXPECT_FALSE(fs::exists(root() / kJournalFile));
}

TEST_F(InstallPackTest, JournalRefusalsBeforeAnythingChanges) {
  const Manifest v1 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"}});
  ASSERT_TRUE(install(v1));
  const Manifest v2 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a2"}}, 2, "r2");
  put(cache_path(v2.files[0]), "a2");
  const std::string tx = "0b6c8a52-8a4f-4a57-9d2f-3c8b7b8f8e11";
  const std::string hash = fixtures::manifest_hash(signer_, v2);
  const std::string good = write_journal(Journal{tx, v2, hash, {}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string sentence;  // empty: a Json error
  };
  const std::vector<Case> cases = {
      {"world file", write_journal(Journal{tx, v2, hash, {"saves/world/level.dat"}}),
       "Служебные данные установки содержат недопустимый путь. Миры и личные настройки сохранены. "
       "(saves/world/level.dat)"},
      {"removal listed by the manifest", write_journal(Journal{tx, v2, hash, {"mods/a.jar"}}),
       std::string(kContradictoryJournalMessage) + " (mods/a.jar)"},
      {"not a uuid", write_journal(Journal{"tx", v2, hash, {}}), std::string(kBadJournalMessage) + " (.halvenrod/journal.json)"},
      {"hash in upper case", write_journal(Journal{tx, v2, std::string(64, 'A'), {}}),
       std::string(kBadJournalMessage) + " (.halvenrod/journal.json)"},
      {"extra key", good.substr(0, good.size() - 1) + R"(,"x":1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(std::string(kJournalFile), c.bytes);
    auto r = read_journal(*lock_, config_);
    ASSERT_FALSE(r);
    if (c.sentence.empty()) {
      EXPECT_EQ(r.error().kind, CoreErrorKind::Json);
    } else {
      EXPECT_TRUE(r.error().is_invalid(c.sentence)) << r.error().message;
    }
    EXPECT_EQ(read_bytes(root() / "mods/a.jar"), "a1");
    EXPECT_TRUE(fs::exists(root() / kJournalFile));
  }
}

TEST(JournalForm, CompactKeysInOrderAndReadBack) {
  const Manifest m = fixtures::pack_manifest({{"mods/a.jar", "a"}});
  const Journal journal{kLeftoverTransaction, m, std::string(64, 'f'), {"mods/old.jar", "mods/x\ty.jar"}};
  const std::string text = write_journal(journal);
  EXPECT_EQ(text, std::string(R"({"transaction":")") + kLeftoverTransaction + R"(","manifest":)" + write_manifest(m) +
                      R"(,"manifestHash":")" + std::string(64, 'f') + R"(","removals":["mods/old.jar","mods/x\ty.jar"]})");
  auto back = parse_journal(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(write_journal(*back), text);
}

TEST_F(InstallPackTest, QuarantineNeverDeletes) {
  const std::string tx = "0b6c8a52-8a4f-4a57-9d2f-3c8b7b8f8e11";
  put("mods/a.jar", "first");
  ASSERT_TRUE(quarantine_file(*lock_, "mods/a.jar", tx));
  put("mods/a.jar", "second");
  ASSERT_TRUE(quarantine_file(*lock_, "mods/a.jar", tx));
  EXPECT_FALSE(fs::exists(root() / "mods/a.jar"));
  EXPECT_EQ(read_bytes(root() / (".halvenrod/quarantine/" + tx + "/mods/a.jar")), "first");
  EXPECT_EQ(read_bytes(root() / (".halvenrod/quarantine/" + tx + "/mods/a.jar.1")), "second");
  EXPECT_EQ(quarantine_file(*lock_, "mods/missing.jar", tx), false);
}

TEST(QuarantineNames, FitOneFolderEntryKeepingTheExtension) {
  const std::string a250(250, 'a');
  std::string ya;  // two bytes per character
  for (int i = 0; i < 125; ++i) ya += "\xd1\x8f";
  struct Case {
    const char* name;
    std::string entry;
    unsigned clash;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"short, first", "a.jar", 0, "a.jar"},
      {"short, clash", "a.jar", 1, "a.jar.1"},
      {"at the limit, first", a250 + "_.jar", 0, a250 + "_.jar"},
      {"at the limit, clash", a250 + "_.jar", 1, std::string(249, 'a') + ".jar.1"},
      {"at the limit, tenth clash", a250 + "_.jar", 10, std::string(248, 'a') + ".jar.10"},
      {"cut between characters", ya + ".jar", 1, ya.substr(0, 248) + ".jar.1"},
      {"no extension", std::string(255, 'b'), 1, std::string(253, 'b') + ".1"},
      {"extension too long to keep", "a." + std::string(253, 'e'), 1, "a." + std::string(251, 'e') + ".1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = quarantine_entry_name(c.entry, c.clash);
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(got.size(), 255U);
  }
}

// Names the quarantine's spelling makes equal, at the length limit or as a file where a folder
// is needed, all reach the quarantine; the instance ends exact and is never stuck.
TEST_F(InstallPackTest, ForeignNamesThatClashInTheQuarantineNeverBlockTheInstance) {
  const Manifest v1 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"}});
  ASSERT_TRUE(install(v1));
  const std::string a250(250, 'a');
  struct Planted {
    std::string path;
    std::string content;
  };
  const std::vector<Planted> planted = {{"mods/" + a250 + "\t.jar", "tab"},
                                        {"mods/" + a250 + "_.jar", "underscore"},
                                        {"mods/d\x01", "file"},
                                        {"mods/d_/x.jar", "in a folder"}};
  for (const Planted& p : planted) put(p.path, p.content);
  const Manifest v2 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"}}, 2, "r2");
  auto summary = install(v2);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->quarantined, planted.size());
  std::vector<std::string> contents;
  for (const std::string& rel : quarantined()) {
    for (const auto& part : fs::path(rel)) EXPECT_LE(part.string().size(), 255U) << rel;
    const fs::path tx = *fs::directory_iterator(root() / ".halvenrod/quarantine");
    contents.push_back(read_bytes(tx / rel));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"file", "in a folder", "tab", "underscore"}));
  EXPECT_FALSE(fs::exists(root() / kJournalFile));
  EXPECT_EQ(read_bytes(root() / ".halvenrod/state.json"),
            write_installed(Installed{2, fixtures::manifest_hash(signer_, v2), {"mods/a.jar"}}));
}

// The apply stops on a file it cannot put in place or a removal it refuses, and says which one:
// after the system's text of an I/O failure, after the sentence of a refusal, so that the
// player of a blocked instance knows what to look at.
TEST_F(InstallPackTest, AnApplyThatFailsOnAFileNamesIt) {
  const fs::path outside = dir_.path() / "outside";
  write_bytes(outside / "b.toml", "b1");
  struct Case {
    const char* name;
    std::function<void(const Manifest&)> plant;
    std::vector<std::string> removals;
    CoreErrorKind kind;
    std::string shown;  // what the player reads, or its start for an I/O failure
    bool shared = false;  // config/c.toml holds config/b.toml's bytes too: a copy of them is staged
  };
  const std::vector<Case> cases = {
      {"a file where the folder goes", [&](const Manifest&) {
         fs::remove(root() / "config");
         put("config", "a file where the folder goes");
       }, {},
       CoreErrorKind::Io, "Ошибка файлов установки: config/b.toml: "},
      {"a link at a target", [&](const Manifest&) { fs::create_symlink(outside / "b.toml", root() / "config/b.toml"); }, {},
       CoreErrorKind::Invalid, std::string(kLinkInFolderMessage) + " (config/b.toml)"},
      {"a link on the way", [&](const Manifest&) {
         fs::remove(root() / "config");
         fs::create_directory_symlink(outside, root() / "config");
       },
       {}, CoreErrorKind::Invalid, std::string(kLinkInFolderMessage) + " (config/b.toml)"},
      {"a cached copy lost", [&](const Manifest& m) { fs::remove(root() / cache_path(m.files[1])); }, {},
       CoreErrorKind::Invalid, std::string(kCachedCopyMissingMessage) + " (config/b.toml)"},
      {"a link at a removal", [&](const Manifest&) { fs::create_symlink(outside / "b.toml", root() / "mods/old.jar"); }, {"mods/old.jar"},
       CoreErrorKind::Invalid, std::string(kLinkInFolderMessage) + " (mods/old.jar)"},
      {"a link at a cached copy", [&](const Manifest& m) {
         fs::remove(root() / cache_path(m.files[1]));
         fs::create_symlink(outside / "b.toml", root() / cache_path(m.files[1]));
       }, {},
       CoreErrorKind::Invalid, std::string(kLinkInFolderMessage) + " (.halvenrod/cache/" + sha256_hex("b1") + ")"},
      // The quarantine is reached by a removal, once the release's files are in place.
      {"a link at the quarantine", [&](const Manifest&) {
         put("mods/old.jar", "old");
         fs::create_directory_symlink(outside, root() / ".halvenrod/quarantine");
       }, {"mods/old.jar"},
       CoreErrorKind::Invalid, std::string(kLinkInFolderMessage) + " (.halvenrod/quarantine)"},
      {"a file at the quarantine", [&](const Manifest&) {
         put("mods/old.jar", "old");
         put(".halvenrod/quarantine", "a file");
       }, {"mods/old.jar"},
       CoreErrorKind::Io, "Ошибка файлов установки: .halvenrod/quarantine: Not a directory (os error 20)"},
      {"a link at the pending folder, where a copy is staged",
       [&](const Manifest&) { fs::create_directory_symlink(outside, root() / ".halvenrod/pending"); }, {},
       CoreErrorKind::Invalid, std::string(kLinkInFolderMessage) + " (.halvenrod/pending)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    relock();
    std::vector<PackSpec> files = {{"mods/a.jar", "a1"}, {"config/b.toml", "b1"}};
    if (c.shared) files.push_back({"config/c.toml", "b1"});
    const Manifest m = fixtures::serve_pack(*server_, files);
    for (const PackFile& f : m.files) put(cache_path(f), f.path == "mods/a.jar" ? "a1" : "b1");
    fs::create_directories(root() / "mods");
    fs::create_directories(root() / "config");
    c.plant(m);
    put(std::string(kJournalFile), write_journal(Journal{kLeftoverTransaction, m, fixtures::manifest_hash(signer_, m),
                                                         c.removals}));
    auto r = read_journal(*lock_, config_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.kind == CoreErrorKind::Io) {
      EXPECT_TRUE(user_message(r.error()).starts_with(c.shown)) << user_message(r.error());
    } else {
      EXPECT_EQ(user_message(r.error()), c.shown);
      EXPECT_TRUE(is_refusal(r.error(), std::string_view(c.shown).substr(0, c.shown.find(" ("))));
    }
    EXPECT_TRUE(fs::exists(root() / kJournalFile));
    EXPECT_EQ(read_bytes(outside / "b.toml"), "b1");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

// Before the download too, a refusal names the file it is about, after the sentence, so the
// player of a blocked instance knows what to look at; the instance is left as it was. A link or
// a file at an entry of the launcher's own (its folder, its lock, a cached copy, the download's
// part, the quarantine) is named itself, not the pack file the install was handling.
TEST_F(InstallPackTest, ARefusalBeforeTheDownloadNamesItsFile) {
  const fs::path outside = dir_.path() / "outside";
  write_bytes(outside / "b.toml", "b1");
  struct Case {
    const char* name;
    std::function<void(const Manifest&)> plant;
    std::string shown;
    bool through_the_part = false;  // the release has a file too big to come whole
    bool planned = false;           // the install's plan refuses it too
  };
  const std::string link_refused(kLinkInFolderMessage);
  const std::string file_error("Ошибка файлов установки: ");
  // A player's own mod, moved to the quarantine before the journal is written.
  const auto players_mod = [&] { put("mods/extra.jar", "player's mod"); };
  const std::vector<Case> cases = {
      {"a link at a release file", [&](const Manifest&) {
         fs::create_directories(root() / "config");
         fs::create_symlink(outside / "b.toml", root() / "config/b.toml");
       }, link_refused + " (config/b.toml)", false, true},
      {"a link on the way to a release file",
       [&](const Manifest&) { fs::create_directory_symlink(outside, root() / "config"); },
       link_refused + " (config/b.toml)", false, true},
      {"a link at a cached copy", [&](const Manifest& m) {
         fs::create_directories(root() / ".halvenrod/cache");
         fs::create_symlink(outside / "b.toml", root() / cache_path(m.files[1]));
       }, link_refused + " (.halvenrod/cache/" + sha256_hex("b1") + ")", false, true},
      {"a link at .halvenrod", [&](const Manifest&) {
         fs::remove_all(root() / ".halvenrod");
         fs::create_directory_symlink(outside, root() / ".halvenrod");
       }, link_refused + " (.halvenrod)"},
      {"a link at the instance lock", [&](const Manifest&) {
         fs::remove(root() / kInstanceLockFile);
         fs::create_symlink(outside / "b.toml", root() / kInstanceLockFile);
       }, link_refused + " (.halvenrod/instance.lock)"},
      {"a link at the pending folder", [&](const Manifest&) {
         fs::create_directory_symlink(outside, root() / ".halvenrod/pending");
       }, link_refused + " (.halvenrod/pending)", false, true},
      {"a file at the pending folder", [&](const Manifest&) { put(".halvenrod/pending", "a file"); },
       file_error + ".halvenrod/pending: Not a directory (os error 20)", true},
      {"a link at the download's part", [&](const Manifest&) {
         fs::create_directories(root() / ".halvenrod/pending");
         fs::create_symlink(outside / "b.toml", root() / ".halvenrod/pending/download.part");
       }, link_refused + " (.halvenrod/pending/download.part)", false, true},
      {"a folder at the download's part",
       [&](const Manifest&) { fs::create_directories(root() / ".halvenrod/pending/download.part"); },
       file_error + ".halvenrod/pending/download.part: Is a directory (os error 21)", false, true},
      {"a link at the quarantine", [&](const Manifest&) {
         players_mod();
         fs::create_directory_symlink(outside, root() / ".halvenrod/quarantine");
       }, link_refused + " (.halvenrod/quarantine)"},
      {"a file at the quarantine", [&](const Manifest&) {
         players_mod();
         put(".halvenrod/quarantine", "a file");
       }, file_error + ".halvenrod/quarantine: Not a directory (os error 20)"},
      {"a link deep under mods", [&](const Manifest&) {
         fs::create_directories(root() / "mods/sub");
         fs::create_symlink(outside / "b.toml", root() / "mods/sub/link.jar");
       }, link_refused + " (mods/sub/link.jar)"},
      {"a name under mods that is not UTF-8", [&](const Manifest&) { put("mods/x\xc3.jar", "x"); },
       std::string(kBadModsNameMessage) + " (mods/x\xef\xbf\xbd.jar)"},
      {"an installed path outside the pack folders",
       [&](const Manifest&) { put(std::string(kStateFile), write_installed(Installed{1, "", {"saves/w/level.dat"}})); },
       std::string(kOutsidePackFoldersMessage) + " (saves/w/level.dat)"},
      {"a state too large to be ours",
       [&](const Manifest&) { put(std::string(kStateFile), std::string(kMaxStateBytes + 1, ' ')); },
       std::string(kDamagedStateMessage) + " (.halvenrod/state.json)", false, true},
      {"a journal too large to be ours",
       [&](const Manifest&) { put(std::string(kJournalFile), std::string(kMaxJournalBytes + 1, ' ')); },
       std::string(kDamagedJournalMessage) + " (.halvenrod/journal.json)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    relock();
    std::vector<PackSpec> files = {{"mods/a.jar", "a1"}, {"config/b.toml", "b1"}};
    if (c.through_the_part) files.push_back({"mods/big.jar", noise(kWholeBodyLimit + 100'000, 43)});
    const Manifest m = serve(files);
    c.plant(m);
    if (c.planned) {
      // The plan the page asks for first meets the same entry, and names it the same way.
      auto plan = plan_install(*lock_, config_, m, fixtures::manifest_hash(signer_, m));
      ASSERT_FALSE(plan);
      EXPECT_EQ(user_message(plan.error()), c.shown);
    }
    auto r = lock_and_install(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(user_message(r.error()), c.shown);
    EXPECT_FALSE(fs::exists(root() / "mods/a.jar"));
    EXPECT_EQ(read_bytes(outside / "b.toml"), "b1");
    // Nothing went through a link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

std::expected<std::string, std::string> run_tool(const fs::path& tool, std::vector<std::string> args);

// An ext4 file system on a loop device whose image lies sparse on a SmallDisk, as on a disk
// provisioned thin: the file system believes it has room, while below it there is only what the
// SmallDisk has left. Once that is filled, a write to a block never written before fails under the
// file system, and the flush that needed it answers with an I/O error. Unmounted and detached
// again when the object goes.
class ThinDisk {
 public:
  // The mounted disk, or why this machine cannot make one.
  static std::expected<std::unique_ptr<ThinDisk>, std::string> mount(const SmallDisk& under, const fs::path& at) {
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return std::unexpected("no loop devices");
    std::unique_ptr<ThinDisk> disk(new ThinDisk);
    const fs::path mkfs = find_tool("mkfs.ext4");
    disk->losetup_ = find_tool("losetup");
    if (mkfs.empty() || disk->losetup_.empty()) {
      return std::unexpected("no mkfs.ext4 or losetup (Debian's e2fsprogs, mount)");
    }
    const fs::path image = under.path() / "thin.img";
    std::ofstream(image, std::ios::binary).close();
    std::error_code ec;
    fs::resize_file(image, 16 << 20, ec);
    if (ec) return std::unexpected("cannot size the image: " + ec.message());
    // Neither the inode tables nor the journal are written out ahead: their blocks stay holes.
    const std::string lazy = "lazy_itable_init=1,lazy_journal_init=1,nodiscard";
    if (auto ok = run_tool(mkfs, {"-q", "-F", "-E", lazy, image.string()}); !ok) return std::unexpected(ok.error());
    auto device = run_tool(disk->losetup_, {"--find", "--show", image.string()});
    if (!device) return std::unexpected(device.error());
    disk->device_ = device->substr(0, device->find('\n'));
    disk->path_ = at;
    fs::create_directories(at);
    // Nor are they filled in the background, and a look writes no access time.
    if (::mount(disk->device_.c_str(), at.c_str(), "ext4", MS_NOSUID | MS_NODEV | MS_NOATIME, "noinit_itable") != 0) {
      return std::unexpected(std::string("cannot mount ext4: ") + std::strerror(errno));
    }
    disk->mounted_ = true;
    return disk;
  }
  ThinDisk(const ThinDisk&) = delete;
  ThinDisk& operator=(const ThinDisk&) = delete;
  ~ThinDisk() {
    if (mounted_ && ::umount(path_.c_str()) != 0) {
      ADD_FAILURE() << "the thin disk was still in use; unmounted lazily";
      ::umount2(path_.c_str(), MNT_DETACH);
    }
    if (!device_.empty()) {
      if (auto ok = run_tool(losetup_, {"-d", device_}); !ok) ADD_FAILURE() << ok.error();
    }
  }

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  ThinDisk() = default;
  fs::path losetup_;
  std::string device_;
  fs::path path_;
  bool mounted_ = false;
};

// A full disk while the install writes an entry of its own, before the journal or after it
// (a cached copy, the download's part, the journal, a quarantine folder), names that entry
// before the system's text, not the pack file it was handling; while the instance is locked,
// the entry being made, or the instance folder whose flush failed.
TEST_F(InstallPackTest, AFullDiskNamesTheFileTheInstallWrote) {
  struct Case {
    const char* name;
    std::function<Manifest(const SmallDisk&)> prepare;  // readies the instance; answers the release to install
    std::string shown;                                   // what the player reads
    bool thin = false;  // the instance is on a ThinDisk over the small disk
    bool journal_left = false;  // it failed once the journal was written
  };
  const std::string file_error = "Ошибка файлов установки: ";
  const std::string no_space = ": No space left on device (os error 28)";
  const fs::path thin_at = dir_.path() / "thin";
  // Stands for the instance folder's whole path, which is the case's own disk's.
  const std::string instance_folder = "<the instance folder>";
  const std::vector<Case> cases = {
      {"a cached copy written whole",
       [&](const SmallDisk&) { return serve({{"config/b.toml", noise(kWholeBodyLimit / 2, 41)}}); },
       file_error + ".halvenrod/cache/" + sha256_hex(noise(kWholeBodyLimit / 2, 41)) + no_space},
      {"a download through the part",
       [&](const SmallDisk&) { return serve({{"mods/big.jar", noise(kWholeBodyLimit + 100'000, 42)}}); },
       file_error + pack_download_slot().part + no_space},
      {"the journal",
       [&](const SmallDisk& disk) {
         EXPECT_TRUE(install(serve({{"mods/a.jar", "a1"}, {"config/old.toml", "o"}})));
         disk.fill();
         return serve({{"mods/a.jar", "a1"}}, 2);
       },
       file_error + ".halvenrod/journal.json" + no_space},
      {"a quarantine folder",
       [&](const SmallDisk& disk) {
         const Manifest m = serve({{"mods/a.jar", "a1"}});
         EXPECT_TRUE(install(m));
         put("mods/extra.jar", "player's mod");
         disk.fill();
         disk.free_one_small_file();  // the journal's
         return m;
       },
       file_error + ".halvenrod/quarantine" + no_space, false, true},
      {"making .halvenrod",
       [&](const SmallDisk& disk) {
         lock_.reset();
         fs::remove_all(root() / ".halvenrod");
         disk.fill();
         return serve({{"mods/a.jar", "a1"}});
       },
       file_error + ".halvenrod" + no_space},
      {"making the instance lock",
       [&](const SmallDisk& disk) {
         lock_.reset();
         fs::remove(root() / kInstanceLockFile);
         disk.fill();
         return serve({{"mods/a.jar", "a1"}});
       },
       file_error + ".halvenrod/instance.lock" + no_space},
      // Making .halvenrod flushes the instance folder: the file system's journal takes the new
      // entry to blocks the disk below has no room for, and the flush fails.
      {"flushing the instance folder",
       [&](const SmallDisk& disk) {
         fs::create_directory(root());
         // The new folder is on the disk before the disk below is filled.
         const int folder = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(::syncfs(folder), 0);
         ::close(folder);
         disk.fill();
         return serve({{"mods/a.jar", "a1"}});
       },
       file_error + instance_folder + ": Input/output error (os error 5)", true},
      // The instance folder itself, named by its whole path.
      {"making the instance folder",
       [&](const SmallDisk& disk) {
         lock_.reset();
         fs::remove_all(root());
         disk.fill();
         return serve({{"mods/a.jar", "a1"}});
       },
       file_error + instance_folder + no_space},
  };
  std::string missing;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto disk = SmallDisk::mount(dir_.path() / ("small-" + std::to_string(i)));
    if (!disk) GTEST_SKIP() << disk.error();
    std::unique_ptr<ThinDisk> thin;
    // The instance's handles close before its disks are unmounted, however the case ends.
    struct Unlock {
      std::optional<InstanceLock>& lock;
      ~Unlock() { lock.reset(); }
    } unlock{lock_};
    root_ = (*disk)->path() / "main";
    relock();
    if (c.thin) {
      auto made = ThinDisk::mount(**disk, thin_at);
      if (!made) {
        missing += std::string(c.name) + ": " + made.error() + "; ";
        continue;
      }
      thin = std::move(*made);
      root_ = thin->path() / "main";
    }
    const Manifest m = c.prepare(**disk);
    auto r = lock_and_install(m);
    ASSERT_FALSE(r);
    std::string shown = c.shown;
    if (const std::size_t at = shown.find(instance_folder); at != std::string::npos) {
      shown.replace(at, instance_folder.size(), root().string());
    }
    EXPECT_EQ(user_message(r.error()), shown);
    EXPECT_EQ(fs::exists(root() / kJournalFile), c.journal_left);
  }
  if (!missing.empty()) GTEST_SKIP() << "no thin disk on this machine: " << missing;
}

// The calls a strace log with -f shows failed by injection, each whole: a call that another
// thread's interrupts is printed in two lines, its arguments in the first.
std::vector<std::string> injected_calls(const std::string& trace) {
  std::map<std::string, std::string, std::less<>> unfinished;  // by thread
  std::vector<std::string> calls;
  for (std::size_t at = 0, end = 0; at < trace.size(); at = end + 1) {
    end = std::min(trace.find('\n', at), trace.size());
    const std::string_view line = std::string_view(trace).substr(at, end - at);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view thread = line.substr(0, space);
    std::string call(line.substr(space + 1));
    constexpr std::string_view kUnfinished = " <unfinished ...>";
    if (call.ends_with(kUnfinished)) {
      unfinished[std::string(thread)] = call.substr(0, call.size() - kUnfinished.size());
      continue;
    }
    if (call.starts_with("<... ")) {
      const std::size_t resumed = call.find("resumed>");
      const auto start = unfinished.find(thread);
      if (resumed == std::string::npos || start == unfinished.end()) continue;
      call = start->second + call.substr(resumed + std::string_view("resumed>").size());
      unfinished.erase(start);
    }
    if (call.find("(INJECTED)") != std::string::npos) calls.push_back(std::move(call));
  }
  return calls;
}

// The path strace -y shows for a call's first argument, a handle: "fsync(5</a/b>) = ..." gives
// "/a/b"; empty when it shows none.
std::string first_handle_path(std::string_view call) {
  const std::size_t open = call.find('(');
  if (open == std::string_view::npos) return {};
  const std::size_t from = call.find('<', open);
  const std::size_t comma = call.find_first_of(",)", open);
  if (from == std::string_view::npos || from > comma) return {};
  const std::size_t to = call.find('>', from);
  if (to == std::string_view::npos) return {};
  return std::string(call.substr(from + 1, to - from - 1));
}

// EIO from the kernel at one system call of a real install, made by strace in the driver's
// process: a failure at an entry of the launcher's own (the cache's folder and its temporary
// files, the download's part and receipt, a staging copy, the flush of a cached copy, a cached
// copy being checked, a private copy of a cached copy that another name shares, a quarantine
// folder being made or flushed) names that entry, not the pack file the install was handling.
TEST_F(InstallPackTest, AnIoFailureAtAnEntryOfTheLaunchersOwnNamesIt) {
  const fs::path strace = find_tool("strace");
  if (strace.empty()) GTEST_SKIP() << "no strace (Debian's strace)";
  if (auto traced = run_tool(strace, {"-f", "-qq", "-o", "/dev/null", "true"}); !traced) {
    GTEST_SKIP() << "strace cannot trace a process here: " << traced.error();
  }
  // Files that come whole, two paths of one content (the earlier one gets a staging copy) and,
  // with `big`, a file that comes through the part.
  const auto big_body = [](std::uint64_t sequence) {
    return noise(kWholeBodyLimit + 100'000, static_cast<std::uint32_t>(sequence));
  };
  const auto release = [&](std::uint64_t sequence, bool big) {
    const std::string n = std::to_string(sequence);
    std::vector<PackSpec> files = {{"mods/a.jar", "a" + n}, {"config/c.toml", "c" + n}, {"config/d.toml", "c" + n}};
    if (big) files.push_back({"mods/big.jar", big_body(sequence)});
    return serve(files, sequence);
  };
  const auto cached = [](std::string_view content) { return ".halvenrod/cache/" + sha256_hex(content); };
  const auto staged = [](std::string_view content) { return ".halvenrod/pending/{T}-" + sha256_hex(content); };
  const std::string part(pack_download_slot().part);
  const std::string receipt(pack_download_slot().receipt);

  // The first install starts with only a player's mod in the instance folder; an update from the
  // first release, the player's mod added since. Without the cache: a player cleared the
  // launcher's empty cache folder meanwhile. Fetched: a run of the update fetched its files and
  // stopped before its journal, and a backup outside the instance links the first cached copy.
  enum class Start { Cold, Update, UpdateWithoutCache, UpdateFetched };
  struct Case {
    const char* name;
    Start start;
    bool big;  // the release has a file that comes through the part
    // The system call that fails: strace counts calls in each thread, and fails the `nth` that
    // goes through `watched` (as the handle it works on, or the folder of the name it makes), the
    // first argument the log shows for it. "{U}" stands for a run's own UUID, a name strace
    // cannot be told in advance: then the `nth` call of each thread fails whatever it goes
    // through, and the log must show it went through that entry.
    std::string call;
    std::string watched;
    std::string entry;  // what the sentence names; "{T}" is the install's transaction
    unsigned nth = 1;   // which such call of each thread fails
  };
  const std::vector<Case> cases = {
      {"cold: making the cache folder", Start::Cold, true, "mkdirat", ".halvenrod", ".halvenrod/cache"},
      {"cold: flushing .halvenrod for the cache folder", Start::Cold, true, "fsync", ".halvenrod", ".halvenrod"},
      {"cold: creating a cache temporary", Start::Cold, false, "openat", ".halvenrod/cache", cached("a1")},
      {"cold: renaming a cache temporary", Start::Cold, false, "renameat", ".halvenrod/cache", cached("a1")},
      {"cold: creating the part", Start::Cold, true, "openat", ".halvenrod/pending", part},
      {"cold: flushing the receipt", Start::Cold, true, "fsync", receipt, receipt},
      {"cold: flushing a cached copy", Start::Cold, true, "fsync", cached(big_body(1)), cached(big_body(1))},
      {"cold: creating a staging copy", Start::Cold, false, "openat", ".halvenrod/pending", staged("c1")},
      {"cold: making a quarantine folder", Start::Cold, false, "mkdirat", ".halvenrod/quarantine",
       ".halvenrod/quarantine/{T}"},
      {"cold: flushing the quarantine", Start::Cold, false, "fsync", ".halvenrod/quarantine", ".halvenrod/quarantine"},
      {"update: making the cache folder", Start::UpdateWithoutCache, false, "mkdirat", ".halvenrod",
       ".halvenrod/cache"},
      {"update: flushing .halvenrod for the cache folder", Start::UpdateWithoutCache, false, "fsync", ".halvenrod",
       ".halvenrod"},
      {"update: creating a cache temporary", Start::Update, false, "openat", ".halvenrod/cache", cached("a2")},
      // The flush threads do only the cache's work, and a body's flush is the first of its
      // thread; the update flushes nothing else before the journal.
      {"update: flushing a cache temporary", Start::Update, false, "fsync", cached("a2") + ".{U}.tmp",
       cached("a2")},
      {"update: renaming a cache temporary", Start::Update, false, "renameat", ".halvenrod/cache", cached("a2")},
      {"update: opening a fetched cached copy to check it", Start::UpdateFetched, false, "openat", ".halvenrod/cache",
       cached("a2")},
      // The second look at its handle: the first is the open's own.
      {"update: looking at a fetched cached copy to check it", Start::UpdateFetched, false, "newfstatat", cached("a2"),
       cached("a2"), 2},
      {"update: reading a fetched cached copy to check it", Start::UpdateFetched, false, "read", cached("a2"),
       cached("a2")},
      {"update: renaming the private copy of a linked cached copy", Start::UpdateFetched, false, "renameat",
       ".halvenrod/cache", cached("a2")},
      {"update: creating the part", Start::Update, true, "openat", ".halvenrod/pending", part},
      {"update: flushing the receipt", Start::Update, true, "fsync", receipt, receipt},
      {"update: flushing a cached copy", Start::Update, true, "fsync", cached(big_body(2)), cached(big_body(2))},
      {"update: creating a staging copy", Start::Update, false, "openat", ".halvenrod/pending", staged("c2")},
      {"update: making a quarantine folder", Start::Update, false, "mkdirat", ".halvenrod/quarantine",
       ".halvenrod/quarantine/{T}"},
      {"update: flushing the quarantine", Start::Update, false, "fsync", ".halvenrod/quarantine",
       ".halvenrod/quarantine"},
  };
  // Each case in an instance of its own, a few driver processes at a time.
  struct Run {
    fs::path instance;
    fs::path log;
    platform::Command command;
    std::future<platform::Result<platform::CapturedOutput>> out;
  };
  std::vector<Run> runs(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Run& run = runs[i];
    root_ = dir_.path() / ("case-" + std::to_string(i));
    run.instance = root_;
    run.log = dir_.path() / ("case-" + std::to_string(i) + ".strace");
    Manifest m;
    if (c.start == Start::Cold) {
      m = release(1, c.big);
    } else {
      relock();
      ASSERT_TRUE(install(release(1, c.big)));
      if (c.start == Start::UpdateWithoutCache) fs::remove(root() / ".halvenrod/cache");
      m = release(2, c.big);
      if (c.start == Start::UpdateFetched) {
        for (const PackFile& f : m.files) put(cache_path(f), content_in(m, f.path));
        fs::create_hard_link(root() / cache_path(m.files[0]), root().string() + ".backup");
      }
    }
    put("mods/extra.jar", "player's mod");
    platform::Command driver = driver_command(m);
    run.command.program = strace;
    run.command.args = {"-f", "--seccomp-bpf", "-qq", "-y", "-o", run.log.string(), "-e", "trace=" + c.call, "-e",
                        "inject=" + c.call + ":error=EIO:when=" + std::to_string(c.nth)};
    if (c.watched.find("{U}") == std::string::npos) {
      run.command.args.insert(run.command.args.end(), {"-P", (root() / c.watched).string()});
    }
    run.command.args.push_back("--");
    run.command.args.push_back(driver.program.string());
    run.command.args.insert(run.command.args.end(), driver.args.begin(), driver.args.end());
    // The leak check stops the world through ptrace, which strace holds.
    run.command.environment = std::move(driver.environment);
    run.command.environment->set("ASAN_OPTIONS",
                                 run.command.environment->get("ASAN_OPTIONS").value_or("") + ":detect_leaks=0");
  }
  constexpr std::size_t kAtOnce = 4;
  for (std::size_t first = 0; first < runs.size(); first += kAtOnce) {
    for (std::size_t i = first; i < std::min(first + kAtOnce, runs.size()); ++i) {
      runs[i].out = std::async(std::launch::async, [&run = runs[i]] {
        return platform::run_and_capture(run.command, std::chrono::seconds(120));
      });
    }
    for (std::size_t i = first; i < std::min(first + kAtOnce, runs.size()); ++i) runs[i].out.wait();
  }

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto out = runs[i].out.get();
    ASSERT_TRUE(out) << out.error().message;
    const std::vector<std::string> calls = injected_calls(read_bytes(runs[i].log));
    ASSERT_FALSE(calls.empty()) << "no call was made to fail: " << out->std_err;
    std::string injected;
    for (const std::string& call : calls) injected += call + "\n";
    // Each failed call went through the watched entry.
    const std::string watched = (runs[i].instance / c.watched).string();
    const std::size_t run_uuid = watched.find("{U}");
    for (const std::string& call : calls) {
      const std::string through = first_handle_path(call);
      if (run_uuid == std::string::npos) {
        EXPECT_EQ(through, watched) << call;
        continue;
      }
      const std::string_view before = std::string_view(watched).substr(0, run_uuid);
      const std::string_view after = std::string_view(watched).substr(run_uuid + 3);
      const bool matches = through.size() > before.size() + after.size() && through.starts_with(before) &&
                           through.ends_with(after) &&
                           crypto::Uuid::parse(std::string_view(through).substr(
                                                   before.size(), through.size() - before.size() - after.size()))
                               .has_value();
      EXPECT_TRUE(matches) << call << "\ndoes not go through " << watched;
    }
    EXPECT_EQ(out->status.code, 1) << out->std_err;

    std::string entry = c.entry;
    if (const std::size_t t = entry.find("{T}"); t != std::string::npos) {
      auto journal = parse_journal(read_bytes(runs[i].instance / kJournalFile));
      entry.replace(t, 3, journal ? journal->transaction : "(no journal)");
    }
    std::string_view shown = out->std_err;
    while (shown.ends_with('\n')) shown.remove_suffix(1);
    shown = shown.substr(shown.rfind('\n') + 1);
    EXPECT_EQ(shown, "Ошибка файлов установки: " + entry + ": Input/output error (os error 5)")
        << "the failed calls:\n" << injected;
  }
}

// Thousands of a player's files deep under "mods", in folders with long names: the journal
// stays within what its reader takes, so an apply that fails once is finished by the next run.
TEST_F(InstallPackTest, APlayersDeepTreeUnderModsNeverMakesAJournalItsReaderRefuses) {
  const Manifest v1 = serve({{"mods/a.jar", "a1"}, {"config/b.toml", "b1"}});
  ASSERT_TRUE(install(v1));
  // 2,200 files at depth 16 below folders of 239-byte names: their paths alone are more than
  // the reader takes.
  std::string deep = "mods";
  for (int level = 10; level < 26; ++level) deep += "/" + std::string(237, 'd') + std::to_string(level);
  std::vector<std::string> planted;
  std::size_t path_bytes = 0;
  for (int i = 0; i < 2200; ++i) {
    planted.push_back(deep + "/player-file-" + std::to_string(1000 + i) + ".dat");
    path_bytes += planted.back().size();
    put(planted.back(), std::to_string(i));
  }
  ASSERT_GT(path_bytes, kMaxJournalBytes);

  // The apply fails once, on a file of the player's where the new release needs a folder.
  const Manifest v2 = serve({{"mods/a.jar", "a2"}, {"config/b.toml", "b1"}, {"kubejs/k.js", "k"}}, 2);
  put("kubejs", "the player's file");
  auto failed = install(v2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CoreErrorKind::Io) << failed.error().message;
  ASSERT_TRUE(fs::exists(root() / kJournalFile));
  EXPECT_LE(fs::file_size(root() / kJournalFile), kMaxJournalBytes);

  fs::remove(root() / "kubejs");
  auto finished = install(v2);
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_FALSE(fs::exists(root() / kJournalFile));
  EXPECT_EQ(read_bytes(root() / "mods/a.jar"), "a2");
  EXPECT_EQ(read_bytes(root() / "kubejs/k.js"), "k");
  EXPECT_EQ(read_bytes(root() / ".halvenrod/state.json"),
            write_installed(Installed{2, fixtures::manifest_hash(signer_, v2), managed_file_paths(v2.files)}));
  // Every file of the tree is kept in the quarantine, beside the replaced pack file.
  std::vector<std::string> expected = planted;
  expected.push_back("mods/a.jar");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(quarantined(), expected);
  const fs::path tx = *fs::directory_iterator(root() / ".halvenrod/quarantine");
  for (std::size_t i = 0; i < planted.size(); ++i) {
    ASSERT_EQ(read_bytes(tx / planted[i]), std::to_string(i)) << planted[i];
  }
}

// A player's file whose name a journal cannot carry never ends in one: the install either
// moves it aside and ends exact, or refuses before writing anything. A journal from an older
// build that does hold such a name counts it as done once the file is gone.
TEST_F(InstallPackTest, OddNamesUnderModsNeverBlockTheInstance) {
  struct Case {
    const char* name;
    std::string path;         // the player's file
    std::string quarantined;  // where it ends below the transaction folder; empty: refused
  };
  const std::vector<Case> cases = {
      {"windows separator", "mods/a\\b.jar", "mods/a_b.jar"},
      {"windows climb", "mods/a\\..\\..\\b.jar", "mods/a_.._.._b.jar"},
      {"tab", "mods/a\tb.jar", "mods/a_b.jar"},
      {"newline", "mods/a\nb.jar", "mods/a_b.jar"},
      {"delete byte", "mods/a\x7f.jar", "mods/a_.jar"},
      {"control byte in a folder", "mods/d\x01/x.jar", "mods/d_/x.jar"},
      {"folder not UTF-8", "mods/\xff\xfe/x.jar", ""},
      {"file not UTF-8", "mods/x\xc3.jar", ""},
  };
  std::uint64_t sequence = 0;
  // Each release has new content for its one file.
  auto release = [&] {
    ++sequence;
    return fixtures::serve_pack(*server_, {{"mods/a.jar", content_of(sequence)}}, sequence,
                                "r" + std::to_string(sequence));
  };
  ASSERT_TRUE(install(release()));
  auto expect_exact = [&](const Manifest& m) {
    EXPECT_EQ(read_bytes(root() / "mods/a.jar"), content_of(m.sequence));
    std::vector<std::string> mods;
    for (const auto& e : fs::recursive_directory_iterator(root() / "mods")) {
      if (!e.is_directory()) mods.push_back(fs::relative(e.path(), root()).string());
    }
    EXPECT_EQ(mods, std::vector<std::string>{"mods/a.jar"});
    EXPECT_EQ(read_bytes(root() / ".halvenrod/state.json"),
              write_installed(Installed{m.sequence, fixtures::manifest_hash(signer_, m), {"mods/a.jar"}}));
    EXPECT_FALSE(fs::exists(root() / kJournalFile));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = root() / fs::path(c.path).parent_path();
    fs::remove_all(root() / ".halvenrod/quarantine");
    put(c.path, "player's");

    // First run with the file in place.
    const Manifest next = release();
    const std::string state_before = read_bytes(root() / ".halvenrod/state.json");
    auto first = install(next);
    if (c.quarantined.empty()) {
      ASSERT_FALSE(first);
      EXPECT_TRUE(is_refusal(first.error(), kBadModsNameMessage)) << first.error().message;
      EXPECT_EQ(read_bytes(root() / ".halvenrod/state.json"), state_before);
      EXPECT_FALSE(fs::exists(root() / kJournalFile));
      EXPECT_TRUE(quarantined().empty());
      EXPECT_EQ(read_bytes(root() / c.path), "player's");
      // The player deletes the file: nothing is left to block the next run, not even the
      // empty folder that held it, which stays as it is.
      fs::remove(root() / c.path);
      auto again = install(next);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(again->repaired, 1U);
      expect_exact(next);
      EXPECT_TRUE(fs::is_directory(top));
      continue;
    }
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->quarantined, 1U);
    // Beside the replaced pack file.
    std::vector<std::string> expected = {"mods/a.jar", c.quarantined};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(quarantined(), expected);
    expect_exact(next);

    // A journal an older build wrote with the name in it: refused while the file is there,
    // finished, and its work counted, once the player has deleted it.
    const Manifest after = release();
    put(cache_path(after.files[0]), content_of(after.sequence));
    put(std::string(kJournalFile), write_journal(Journal{"0b6c8a52-8a4f-4a57-9d2f-3c8b7b8f8e11", after,
                                                        fixtures::manifest_hash(signer_, after), {c.path}}));
    put(c.path, "player's");
    auto stuck = install(after);
    ASSERT_FALSE(stuck);
    EXPECT_TRUE(fs::exists(root() / kJournalFile));
    EXPECT_EQ(read_bytes(root() / c.path), "player's");
    fs::remove_all(top == root() / "mods" ? root() / c.path : top);
    auto finished = install(after);
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_EQ(finished->repaired, 1U);
    expect_exact(after);
  }
}

TEST_F(InstallPackTest, AFailedDownloadKeepsWhatCameBeforeAndResumes) {
  const std::string big = blob('c', 200000);
  Manifest m = fixtures::serve_pack(*server_, {{"mods/a.jar", "a"}, {"mods/b.jar", "b"}, {"mods/c.jar", big}});
  testsupport::Reply cut;
  cut.body = big;
  cut.headers = {{"ETag", "\"" + m.files[2].sha256.substr(0, 16) + "\""}};
  cut.chunk_size = 50000;
  cut.cut_after = 50000;
  server_->on("GET", "/blobs/" + m.files[2].sha256, std::vector<testsupport::Reply>{cut, [&] {
    testsupport::Reply r;
    r.body = big;
    r.resource = true;
    r.etag = "\"" + m.files[2].sha256.substr(0, 16) + "\"";
    return r;
  }()});
  auto failed = install(m);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(fs::exists(root() / cache_path(m.files[0])));
  EXPECT_TRUE(fs::exists(root() / cache_path(m.files[1])));
  EXPECT_FALSE(fs::exists(root() / "mods/a.jar"));

  auto plan = plan_install(*lock_, config_, m, fixtures::manifest_hash(signer_, m));
  ASSERT_TRUE(plan);
  const std::uint64_t saved = fs::file_size(root() / ".halvenrod/pending/download.part");
  EXPECT_EQ(plan->changed_files, 3U);
  EXPECT_EQ(plan->download_bytes, big.size() - saved);

  server_->clear_requests();
  auto summary = install(m);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->repaired, 3U);
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(saved) + "-");
  auto downloads = sink_.of_phase("download");
  ASSERT_FALSE(downloads.empty());
  EXPECT_NE(downloads.front().find("\"completed\":" + std::to_string(saved) + ","), std::string::npos);
}

TEST_F(InstallPackTest, PlanFigures) {
  const std::string ten(10'000'000, 'p');
  const std::string shared = blob('s', 1000);
  Manifest m = fixtures::serve_pack(*server_, {{"mods/a.jar", blob('a', 100)},
                                               {"config/one.txt", shared},
                                               {"config/two.txt", shared},
                                               {"config/cached.txt", blob('k', 50)},
                                               {"mods/big.jar", ten},
                                               {"config/seed.txt", "seed", FilePolicy::Seed}});
  put("mods/a.jar", blob('a', 100));
  put("config/seed.txt", "other content");
  put(cache_path(m.files[3]), blob('k', 50));
  put(".halvenrod/pending/download.part", ten.substr(0, 4'000'000));
  put(".halvenrod/pending/download.json",
      write_resume_receipt({m.files[4].sha256, hash_download_url(m.files[4].url), "\"t\""}));
  auto plan = plan_install(*lock_, config_, m, fixtures::manifest_hash(signer_, m));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->release_id, "r1");
  EXPECT_EQ(plan->changed_files, 4U);
  EXPECT_EQ(plan->download_bytes, 1000U + 6'000'000U);
  // What the install writes: a cache copy of each content still to fetch (in full, though part
  // of it is there) and a staging copy for the second path of the shared content; the cached
  // copy becomes the file in place.
  EXPECT_EQ(plan->required_disk_bytes, 1000U + 10'000'000U + 1000U);
  EXPECT_GT(plan->free_disk_bytes, 0U);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(write_install_plan(InstallPlan{"r1", 1, 2, 3, 4}),
            R"({"releaseId":"r1","changedFiles":1,"downloadBytes":2,"requiredDiskBytes":3,"freeDiskBytes":4})");
}


// Hard links at the names the install writes (planted, or left by a hard-link backup such as
// "cp -al") are replaced, never written through: the files they point to keep their bytes and
// no file of the instance ends up sharing one with them.
TEST_F(InstallPackTest, HardLinksAtTheNamesTheInstallWritesAreNeverWrittenThrough) {
  const fs::path outside = dir_.path() / "outside.bin";
  write_bytes(outside, "outside bytes");
  // Outside files with a content the install reads before it replaces them.
  std::map<fs::path, std::string> outsiders = {{outside, "outside bytes"}};
  const auto plant = [&](const std::string& rel, const fs::path& target = {}) {
    const fs::path to = target.empty() ? outside : target;
    fs::create_directories((root() / rel).parent_path());
    fs::remove(root() / rel);
    fs::create_hard_link(to, root() / rel);
  };
  const auto expect_untouched = [&] {
    for (const auto& [path, bytes] : outsiders) {
      EXPECT_EQ(read_bytes(path), bytes) << path;
      for (const auto& e : fs::recursive_directory_iterator(root())) {
        if (e.symlink_status().type() == fs::file_type::regular) {
          EXPECT_FALSE(fs::equivalent(e.path(), path)) << e.path() << " shares the inode of " << path;
        }
      }
    }
  };

  const std::string big = noise(kWholeBodyLimit + 100'000, 7);  // streamed through the part
  const Manifest v1 = serve({{"mods/small.jar", blob('s', 1000)},
                             {"config/t1.txt", "twin one"},
                             {"config/t2.txt", "twin one"},
                             {"mods/big.jar", big}});
  const std::string tag = "\"" + v1.files[3].sha256.substr(0, 16) + "\"";
  testsupport::Reply cut;
  cut.body = big;
  cut.headers = {{"ETag", tag}};
  cut.chunk_size = 100'000;
  cut.cut_after = 300'000;
  testsupport::Reply whole;
  whole.body = big;
  whole.resource = true;
  whole.etag = tag;
  server_->on("GET", "/blobs/" + v1.files[3].sha256, std::vector<testsupport::Reply>{cut, whole});

  // A fresh install cut during the big file: the small and twin cached copies, the part and
  // its receipt are written.
  for (std::size_t i : {0, 1}) plant(cache_path(v1.files[i]));
  for (const char* name : {"download.part", "download.json", "download.next"}) {
    plant(std::string(".halvenrod/pending/") + name);
  }
  ASSERT_FALSE(install(v1));
  ASSERT_TRUE(fs::exists(root() / ".halvenrod/pending/download.json"));
  expect_untouched();

  // The resume copies the saved prefix to download.next, and the finished part becomes the
  // cached copy.
  plant(".halvenrod/pending/download.next");
  plant(cache_path(v1.files[3]));
  auto resumed = install(v1);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(read_bytes(root() / "mods/big.jar"), big);
  expect_untouched();

  // A journal, its staging copy and the state, all shared with a backup of the instance.
  const Manifest v2 = serve({{"mods/small.jar", blob('s', 1000)},
                             {"config/t1.txt", "twin two"},
                             {"config/t2.txt", "twin two"},
                             {"mods/big.jar", big}},
                            2);
  put_leftover_journal(v2);
  for (const char* rel : {".halvenrod/journal.json", ".halvenrod/state.json"}) {
    const fs::path backup = dir_.path() / (std::string("backup-") + fs::path(rel).filename().string());
    fs::copy_file(root() / rel, backup);
    outsiders[backup] = read_bytes(backup);
    plant(rel, backup);
  }
  plant(".halvenrod/pending/" + std::string(kLeftoverTransaction) + "-" + v2.files[1].sha256);
  auto updated = install(v2);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(read_bytes(root() / "config/t1.txt"), "twin two");
  EXPECT_EQ(read_bytes(root() / "config/t2.txt"), "twin two");
  expect_untouched();
}

TEST(RemovalDecision, ARemovalMovesUnlessAPathOfTheReleaseReachesItsEntry) {
  using Names = std::unordered_set<std::string>;
  struct Case {
    const char* name;
    const char* removal;
    bool found;
    std::optional<std::string_view> twin;
    bool twin_found;
    std::optional<Names> parting_entries;
    bool moves;
  };
  const std::vector<Case> cases = {
      {"nothing at the name", "mods/old.jar", false, std::nullopt, false, std::nullopt, false},
      {"no release path spelt alike, whatever spells its folders (Mods/old.jar, config/Sub/y.toml)", "mods/old.jar",
       true, std::nullopt, false, std::nullopt, true},
      {"the release's spelling finds nothing", "mods/A.jar", true, "mods/a.jar", false, std::nullopt, true},
      {"a folder that tells case apart holds both", "mods/A.jar", true, "mods/a.jar", true, Names{"A.jar", "a.jar"},
       true},
      {"mods/A.jar after mods/a.jar took its place", "mods/A.jar", true, "mods/a.jar", true, Names{"a.jar"}, false},
      {"the player's mods/B.JAR that mods/b.jar reaches", "mods/B.JAR", true, "mods/b.jar", true, Names{"B.JAR"},
       false},
      {"a listing in lower case holds neither spelling", "mods/B.JAR", true, "mods/b.Jar", true, Names{"b.jar"}, false},
      {"folders that part: one folder holds a single name", "config/Sub/x.toml", true, "config/sub/x.toml", true,
       Names{"Sub"}, false},
      {"folders that part: two folders of their own", "config/Sub/x.toml", true, "config/sub/x.toml", true,
       Names{"Sub", "sub"}, true},
      {"names below the parting folder do not count", "config/Sub/x.toml", true, "config/sub/x.toml", true,
       Names{"x.toml", "Sub"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemovalLook look{c.found, c.twin, c.twin_found, c.parting_entries ? &*c.parting_entries : nullptr};
    EXPECT_EQ(removal_moves(c.removal, look), c.moves);
  }
}

// `name` as found in PATH or, where PATH leaves out the system folders, in those; empty when
// it is nowhere.
// Runs a tool to its end: its standard output, or what went wrong.
std::expected<std::string, std::string> run_tool(const fs::path& tool, std::vector<std::string> args) {
  platform::Command command;
  command.program = tool;
  command.args = std::move(args);
  auto out = platform::run_and_capture(command, std::chrono::seconds(60));
  if (!out) return std::unexpected(tool.string() + ": " + out.error().message);
  if (!out->status.success()) return std::unexpected(tool.string() + " failed: " + out->std_err);
  return out->std_out;
}

// The disks players keep instances on besides the machine's own, made from an image.
enum class ImageDisk {
  ExFat,           // ignores letter case, holds each name as written
  NtfsIgnoreCase,  // lowntfs-3g with ignore_case: ignores letter case, lists every name in lower case
  Ntfs,            // lowntfs-3g as it mounts by default: tells case apart
};

// A folder on an ImageDisk: a disk image made here, mounted through FUSE (exFAT on a loop
// device, NTFS straight from the image), and unmounted and detached again when the object goes,
// however the test ended.
class ImageDiskFolder {
 public:
  // The mounted folder, or why this machine cannot make one.
  static std::expected<std::unique_ptr<ImageDiskFolder>, std::string> make(const fs::path& scratch,
                                                                           ImageDisk disk) {
    const bool exfat = disk == ImageDisk::ExFat;
    if (::geteuid() != 0) return std::unexpected("a FUSE mount of a disk image needs root");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::unexpected("no usable /dev/fuse");
    if (exfat && ::access("/dev/loop-control", R_OK | W_OK) != 0) return std::unexpected("no loop devices");
    std::unique_ptr<ImageDiskFolder> folder(new ImageDiskFolder);
    std::vector<std::pair<fs::path*, const char*>> tools = {{&folder->umount_, "umount"}};
    if (exfat) {
      tools.insert(tools.end(), {{&folder->mkfs_, "mkfs.exfat"}, {&folder->mount_tool_, "mount.exfat-fuse"},
                                 {&folder->losetup_, "losetup"}});
    } else {
      tools.insert(tools.end(), {{&folder->mkfs_, "mkntfs"}, {&folder->mount_tool_, "lowntfs-3g"}});
    }
    for (auto [tool, name] : tools) {
      *tool = find_tool(name);
      if (tool->empty()) {
        return std::unexpected(std::string("no ") + name +
                               (exfat ? " (Debian's exfatprogs, exfat-fuse, mount)" : " (Debian's ntfs-3g, mount)"));
      }
    }
    const fs::path image = scratch / "disk.img";
    std::ofstream(image, std::ios::binary).close();
    std::error_code ec;
    fs::resize_file(image, 16 << 20, ec);
    if (ec) return std::unexpected("cannot size the image: " + ec.message());
    folder->path_ = scratch / "mnt";
    fs::create_directory(folder->path_);
    if (exfat) {
      if (auto ok = run_tool(folder->mkfs_, {image.string()}); !ok) return std::unexpected(ok.error());
      auto device = run_tool(folder->losetup_, {"--find", "--show", image.string()});
      if (!device) return std::unexpected(device.error());
      folder->device_ = device->substr(0, device->find('\n'));
      if (auto ok = run_tool(folder->mount_tool_, {folder->device_, folder->path_.string()}); !ok) {
        return std::unexpected(ok.error());
      }
    } else {
      if (auto ok = run_tool(folder->mkfs_, {"--force", "--fast", "--quiet", image.string()}); !ok) {
        return std::unexpected(ok.error());
      }
      std::vector<std::string> args = {image.string(), folder->path_.string()};
      if (disk == ImageDisk::NtfsIgnoreCase) args.insert(args.begin(), {"-o", "ignore_case"});
      if (auto ok = run_tool(folder->mount_tool_, std::move(args)); !ok) return std::unexpected(ok.error());
    }
    folder->mounted_ = true;
    return folder;
  }
  ImageDiskFolder(const ImageDiskFolder&) = delete;
  ImageDiskFolder& operator=(const ImageDiskFolder&) = delete;
  ~ImageDiskFolder() {
    if (mounted_ && !run_tool(umount_, {path_.string()})) {
      ADD_FAILURE() << "the disk image's folder was still in use; unmounted lazily";
      (void)run_tool(umount_, {"-l", path_.string()});
    }
    if (!device_.empty()) {
      if (auto ok = run_tool(losetup_, {"-d", device_}); !ok) ADD_FAILURE() << ok.error();
    }
  }

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  ImageDiskFolder() = default;
  fs::path mkfs_, mount_tool_, losetup_, umount_;
  std::string device_;
  fs::path path_;
  bool mounted_ = false;
};

// The folder one case of a test runs in: fresh, on the machine's own disk or, given a disk, on a
// mounted image of it that goes again with the object.
class CaseDisk {
 public:
  // The folder, or why this machine cannot make it.
  static std::expected<std::unique_ptr<CaseDisk>, std::string> make(std::optional<ImageDisk> disk) {
    std::unique_ptr<CaseDisk> made(new CaseDisk);
    if (!made->scratch_.created()) return std::unexpected("no scratch folder");
    if (disk) {
      auto mounted = ImageDiskFolder::make(made->scratch_.path(), *disk);
      if (!mounted) return std::unexpected(std::move(mounted.error()));
      made->mounted_ = std::move(*mounted);
    }
    return made;
  }
  [[nodiscard]] fs::path path() const { return mounted_ ? mounted_->path() : scratch_.path(); }

 private:
  CaseDisk() = default;
  fixtures::FreshFolder scratch_{"halv-case"};
  std::unique_ptr<ImageDiskFolder> mounted_;
};

// Runs `each(case, folder)` for every case (its `name` and `disk`) on a fresh folder of that
// disk, until one fails fatally; `lock` (the instance's) is let go before the folder is
// unmounted. Answers the disks this machine cannot make, each with why.
template <class Case, class Each>
std::string on_each_disk(const std::vector<Case>& cases, std::optional<InstanceLock>& lock, Each each) {
  std::string missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = CaseDisk::make(c.disk);
    if (!disk) {
      missing += std::string(c.name) + ": " + disk.error() + "; ";
      continue;
    }
    struct Unlock {
      std::optional<InstanceLock>& lock;
      ~Unlock() { lock.reset(); }
    } unlock{lock};
    each(c, (*disk)->path());
    if (::testing::Test::HasFatalFailure()) break;
  }
  return missing;
}

// A release that renames mods/A.jar to mods/a.jar and config/Pack.toml to config/pack.toml, a
// player who renames mods/b.jar to mods/B.JAR, and a journal an older build wrote with the old
// spelling as a removal: on a folder that ignores case each old spelling is the release's file
// and stays; on one that tells case apart it is a file of its own and goes to quarantine. Every
// run ends with each file of the release in place with its bytes.
TEST_F(InstallPackTest, RenamesThatOnlyChangeLetterCaseEndWithEveryFileInPlace) {
  struct Expected {
    RepairSummary renamed, player_renamed, leftover;
    std::vector<std::string> mods_after_rename, mods_after_player;
    std::vector<std::string> quarantined_contents;  // sorted, at the end
  };
  struct Folder {
    const char* name;
    std::optional<ImageDisk> disk;
    Expected expected;
  };
  const std::vector<Folder> folders = {
      {"a folder that tells case apart", std::nullopt,
       {{"r2", 2, 2, 3}, {"r2", 1, 1, 3}, {"r3", 1, 0, 3},
        {"a.jar", "b.jar"}, {"a.jar", "b.jar"}, {"A1", "P1", "a2", "b1"}}},
      {"an exFAT folder that ignores case", ImageDisk::ExFat,
       {{"r2", 2, 0, 3}, {"r2", 0, 0, 3}, {"r3", 1, 0, 3},
        {"a.jar", "b.jar"}, {"B.JAR", "a.jar"}, {"A1", "P1", "a2"}}},
      {"an NTFS folder with ignore_case, listed in lower case", ImageDisk::NtfsIgnoreCase,
       {{"r2", 2, 0, 3}, {"r2", 0, 0, 3}, {"r3", 1, 0, 3},
        {"a.jar", "b.jar"}, {"a.jar", "b.jar"}, {"A1", "P1", "a2"}}},
  };
  const std::string missing = on_each_disk(folders, lock_, [&](const Folder& folder, const fs::path& disk) {
    root_ = disk / "main";
    relock();
    const Expected& expected = folder.expected;
    const auto expect_release = [&](const Manifest& m) {
      for (const PackFile& f : m.files) EXPECT_EQ(read_bytes(root() / f.path), content_in(m, f.path)) << f.path;
      EXPECT_EQ(read_bytes(root() / ".halvenrod/state.json"),
                write_installed(Installed{m.sequence, fixtures::manifest_hash(signer_, m), managed_file_paths(m.files)}));
      EXPECT_FALSE(fs::exists(root() / kJournalFile));
    };
    const auto names_in_mods = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(root() / "mods")) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    };

    const Manifest v1 = serve({{"mods/A.jar", "A1"}, {"config/Pack.toml", "P1"}, {"mods/b.jar", "b1"}}, 1);
    ASSERT_TRUE(install(v1));
    const Manifest v2 = serve({{"mods/a.jar", "a2"}, {"config/pack.toml", "p2"}, {"mods/b.jar", "b1"}}, 2);
    auto renamed = install(v2);
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(*renamed, expected.renamed);
    expect_release(v2);
    EXPECT_EQ(names_in_mods(), expected.mods_after_rename);

    fs::rename(root() / "mods/b.jar", root() / "mods/B.JAR");
    auto player_renamed = install(v2);
    ASSERT_TRUE(player_renamed) << player_renamed.error().message;
    EXPECT_EQ(*player_renamed, expected.player_renamed);
    expect_release(v2);
    EXPECT_EQ(names_in_mods(), expected.mods_after_player);

    const Manifest v3 = serve({{"mods/a.jar", "a3"}, {"config/pack.toml", "p2"}, {"mods/b.jar", "b1"}}, 3);
    put_leftover_journal(v3, {"mods/A.jar"});
    auto leftover = install(v3);
    ASSERT_TRUE(leftover) << leftover.error().message;
    EXPECT_EQ(*leftover, expected.leftover);
    expect_release(v3);

    EXPECT_EQ(quarantined_contents(), expected.quarantined_contents);
  });
  if (!missing.empty()) GTEST_SKIP() << "no case-folding folder on this machine: " << missing;
}

// Every file under `root` outside ".halvenrod", its path in lower case (a disk that ignores case
// lists what it holds under spellings of its own), sorted.
std::vector<std::string> files_in_lower_case(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".halvenrod") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string path = fs::relative(it->path(), root).string();
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The removals of an update leave whatever spells the folders on their way or the disk's
// listing: the player's "Mods" and "Config" folders, config/Sub and config/sub that a disk which
// ignores case keeps as one folder, removals with capital letters on a disk that lists every
// name in lower case; an old release's config/Foo where the new one needs the folder config/foo
// (on a disk that ignores case it moves out of the folder's way), an old release's folder
// config/foo where the new one needs that file (it goes to quarantine with the removal in it),
// also where the new one spells that file config/FOO or the old one the folder config/FOO (on a
// disk that ignores case the folder is in the file's way and moves under the name its folder
// lists). On every disk, in one run, the summary counts the files that really went to quarantine.
TEST_F(InstallPackTest, RemovalsLeaveWhateverSpellsTheirFoldersOnEveryDisk) {
  struct Layout {
    const char* name;
    std::vector<std::string> folders;  // the player's, made before the first install
    std::vector<PackSpec> old_files, new_files;
    RepairSummary expected;
    std::vector<std::string> files;                 // in lower case, sorted, at the end
    std::vector<std::string> quarantined_contents;  // sorted
  };
  const std::vector<Layout> layouts = {
      {"removals under folders spelt otherwise",
       {"Mods", "Config"},
       {{"mods/a.jar", "a1"}, {"mods/Old.jar", "old"}, {"config/Sub/x.toml", "x"}, {"config/sub/Y.toml", "y"}},
       {{"mods/a.jar", "a2"}, {"config/Sub/x.toml", "x"}},
       {"r2", 1, 2, 2},
       {"config/sub/x.toml", "mods/a.jar"},
       {"a1", "old", "y"}},
      {"a removal spelt otherwise where the release needs a folder",
       {},
       {{"config/Foo", "old foo"}},
       {{"config/foo/x.toml", "x"}},
       {"r2", 1, 1, 1},
       {"config/foo/x.toml"},
       {"old foo"}},
      {"a removal's folder where the release needs a file",
       {},
       {{"config/foo/x.toml", "x"}},
       {{"config/foo", "new foo"}},
       {"r2", 1, 1, 1},
       {"config/foo"},
       {"x"}},
      {"a removal's folder where the release needs a file spelt in capitals",
       {},
       {{"config/foo/x.toml", "x"}},
       {{"config/FOO", "new foo"}},
       {"r2", 1, 1, 1},
       {"config/foo"},
       {"x"}},
      {"a removal's folder spelt in capitals where the release needs a file",
       {},
       {{"config/FOO/x.toml", "x"}},
       {{"config/foo", "new foo"}},
       {"r2", 1, 1, 1},
       {"config/foo"},
       {"x"}},
  };
  struct Disk {
    const char* name;
    std::optional<ImageDisk> disk;
  };
  const std::vector<Disk> disks = {{"a folder that tells case apart", std::nullopt},
                                   {"an exFAT folder", ImageDisk::ExFat},
                                   {"an NTFS folder with ignore_case", ImageDisk::NtfsIgnoreCase},
                                   {"an NTFS folder that tells case apart", ImageDisk::Ntfs}};
  std::string missing;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    missing += on_each_disk(disks, lock_, [&](const Disk&, const fs::path& disk) {
      root_ = disk / "main";
      relock();
      for (const std::string& folder : layout.folders) fs::create_directories(root() / folder);

      const Manifest v1 = serve(layout.old_files, 1);
      auto first = install(v1);
      ASSERT_TRUE(first) << first.error().message;
      const Manifest v2 = serve(layout.new_files, 2);
      auto update = install(v2);
      ASSERT_TRUE(update) << update.error().message;
      EXPECT_EQ(*update, layout.expected);
      for (const PackFile& f : v2.files) EXPECT_EQ(read_bytes(root() / f.path), content_in(v2, f.path)) << f.path;
      EXPECT_EQ(files_in_lower_case(root()), layout.files);

      EXPECT_EQ(quarantined_contents(), layout.quarantined_contents);
    });
    if (HasFatalFailure()) break;
  }
  if (!missing.empty()) GTEST_SKIP() << "a disk this machine cannot mount: " << missing;
}

// A file where the next release needs a folder, an old release's file or a player's own, on a
// folder that tells case apart and on an exFAT one where the file is spelt otherwise: it goes to
// quarantine before the files under it are placed, so the apply finishes, a leftover journal's
// too, instead of failing at that folder on every later run. So does a folder where the release
// needs a file, on every disk: a player's folder named like a file of the release, at the first
// install or an update, and an old release's folder holding a player's file besides its own. It
// lands in the quarantine whole, empty folders and all, with no numbered part beside it; the
// removals in it count as moved, the player's files carried along do not, and the apply flushes
// no folder that a file has replaced.
TEST_F(InstallPackTest, AFileWhereTheReleaseNeedsAFolderNeverBlocksTheInstance) {
  struct Case {
    std::string name;
    std::optional<ImageDisk> disk;
    std::vector<PackSpec> old_files;  // empty: no release installed before
    std::vector<std::string> players;  // put after the old release is in place; "<folder>/": empty
    std::vector<PackSpec> new_files;
    bool leftover;  // the update is a journal a killed run left, removing the old file
    RepairSummary expected;
    std::vector<std::string> quarantined;  // "path=content", sorted
    std::vector<std::string> quarantined_folders;  // sorted
  };
  std::vector<Case> cases = {
      {"an old release's file", std::nullopt, {{"mods/a.jar", "a1"}, {"config/foo", "old foo"}}, {},
       {{"mods/a.jar", "a1"}, {"config/foo/x.toml", "x"}}, false, {"r2", 1, 1, 2}, {"config/foo=old foo"}, {"config"}},
      {"a player's file", std::nullopt, {{"mods/a.jar", "a1"}}, {"config/sub"},
       {{"mods/a.jar", "a1"}, {"config/sub/deep/x.toml", "x"}}, false, {"r2", 1, 0, 2}, {"config/sub=player's"},
       {"config"}},
      {"under a leftover journal", std::nullopt, {{"mods/a.jar", "a1"}, {"config/foo", "old foo"}}, {},
       {{"mods/a.jar", "a1"}, {"config/foo/x.toml", "x"}}, true, {"r2", 1, 1, 2}, {"config/foo=old foo"}, {"config"}},
      {"an old release's file spelt otherwise on exFAT", ImageDisk::ExFat,
       {{"mods/a.jar", "a1"}, {"config/Foo", "old foo"}}, {}, {{"mods/a.jar", "a1"}, {"config/foo/x.toml", "x"}},
       false, {"r2", 1, 1, 2}, {"config/Foo=old foo"}, {"config"}},
      {"a player's file spelt otherwise on exFAT", ImageDisk::ExFat, {{"mods/a.jar", "a1"}}, {"config/Sub"},
       {{"mods/a.jar", "a1"}, {"config/sub/deep/x.toml", "x"}}, false, {"r2", 1, 0, 2}, {"config/Sub=player's"},
       {"config"}},
      {"a player's folder named like a release file in capitals on exFAT", ImageDisk::ExFat, {},
       {"mods/A.JAR/inner.jar", "mods/A.JAR/empty/"}, {{"mods/a.jar", "a1"}}, false, {"r2", 1, 1, 1},
       {"mods/A.JAR/inner.jar=player's"}, {"mods", "mods/A.JAR", "mods/A.JAR/empty"}},
  };
  const std::vector<std::string> players_folder = {"mods/a.jar/inner.jar", "mods/a.jar/more/b.jar",
                                                   "mods/a.jar/empty/"};
  const std::vector<std::string> in_quarantine = {"mods/a.jar/inner.jar=player's", "mods/a.jar/more/b.jar=player's"};
  const std::vector<std::string> its_folders = {"mods", "mods/a.jar", "mods/a.jar/empty", "mods/a.jar/more"};
  const std::pair<const char*, std::optional<ImageDisk>> disks[] = {{"", std::nullopt},
                                                                    {" on exFAT", ImageDisk::ExFat},
                                                                    {" on NTFS with ignore_case", ImageDisk::NtfsIgnoreCase},
                                                                    {" on NTFS", ImageDisk::Ntfs}};
  for (const auto& [on, disk] : disks) {
    cases.push_back({std::string("a player's folder named like a release file, first install") + on, disk, {},
                     players_folder, {{"mods/a.jar", "a1"}}, false, {"r2", 1, 2, 1}, in_quarantine, its_folders});
    cases.push_back({std::string("a player's folder named like a release file, update") + on, disk,
                     {{"config/b.toml", "b1"}}, players_folder, {{"config/b.toml", "b1"}, {"mods/a.jar", "a1"}}, false,
                     {"r2", 1, 2, 2}, in_quarantine, its_folders});
    cases.push_back({std::string("an old release's folder holding a player's file where the release needs a file") + on,
                     disk, {{"config/foo/x.toml", "x"}}, {"config/foo/mine.toml", "config/foo/empty/"},
                     {{"config/foo", "new foo"}}, false, {"r2", 1, 1, 1},
                     {"config/foo/mine.toml=player's", "config/foo/x.toml=x"},
                     {"config", "config/foo", "config/foo/empty"}});
  }
  const std::string missing = on_each_disk(cases, lock_, [&](const Case& c, const fs::path& disk) {
    root_ = disk / "main";
    relock();
    if (!c.old_files.empty()) {
      ASSERT_TRUE(install(serve(c.old_files, 1)));
    }
    for (const std::string& path : c.players) {
      if (path.ends_with("/")) {
        fs::create_directories(root() / path);
      } else {
        put(path, "player's");
      }
    }
    const Manifest next = serve(c.new_files, 2);
    if (c.leftover) put_leftover_journal(next, {"config/foo"});

    auto summary = install(next);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(*summary, c.expected);
    for (const PackSpec& f : c.new_files) EXPECT_EQ(read_bytes(root() / f.path), f.content) << f.path;
    std::vector<std::string> contents;
    for (const auto& tx : fs::directory_iterator(root() / ".halvenrod/quarantine")) {
      for (const auto& e : fs::recursive_directory_iterator(tx.path())) {
        if (e.is_regular_file()) contents.push_back(fs::relative(e.path(), tx.path()).string() + "=" + read_bytes(e.path()));
      }
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, c.quarantined);
    EXPECT_EQ(quarantined_folders(), c.quarantined_folders);
    EXPECT_EQ(read_bytes(root() / ".halvenrod/state.json"),
              write_installed(Installed{2, fixtures::manifest_hash(signer_, next), managed_file_paths(next.files)}));
    EXPECT_FALSE(fs::exists(root() / kJournalFile));
  });
  if (!missing.empty()) GTEST_SKIP() << "a disk this machine cannot mount: " << missing;
}

// Right bytes linked in from outside at a name the install takes a file from (a hard-link backup
// of the cache, a finished download that is a link): they are copied into a file of the
// instance's own, never renamed into place, so the outside file shares no inode with the
// instance and keeps its bytes when the game rewrites its files.
TEST_F(InstallPackTest, RightBytesLinkedInFromOutsideNeverBecomeInstanceFiles) {
  // The big file is fetched first: a download before it would clear the slot, and the finished
  // part planted there with it.
  const std::vector<PackSpec> files = {{"mods/big.jar", noise(kWholeBodyLimit + 100'000, 11)},
                                       {"mods/small.jar", blob('s', 1000)},
                                       {"config/t1.txt", "twin"},
                                       {"config/t2.txt", "twin"}};
  const Manifest m = serve(files);
  struct Case {
    const char* name;
    std::size_t file;   // the content linked in
    bool part;          // at the finished download's part, else at the content's cache entry
    bool leftover;      // under a journal a killed run left
  };
  const std::vector<Case> cases = {
      {"small content's cache entry", 1, false, false},
      {"large content's cache entry", 0, false, false},
      {"twin content's cache entry", 2, false, false},
      {"finished part", 0, true, false},
      {"leftover journal's cache entry", 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    relock();
    if (c.leftover) put_leftover_journal(m);
    const fs::path outside = dir_.path() / "outside.bin";
    fs::remove(outside);
    write_bytes(outside, files[c.file].content);
    const fs::path at = root() / (c.part ? ".halvenrod/pending/download.part" : cache_path(m.files[c.file]));
    fs::create_directories(at.parent_path());
    fs::remove(at);
    fs::create_hard_link(outside, at);

    server_->clear_requests();
    auto summary = install(m);
    ASSERT_TRUE(summary) << summary.error().message;
    // The linked bytes were taken, not fetched again.
    for (const auto& request : server_->requests()) {
      EXPECT_NE(request.target, "/blobs/" + m.files[c.file].sha256);
    }
    for (const PackSpec& f : files) EXPECT_EQ(read_bytes(root() / f.path), f.content) << f.path;
    EXPECT_EQ(read_bytes(outside), files[c.file].content);
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      if (e.symlink_status().type() == fs::file_type::regular) {
        EXPECT_FALSE(fs::equivalent(e.path(), outside)) << e.path() << " shares the outside file's inode";
      }
    }
  }
}

// A content listed at two paths with two sizes is never taken as proven by the first: the
// second is checked on its own and the install fails before anything is applied.
TEST_F(InstallPackTest, ADigestListedWithAnotherSizeIsCheckedAgain) {
  Manifest m = serve({{"mods/a.jar", "same bytes"}, {"mods/b.jar", "same bytes"}});
  m.files[1].size += 1;
  auto r = install(m);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_invalid(std::string(kBadRangeMessage) + " (mods/b.jar)")) << r.error().message;
  EXPECT_FALSE(fs::exists(root() / kJournalFile));
  EXPECT_FALSE(fs::exists(root() / ".halvenrod/state.json"));
  EXPECT_FALSE(fs::exists(root() / "mods/b.jar"));
}

// Staging copies of a transaction, whatever wrote them (an older build made one per file),
// are gone once it is finished.
TEST_F(InstallPackTest, AFinishedTransactionLeavesNoStagingFile) {
  const Manifest v1 = serve({{"mods/a.jar", "a1"}, {"mods/b.jar", "b1"}});
  ASSERT_TRUE(install(v1));
  const Manifest v2 = serve({{"mods/a.jar", "a2"}, {"mods/b.jar", "b2"}}, 2);
  put_leftover_journal(v2);
  for (const PackFile& f : v2.files) {
    put(".halvenrod/pending/" + std::string(kLeftoverTransaction) + "-" + f.sha256, content_in(v2, f.path));
  }
  auto summary = install(v2);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(read_bytes(root() / "mods/a.jar"), "a2");
  EXPECT_EQ(read_bytes(root() / "mods/b.jar"), "b2");
  EXPECT_TRUE(fs::is_empty(root() / ".halvenrod/pending"));
  EXPECT_TRUE(fs::is_empty(root() / ".halvenrod/cache"));
}

// Repairing some paths of a content listed at several: its cached copy goes to the last path
// that needs it, so the cache keeps no copy the install used.
TEST_F(InstallPackTest, RepairingPathsOfASharedContentLeavesNoCachedCopy) {
  const std::vector<std::string> paths = {"mods/x1.jar", "config/x2.dat", "kubejs/x3.js"};
  const Manifest m = serve({{paths[0], "shared"}, {"mods/other.jar", "other"}, {paths[1], "shared"}, {paths[2], "shared"}});
  ASSERT_TRUE(install(m));
  struct Case {
    const char* name;
    std::vector<std::size_t> damaged;  // indexes into `paths`
  };
  const std::vector<Case> cases = {
      {"the first path", {0}},
      {"a middle path", {1}},
      {"the first and the last", {0, 2}},
      {"the last path", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i : c.damaged) put(paths[i], "damaged by the player");
    auto summary = install(m);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->repaired, c.damaged.size());
    for (const std::string& path : paths) EXPECT_EQ(read_bytes(root() / path), "shared") << path;
    EXPECT_TRUE(fs::is_empty(root() / ".halvenrod/cache"));
    EXPECT_TRUE(fs::is_empty(root() / ".halvenrod/pending"));
  }
}

// The summary of a run that first finished a journal left by a killed run counts the work of
// both.
TEST_F(InstallPackTest, ASummaryCountsTheLeftoverJournalsWorkToo) {
  struct Case {
    const char* name;
    std::vector<PackSpec> next;  // the release the run installs; empty: the leftover one again
    bool player_mod;             // a foreign file under "mods" for the run to quarantine
    RepairSummary expected;
  };
  const std::vector<PackSpec> leftover_files = {{"mods/a.jar", "a2"}, {"mods/b.jar", "b2"}, {"mods/c.jar", "c1"}};
  const std::vector<Case> cases = {
      {"the run changes more", {{"mods/a.jar", "a2"}, {"mods/b.jar", "b2"}, {"mods/c.jar", "c3"}}, true,
       RepairSummary{"r3", 2 + 1, 1 + 1, 3}},
      {"the run has nothing left to do", {}, false, RepairSummary{"r2", 2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    relock();
    const Manifest v1 = serve({{"mods/a.jar", "a1"}, {"mods/b.jar", "b1"}, {"mods/c.jar", "c1"}, {"mods/old.jar", "old"}});
    ASSERT_TRUE(install(v1));
    const Manifest v2 = serve(leftover_files, 2);
    put_leftover_journal(v2, {"mods/old.jar"});
    if (c.player_mod) put("mods/extra.jar", "player's mod");
    const Manifest next = c.next.empty() ? v2 : serve(c.next, 3);
    auto summary = install(next);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(*summary, c.expected);
    for (const PackSpec& f : c.next.empty() ? leftover_files : c.next) {
      EXPECT_EQ(read_bytes(root() / f.path), f.content) << f.path;
    }
  }
}

#ifdef HALV_TEST_HOOKS
// A flush job that throws (out of memory, say) fails the install like any other failure instead
// of leaving it waiting for the job, or for the room of the bodies the job held, for ever.
TEST_F(InstallPackTest, AFlushJobThatThrowsFailsTheInstall) {
  std::vector<PackSpec> small_files;  // more than may wait in memory at once
  for (int i = 0; i < 100; ++i) {
    small_files.push_back({"config/s" + std::to_string(i) + ".txt", "small " + std::to_string(i)});
  }
  struct Case {
    const char* name;
    std::vector<PackSpec> files;
  };
  std::vector<PackSpec> block_files;  // whole bodies of many blocks: more room than there is
  for (int i = 0; i < 12; ++i) {
    block_files.push_back({"mods/m" + std::to_string(i) + ".jar", noise(kWholeBodyLimit - 1000, 30 + i)});
  }
  const std::vector<Case> cases = {
      {"small bodies written whole", small_files},
      {"bodies of many blocks written whole", block_files},
      {"a large file's cached copy", {{"mods/big.jar", noise(kWholeBodyLimit + 100'000, 5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    relock();
    const Manifest m = serve(c.files);
    set_cache_flush_observer([] { throw std::bad_alloc(); });
    auto failed = install(m);
    set_cache_flush_observer({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, CoreErrorKind::Io) << failed.error().message;
    EXPECT_EQ(failed.error().code, std::make_error_code(std::errc::not_enough_memory));
    EXPECT_FALSE(fs::exists(root() / kJournalFile));

    auto again = install(m);
    ASSERT_TRUE(again) << again.error().message;
    for (const PackSpec& f : c.files) EXPECT_EQ(read_bytes(root() / f.path), f.content) << f.path;
  }
}

// Every folder an update renamed files into or out of, in place and in quarantine, is flushed
// once before the state names the new release, also the folders of removals and of the player's
// mods moved aside that a killed run had already made: on a file system that does not order its
// metadata, a power cut could otherwise leave the new state beside old files (a stale config or
// script) and no journal, or lose a player's mod from both places.
// A file that came through the part is flushed once the next download's receipt is on the disk
// (flushed at once, the receipt waited for all its bytes), and every one, the last included,
// before the journal.
TEST_F(InstallPackTest, EachFileThroughThePartIsFlushedAfterTheNextReceiptAndBeforeTheJournal) {
  const Manifest m = serve({{"mods/big1.jar", noise(kWholeBodyLimit + 100'000, 21)},
                            {"mods/big2.jar", noise(kWholeBodyLimit + 100'000, 22)},
                            {"mods/big3.jar", noise(kWholeBodyLimit + 100'000, 23)},
                            {"config/small.txt", "small"}});
  std::mutex mutex;
  std::vector<std::string> flushed;  // file names, in the order their flushes began
  platform::set_file_flush_observer([&](platform::NativeHandle fd) {
    std::error_code ec;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    std::lock_guard lock(mutex);
    flushed.push_back(path.filename().string());
  });
  auto summary = install(m);
  platform::set_file_flush_observer({});
  ASSERT_TRUE(summary) << summary.error().message;

  const auto first = [&](const auto& match) {
    return static_cast<std::size_t>(std::find_if(flushed.begin(), flushed.end(), match) - flushed.begin());
  };
  const std::size_t journal = first([](const std::string& name) { return name.starts_with("journal."); });
  ASSERT_LT(journal, flushed.size());
  std::vector<std::size_t> receipts;
  for (std::size_t i = 0; i < flushed.size(); ++i) {
    if (flushed[i] == "download.json") receipts.push_back(i);
  }
  ASSERT_EQ(receipts.size(), 3U);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(m.files[k].path);
    const std::size_t copy = first([&](const std::string& name) { return name == m.files[k].sha256; });
    EXPECT_LT(copy, journal);
    if (k + 1 < 3) {
      EXPECT_GT(copy, receipts[k + 1]);
    }
  }
}

// Each folder an update renamed an entry into or out of, in place and in the quarantine, is
// flushed once before the state names the release, whether this run made the move or a killed
// one did; a player's folder that went to the quarantine whole is flushed where it entered, never
// inside, where the move changed nothing.
TEST_F(InstallPackTest, AnUpdateFlushesEachFolderItRenamedIntoOnceBeforeTheState) {
  struct Case {
    const char* name;
    std::function<Manifest()> prepare;  // readies the instance; answers the release to install
    std::vector<std::string> folders;   // each flushed once before the state; "Q/": in quarantine
    // Never flushed: a player's folder that went to the quarantine whole and the folders in it,
    // which the move left as they were.
    std::vector<std::string> unflushed = {};
  };
  const std::vector<Case> cases = {
      {"an update with removals",
       [&] {
         const Manifest v1 = serve({{"mods/a.jar", "a1"}, {"mods/old.jar", "old"}, {"config/b.toml", "b1"},
                                    {"kubejs/k.js", "k"}, {"scripts/old.zs", "s"}});
         EXPECT_TRUE(install(v1));
         put("mods/extra.jar", "player's mod");
         put("mods/own/extra.jar", "player's mod in a folder of their own");
         return serve({{"mods/a.jar", "a2"}, {"config/b.toml", "b2"}, {"kubejs/k.js", "k"}}, 2);
       },
       {"mods", "mods/own", "config", "scripts", "Q/mods", "Q/mods/own", "Q/config", "Q/scripts"}},
      {"a leftover journal whose removals the killed run made",
       [&] {
         const std::vector<std::string> removals = {"config/old.toml", "defaultconfigs/gone.json"};
         const Manifest v1 = serve({{"mods/a.jar", "a1"}, {removals[0], "o"}, {removals[1], "g"}});
         EXPECT_TRUE(install(v1));
         const Manifest v2 = serve({{"mods/a.jar", "a2"}}, 2);
         put_leftover_journal(v2, removals);
         // The killed run had also moved a player's mod aside, just after its journal, into its
         // transaction's quarantine.
         put("mods/own/extra.jar", "player's mod in a folder of their own");
         const fs::path q = root() / ".halvenrod/quarantine" / kLeftoverTransaction;
         for (const std::string& rel : {removals[0], removals[1], std::string("mods/own/extra.jar")}) {
           fs::create_directories((q / rel).parent_path());
           fs::rename(root() / rel, q / rel);
         }
         return v2;
       },
       {"mods", "mods/own", "config", "defaultconfigs", "Q/mods", "Q/mods/own", "Q/config",
        "Q/defaultconfigs"}},
      {"a run killed once it had moved the player's mods aside",
       [&] {
         EXPECT_TRUE(install(serve({{"mods/a.jar", "a1"}})));
         put("mods/extra.jar", "player's mod");
         put("mods/deep/a/b/extra.jar", "player's mod deep in folders of their own");
         const Manifest v2 = serve({{"mods/a.jar", "a1"}, {"config/b.toml", "b2"}}, 2);
         install_killed_at(v2, "after-moving-aside:2");
         return v2;
       },
       {"mods", "mods/deep/a/b", "config", "Q/mods", "Q/mods/deep", "Q/mods/deep/a", "Q/mods/deep/a/b"}},
      {"a file moved out of a folder's way",
       [&] {
         EXPECT_TRUE(install(serve({{"mods/a.jar", "a1"}, {"config/foo", "old foo"}})));
         return serve({{"mods/a.jar", "a1"}, {"config/foo/x.toml", "x"}}, 2);
       },
       {"config", "config/foo", "Q/config"}},
      {"folders where the release needs files, an old release's holding a player's file and a player's own",
       [&] {
         EXPECT_TRUE(install(serve({{"config/foo/x.toml", "x"}})));
         put("config/foo/mine.toml", "player's");
         put("mods/a.jar/inner.jar", "player's mod");
         put("mods/a.jar/more/deeper/b.jar", "player's mod deeper");
         fs::create_directories(root() / "mods/a.jar/empty");
         return serve({{"config/foo", "new foo"}, {"mods/a.jar", "a1"}}, 2);
       },
       {"config", "mods", "Q/config", "Q/mods"},
       {"Q/config/foo", "Q/mods/a.jar", "Q/mods/a.jar/empty", "Q/mods/a.jar/more", "Q/mods/a.jar/more/deeper"}},
      {"a run killed once it had moved a player's folder whole where the release needs a file",
       [&] {
         EXPECT_TRUE(install(serve({{"config/b.toml", "b1"}})));
         put("mods/a.jar/inner.jar", "player's mod");
         put("mods/a.jar/more/deeper/b.jar", "player's mod deeper");
         fs::create_directories(root() / "mods/a.jar/empty");
         const Manifest v2 = serve({{"config/b.toml", "b1"}, {"mods/a.jar", "a1"}, {"mods/z.jar", "z1"}}, 2);
         install_killed_at(v2, "before-rename:2");
         EXPECT_EQ(read_bytes(root() / "mods/a.jar"), "a1");
         EXPECT_FALSE(fs::exists(root() / "mods/z.jar"));
         return v2;
       },
       {"config", "mods", "Q/mods"},
       {"Q/mods/a.jar", "Q/mods/a.jar/empty", "Q/mods/a.jar/more", "Q/mods/a.jar/more/deeper"}},
      // Killed between making a folder of the quarantine and flushing the folder that holds it:
      // the next run finds that folder there, so it flushes the holder on making nothing.
      {"a run killed once it had made its transaction's quarantine folder, before flushing the quarantine",
       [&] {
         EXPECT_TRUE(install(serve({{"mods/a.jar", "a1"}, {"config/b.toml", "b1"}})));
         const Manifest v2 = serve({{"mods/a.jar", "a2"}, {"config/b.toml", "b1"}}, 2);
         install_killed_at(v2, "after-making-folder:2");
         EXPECT_EQ(std::distance(fs::directory_iterator(root() / ".halvenrod/quarantine"), fs::directory_iterator()), 1);
         EXPECT_TRUE(quarantined_folders().empty());
         return v2;
       },
       {"mods", "config", "Q/mods"}},
      {"a run killed once it had made a folder in its transaction's, before flushing that one",
       [&] {
         EXPECT_TRUE(install(serve({{"mods/a.jar", "a1"}, {"config/b.toml", "b1"}})));
         const Manifest v2 = serve({{"mods/a.jar", "a2"}, {"config/b.toml", "b1"}}, 2);
         install_killed_at(v2, "after-making-folder:3");
         EXPECT_EQ(quarantined_folders(), std::vector<std::string>{"mods"});
         EXPECT_TRUE(quarantined().empty());
         return v2;
       },
       {"mods", "config", "Q/mods"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    relock();
    const Manifest next = c.prepare();
    const std::string new_state =
        write_installed(Installed{next.sequence, fixtures::manifest_hash(signer_, next), managed_file_paths(next.files)});
    const fs::path state = root() / ".halvenrod/state.json";

    struct Flush {
      dev_t dev;
      ino_t ino;
      bool after_state;
    };
    std::mutex mutex;
    std::vector<Flush> flushes;
    platform::set_folder_flush_observer([&](platform::NativeHandle fd) {
      struct stat st{};
      EXPECT_EQ(fstat(fd, &st), 0);
      const bool after_state = fs::exists(state) && read_bytes(state) == new_state;
      std::lock_guard lock(mutex);
      flushes.push_back({st.st_dev, st.st_ino, after_state});
    });
    auto summary = install(next);
    platform::set_folder_flush_observer({});
    ASSERT_TRUE(summary) << summary.error().message;

    std::vector<fs::path> transactions;
    for (const auto& e : fs::directory_iterator(root() / ".halvenrod/quarantine")) transactions.push_back(e.path());
    ASSERT_EQ(transactions.size(), 1U);
    // How often `folder` was flushed before the state named the release, and after.
    const auto flushes_of = [&](const fs::path& folder) {
      struct stat st{};
      EXPECT_EQ(stat(folder.c_str(), &st), 0) << folder;
      std::pair<int, int> counted{0, 0};
      for (const Flush& f : flushes) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) ++(f.after_state ? counted.second : counted.first);
      }
      return counted;
    };
    const auto folder_of = [&](const std::string& name) {
      return name.starts_with("Q/") ? transactions[0] / name.substr(2) : root() / name;
    };
    for (const std::string& name : c.folders) EXPECT_EQ(flushes_of(folder_of(name)), std::make_pair(1, 0)) << name;
    for (const std::string& name : c.unflushed) EXPECT_EQ(flushes_of(folder_of(name)), std::make_pair(0, 0)) << name;
    // Every folder on the way to the quarantine's files, whoever made it, before the state too
    // (the journal's write flushes .halvenrod as well, and the state's after it).
    for (const fs::path& folder : {root(), root() / ".halvenrod", root() / ".halvenrod/quarantine", transactions[0]}) {
      EXPECT_GE(flushes_of(folder).first, 1) << folder;
    }
  }
}
#endif

}  // namespace
}  // namespace halvenrod::core
