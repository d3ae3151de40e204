// An install killed with SIGKILL at each step of its transaction, then run again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/named_https_server.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/install/install_pack.hpp"
#include "core/install/journal.hpp"
#include "platform/process.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::read_bytes;
using fixtures::write_bytes;

// Runs the install in a child process, because SIGKILL would end the test itself. Each test
// installs an old release, adds files of the player, interrupts the update to a new release, and
// checks the folder after one more undisturbed run.
class CrashRecoveryTest : public fixtures::NamedServerTest {
 protected:
  CrashRecoveryTest() : NamedServerTest(std::string(fixtures::kPackHost)) {}

  // Rewrites manifest.json on each call, so the same work folder can run v1 and then v2. The
  // arguments follow the order the driver expects.
  platform::Command driver_command(const fs::path& work, const fs::path& instance, const Manifest& m) {
    write_bytes(work / "manifest.json", write_manifest(m));
    platform::Command command;
    command.program = HALV_PACK_INSTALL_DRIVER;
    command.args = {instance.string(), (work / "config.json").string(), (work / "manifest.json").string(),
                    fixtures::manifest_hash(signer_, m)};
    command.environment = platform::Environment::current();
    // The child inherits this process's environment; a crash point set there would otherwise stop
    // runs that are meant to finish.
    command.environment->remove("HALV_TEST_CRASH_AT");
    return command;
  }

  // Must run before the first run_driver call: driver_command passes the path of config.json
  // without writing it, and the driver exits with 2 when it cannot parse it.
  void write_config(const fs::path& work) {
    write_bytes(work / "config.json", R"({"catalogUrl":"https://files.halvenrod.test/catalog.json",)"
                                      R"("authBaseUrl":"https://id.halvenrod.test/","publicKey":")" +
                                          signer_.public_key() +
                                          R"(","downloadOrigins":["https://files.halvenrod.test/"],)"
                                          R"("development":false})");
  }

  // Runs the driver; `crash_at` empty runs it to its end.
  platform::ExitStatus run_driver(const fs::path& work, const fs::path& instance, const Manifest& m,
                                  const std::string& crash_at) {
    platform::Command command = driver_command(work, instance, m);
    if (!crash_at.empty()) command.environment->set("HALV_TEST_CRASH_AT", crash_at);
    auto out = platform::run_and_capture(command, std::chrono::seconds(60));
    EXPECT_TRUE(out) << out.error().message;
    // EXPECT_TRUE records a failure but goes on, so this return keeps the empty result from being
    // read below.
    if (!out) return {};
    EXPECT_FALSE(out->timed_out);
    // Success is demanded just for full runs; with a crash point the caller checks for the signal
    // itself.
    if (crash_at.empty()) { EXPECT_TRUE(out->status.success()) << out->std_err; }
    return out->status;
  }

  // Every file under the quarantine (across transactions) as "relative path=content", sorted.
  static std::vector<std::string> quarantine_of(const fs::path& instance) {
    std::vector<std::string> out;
    const fs::path q = instance / ".halvenrod/quarantine";
    if (!fs::exists(q)) return out;
    // The first level holds one folder per transaction. Paths are taken relative to it, so
    // expectations need no transaction name, and a file quarantined in two transactions appears
    // twice in the list.
    for (const auto& tx : fs::directory_iterator(q)) {
      for (const auto& e : fs::recursive_directory_iterator(tx.path())) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), tx.path()).string() + "=" + read_bytes(e.path()));
      }
    }
    // Directory iteration has no fixed order, and the tests compare whole vectors.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The same signer supplies the public key in config.json and the manifest hash given to the
  // driver, so the two belong together.
  fixtures::TestSigner signer_;
};

TEST_F(CrashRecoveryTest, EveryStepCanBeKilledAndFinishedByTheNextRun) {
  const std::string big(kWholeBodyLimit + 100'000, 'z');  // streamed through the part
  const Manifest v1 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"},
                                                      {"mods/b.jar", "b1"},
                                                      {"mods/old.jar", "old"},
                                                      {"config/pack.toml", "p1"},
                                                      {"config/seed.txt", "seed", FilePolicy::Seed}});
  // Against v1 this changes a.jar and pack.toml, keeps b.jar and the seed, drops old.jar and adds
  // c.jar, so one update has to replace, keep, remove and download.
  const Manifest v2 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a2"},
                                                      {"mods/b.jar", "b1"},
                                                      {"mods/c.jar", big},
                                                      {"config/pack.toml", "p2"},
                                                      {"config/seed.txt", "seed", FilePolicy::Seed}},
                                           2, "r2");
  const std::vector<std::string> points = {"download-block:2", "after-receipt", "before-rename:2",
                                           "after-removal:1", "after-journal", "after-moving-aside:1",
                                           "after-state"};
  for (const std::string& point : points) {
    SCOPED_TRACE(point);
    // A new folder for each point, so nothing left by one kill can help or hinder the next.
    fixtures::FreshFolder work;
    ASSERT_TRUE(work.created());
    write_config(work.path());
    const fs::path instance = work.path() / "instances/main";
    run_driver(work.path(), instance, v1, "");
    // The player's own things, beside the pack.
    write_bytes(instance / "mods/a.jar", "a1 changed by the player");
    // No manifest names this file, so the update has to move it aside instead of losing it. The
    // save below lies outside the pack's folders and must not be touched at all.
    write_bytes(instance / "mods/extra.jar", "player's mod");
    write_bytes(instance / "config/seed.txt", "player's settings");
    write_bytes(instance / "saves/w/level.dat", "world");

    const platform::ExitStatus killed = run_driver(work.path(), instance, v2, point);
    // Proves that the point was reached. A misspelled or skipped point would let the update
    // finish, and the checks below would pass without testing any recovery.
    EXPECT_EQ(killed.signal, SIGKILL) << "the process was not stopped at " << point;
    // The same manifest without a crash point; run_driver itself expects this run to succeed.
    run_driver(work.path(), instance, v2, "");

    for (const PackFile& f : v2.files) {
      // The seed file is left out because the player's edit gives it another hash; its content is
      // compared on its own below.
      if (f.policy == FilePolicy::Managed) {
        EXPECT_EQ(crypto::sha256_hex(read_bytes(instance / f.path)), f.sha256) << f.path;
      }
    }
    EXPECT_EQ(read_bytes(instance / "config/seed.txt"), "player's settings");
    EXPECT_EQ(read_bytes(instance / "saves/w/level.dat"), "world");
    // The complete list, each file once. b.jar is missing from it because both releases hold the
    // same bytes, and a.jar appears with the player's content, not the "a1" of v1.
    EXPECT_EQ(quarantine_of(instance), (std::vector<std::string>{"config/pack.toml=p1",
                                                                 "mods/a.jar=a1 changed by the player",
                                                                 "mods/extra.jar=player's mod",
                                                                 "mods/old.jar=old"}));
    EXPECT_FALSE(fs::exists(instance / ".halvenrod/journal.json"));
    EXPECT_TRUE(fs::is_empty(instance / ".halvenrod/pending"));
    // The state names the managed files of v2 in manifest order, without the seed file and without
    // old.jar.
    EXPECT_EQ(read_bytes(instance / ".halvenrod/state.json"),
              write_installed(Installed{2, fixtures::manifest_hash(signer_, v2),
                                        {"mods/a.jar", "mods/b.jar", "mods/c.jar", "config/pack.toml"}}));
    // The pack is now unchanged: a run that would stop once its journal is written ends normally.
    const platform::ExitStatus quiet = run_driver(work.path(), instance, v2, "after-journal");
    EXPECT_TRUE(quiet.success()) << quiet.signal << " " << quiet.code.value_or(-1);
  }
}

// Files where the release needs folders, an old release's and a player's, killed just before
// and just after each is moved out of the way: the next run ends with the release in place and
// each of them in quarantine once.
TEST_F(CrashRecoveryTest, AFileMovedOutOfAFoldersWayCanBeKilledAroundTheMove) {
  const Manifest v1 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"}, {"config/foo", "old foo"}});
  // "config/foo" was a file in v1 and is now a folder, while "config/sub" will be a file of the
  // player where v2 needs two levels of folders.
  const Manifest v2 = fixtures::serve_pack(
      *server_, {{"mods/a.jar", "a1"}, {"config/foo/x.toml", "x"}, {"config/sub/deep/y.toml", "y"}}, 2, "r2");
  for (const std::string point :
       {"before-clearing-way:1", "after-clearing-way:1", "before-clearing-way:2", "after-clearing-way:2"}) {
    SCOPED_TRACE(point);
    fixtures::FreshFolder work;
    ASSERT_TRUE(work.created());
    write_config(work.path());
    const fs::path instance = work.path() / "instances/main";
    run_driver(work.path(), instance, v1, "");
    // Written after v1 is installed, so neither release knows this file.
    write_bytes(instance / "config/sub", "player's");

    const platform::ExitStatus killed = run_driver(work.path(), instance, v2, point);
    EXPECT_EQ(killed.signal, SIGKILL) << "the process was not stopped at " << point;
    run_driver(work.path(), instance, v2, "");

    for (const PackFile& f : v2.files) EXPECT_EQ(crypto::sha256_hex(read_bytes(instance / f.path)), f.sha256) << f.path;
    // A run killed after a move must not leave the next one to move the file again or forget it;
    // either would change this list.
    EXPECT_EQ(quarantine_of(instance), (std::vector<std::string>{"config/foo=old foo", "config/sub=player's"}));
    EXPECT_FALSE(fs::exists(instance / ".halvenrod/journal.json"));
    // The pending folder may be absent here, and fs::is_empty would throw on a missing path, so
    // existence is tested first.
    EXPECT_TRUE(!fs::exists(instance / ".halvenrod/pending") || fs::is_empty(instance / ".halvenrod/pending"));
    EXPECT_EQ(read_bytes(instance / ".halvenrod/state.json"),
              write_installed(Installed{2, fixtures::manifest_hash(signer_, v2), managed_file_paths(v2.files)}));
  }
}

// Bytes that do not repeat, so a block written at the wrong offset cannot pass for a right one.
std::string noise(std::size_t size, std::uint32_t seed) {
  // The output of std::mt19937 for a given seed is fixed by the standard, so the same seed gives
  // the same bytes on every machine.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Every regular file below `root` (quarantine and cache left out): relative path to sha256.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".halvenrod/quarantine" || rel == ".halvenrod/cache") {
      // Without this the iterator would still descend into the folder after `continue`, and its
      // files would be listed.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = crypto::sha256_hex(read_bytes(it->path()));
  }
  return out;
}

// Reads the child's standard output up to its first line (or its end).
std::string first_line(platform::Pipe& out) {
  std::string line;
  std::byte c{};
  while (true) {
    // One byte at a time, so nothing after the newline is taken out of the pipe.
    auto n = out.read(std::span<std::byte>(&c, 1));
    // An error or the end of the stream returns what has arrived so far. A driver that dies early
    // thus yields an empty line, and the caller's comparison with "locked" fails.
    if (!n || *n == 0 || c == std::byte{'\n'}) return line;
    line.push_back(static_cast<char>(c));
  }
}

// Complements the named crash points with kills at moments the code was not prepared for. Every
// round starts from the same prepared folder and must end in exactly the same files and
// quarantine.
TEST_F(CrashRecoveryTest, KilledAtRandomMomentsTheNextRunFinishesExactly) {
  // Different seeds make lib.jar differ between the releases, so the old one has to be replaced
  // and quarantined.
  const std::string lib1 = noise(300'000, 1);
  const std::string lib2 = noise(400'000, 2);
  const std::string big = noise(kWholeBodyLimit + 1'000'000, 3);  // many blocks written to the download's part
  const std::vector<fixtures::PackSpec> old_files = {{"mods/a.jar", "a1"},
                                                     {"mods/b.jar", "b1"},
                                                     {"mods/old.jar", "old"},
                                                     {"mods/lib.jar", lib1},
                                                     {"config/pack.toml", "p1"},
                                                     {"config/seed.txt", "seed", FilePolicy::Seed}};
  // twin.jar and twin.dat have equal content and so one cache path between them; a recovery has to
  // place both from it.
  const std::vector<fixtures::PackSpec> new_files = {{"mods/a.jar", "a2"},
                                                     {"mods/b.jar", "b1"},
                                                     {"mods/lib.jar", lib2},
                                                     {"mods/c.jar", big},
                                                     {"mods/twin.jar", "twin"},
                                                     {"config/twin.dat", "twin"},
                                                     {"config/pack.toml", "p2"},
                                                     {"config/seed.txt", "seed", FilePolicy::Seed}};
  const Manifest v1 = fixtures::serve_pack(*server_, old_files);
  const Manifest v2 = fixtures::serve_pack(*server_, new_files, 2, "r2");

  fixtures::FreshFolder work;
  ASSERT_TRUE(work.created());
  write_config(work.path());
  // The installed old release with the player's own things beside it, copied afresh for each kill.
  const fs::path before = work.path() / "before";
  run_driver(work.path(), before, v1, "");
  write_bytes(before / "mods/a.jar", "a1 changed by the player");
  write_bytes(before / "mods/extra.jar", "player's mod");
  write_bytes(before / "config/seed.txt", "player's settings");
  write_bytes(before / "saves/w/level.dat", "world");
  // What an earlier run killed while writing its journal or state leaves behind...
  write_bytes(before / ".halvenrod/journal.0f8e3c52-6f3b-4b7e-9d1c-2a4b6c8d0e1f.tmp", R"({"transac)");
  // These remains are copied into each round's instance. expected_files does not list them and the
  // cache must end up empty, so the next run has to clear all three away.
  write_bytes(before / ".halvenrod/state.5d2c1b0a-9e8f-4a7b-8c6d-5e4f3a2b1c0d.tmp", "");
  // ... and while writing a small file's cached copy.
  write_bytes(before / (".halvenrod/cache/" + crypto::sha256_hex("a2") + ".7c1e2d3f-4a5b-4c6d-8e7f-901a2b3c4d5e.tmp"), "a");

  // The exact set of files after recovery: the player's own, the empty lock file, the state, and
  // below them each managed file of v2.
  std::map<std::string, std::string> expected_files = {
      {"config/seed.txt", crypto::sha256_hex("player's settings")},
      {"saves/w/level.dat", crypto::sha256_hex("world")},
      {".halvenrod/instance.lock", crypto::sha256_hex("")},
      {".halvenrod/state.json",
       crypto::sha256_hex(write_installed(Installed{2, fixtures::manifest_hash(signer_, v2), managed_file_paths(v2.files)}))}};
  for (const fixtures::PackSpec& f : new_files) {
    // Seed files are skipped, since the player's version of seed.txt is already expected above.
    if (f.policy == FilePolicy::Managed) expected_files[f.path] = crypto::sha256_hex(f.content);
  }
  // Written in sorted order to match quarantine_of; the old lib.jar stands as its digest, as
  // quarantine_short prints it.
  const std::vector<std::string> expected_quarantine = {
      "config/pack.toml=p1", "mods/a.jar=a1 changed by the player", "mods/extra.jar=player's mod",
      "mods/lib.jar=" + crypto::sha256_hex(lib1), "mods/old.jar=old"};
  // The quarantine with large contents named by their digest, so a failure stays readable.
  const auto quarantine_short = [](const fs::path& instance) {
    std::vector<std::string> out = quarantine_of(instance);
    for (std::string& entry : out) {
      const std::size_t eq = entry.find('=');
      // The difference counts the "=" as well, so content of 100 bytes or more is replaced. "a1
      // changed by the player" stays readable, while the 300,000 bytes of lib.jar become a digest.
      if (entry.size() - eq > 100) entry = entry.substr(0, eq + 1) + crypto::sha256_hex(entry.substr(eq + 1));
    }
    return out;
  };

  const auto copy_before = [&](const fs::path& to) {
    // fs::copy does not create missing parent folders. `to` itself must not exist yet, so that it
    // becomes the copy instead of receiving "before" inside it.
    fs::create_directories(to.parent_path());
    fs::copy(before, to, fs::copy_options::recursive);
  };
  // Starts the update and waits for its "locked" line; the moment it was read.
  const auto start_update = [&](const fs::path& instance, std::optional<platform::Child>& child,
                                std::optional<platform::Pipe>& out) {
    // driver_command removes any crash point, so this process runs to its end unless the test
    // kills it.
    platform::Command command = driver_command(work.path(), instance, v2);
    command.std_err = platform::Stdio::Null;
    auto spawned = platform::spawn(command);
    EXPECT_TRUE(spawned) << spawned.error().message;
    // ASSERT_* cannot be used in a lambda that returns a value. On failure `child` stays empty,
    // and the caller's ASSERT_TRUE(child) ends the test.
    if (!spawned) return std::chrono::steady_clock::now();
    child.emplace(std::move(*spawned));
    // The caller holds the pipe, so its read end outlives this lambda while the driver still has
    // its summary to print.
    out = child->take_stdout();
    EXPECT_EQ(first_line(*out), "locked");
    return std::chrono::steady_clock::now();
  };

  // The real duration of the update, from its start to its end, on this machine now.
  std::chrono::microseconds duration{};
  {
    std::optional<platform::Child> child;
    std::optional<platform::Pipe> out;
    // Measured on a copy of the same folder, so it does the same work as the rounds that are
    // killed.
    copy_before(work.path() / "measured/main");
    const auto started = start_update(work.path() / "measured/main", child, out);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    ASSERT_TRUE(status->success());
    // Counted from the "locked" line, the same origin the kill moments use, so process start-up
    // takes no part in either.
    duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  }

  // The seed is printed so that a failing run can be repeated through HALV_CRASH_SEED. The moments
  // are drawn over the newly measured duration, so a repeat can still hit slightly different ones.
  std::uint64_t seed = std::random_device{}();
  if (const char* forced = std::getenv("HALV_CRASH_SEED")) seed = std::strtoull(forced, nullptr, 10);
  std::cout << "random kills: seed " << seed << " (HALV_CRASH_SEED), update takes " << duration.count() << " us\n";
  std::mt19937_64 gen(seed);
  // With 250,000 us the range is 0 to 249,999. The max keeps the upper bound from falling to -1
  // for a duration of 0, which the distribution does not allow.
  std::uniform_int_distribution<std::int64_t> moment_of(0, std::max<std::int64_t>(duration.count() - 1, 0));
  // Reported but not asserted: a round may finish before its moment comes, and how many do depends
  // on the machine's speed.
  int landed = 0;
  constexpr int kKills = 15;
  for (int k = 0; k < kKills; ++k) {
    const std::chrono::microseconds moment(moment_of(gen));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(k) + " at " +
                 std::to_string(moment.count()) + " us after the start");
    const fs::path instance = work.path() / ("kill" + std::to_string(k)) / "main";
    copy_before(instance);
    {
      std::optional<platform::Child> child;
      std::optional<platform::Pipe> out;
      const auto started = start_update(instance, child, out);
      ASSERT_TRUE(child);
      // An absolute time, so the work between reading "locked" and this line does not delay the
      // kill.
      std::this_thread::sleep_until(started + moment);  // the moment drawn, not a wait for a condition
      ASSERT_TRUE(child->kill());
      // Waits until the process is gone, so the next run on this instance does not overlap with
      // it.
      auto status = child->wait();
      ASSERT_TRUE(status);
      // Either killed, or it finished before the moment came.
      ASSERT_TRUE(status->signal == SIGKILL || status->success()) << status->signal;
      if (status->signal == SIGKILL) ++landed;
    }
    // Also right when the update had already finished: the run then finds the release in place and
    // must change nothing.
    run_driver(work.path(), instance, v2, "");

    // Comparing whole maps catches missing, damaged and surplus files alike.
    EXPECT_EQ(files_below(instance), expected_files);
    EXPECT_EQ(quarantine_short(instance), expected_quarantine);
    const fs::path cache = instance / ".halvenrod/cache";
    // files_below leaves the cache out, so it is checked here on its own.
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache)) << "a cached copy was left behind";
    // EXPECT_* failures do not end the loop; stopping at the first bad round keeps its seed and
    // moment from being buried under later ones.
    if (HasFailure()) break;
  }
  std::cout << "random kills: " << landed << " of " << kKills << " stopped a running update\n";
}

}  // namespace
}  // namespace halvenrod::core
