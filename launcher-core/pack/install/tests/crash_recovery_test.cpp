// An install killed with SIGKILL at each step of its transaction, then run again.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/named_https_server.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/install/install_pack.hpp"
#include "platform/process.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::read_bytes;
using fixtures::write_bytes;

class CrashRecoveryTest : public fixtures::NamedServerTest {
 protected:
  CrashRecoveryTest() : NamedServerTest(std::string(fixtures::kPackHost)) {}

  // Runs the driver; `crash_at` empty runs it to its end.
  platform::ExitStatus run_driver(const fs::path& work, const fs::path& instance, const Manifest& m,
                                  const std::string& crash_at) {
    write_bytes(work / "manifest.json", write_manifest(m));
    platform::Command command;
    command.program = HALV_PACK_INSTALL_DRIVER;
    command.args = {instance.string(), (work / "config.json").string(), (work / "manifest.json").string(),
                    fixtures::manifest_hash(signer_, m)};
    command.environment = platform::Environment::current();
    if (crash_at.empty()) {
      command.environment->remove("HALV_TEST_CRASH_AT");
    } else {
      command.environment->set("HALV_TEST_CRASH_AT", crash_at);
    }
    auto out = platform::run_and_capture(command, std::chrono::seconds(60));
    EXPECT_TRUE(out) << out.error().message;
    if (!out) return {};
    EXPECT_FALSE(out->timed_out);
    if (crash_at.empty()) { EXPECT_TRUE(out->status.success()) << out->std_err; }
    return out->status;
  }

  // Every file under the quarantine (across transactions) as "relative path=content", sorted.
  static std::vector<std::string> quarantine_of(const fs::path& instance) {
    std::vector<std::string> out;
    const fs::path q = instance / ".halvenrod/quarantine";
    if (!fs::exists(q)) return out;
    for (const auto& tx : fs::directory_iterator(q)) {
      for (const auto& e : fs::recursive_directory_iterator(tx.path())) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), tx.path()).string() + "=" + read_bytes(e.path()));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fixtures::TestSigner signer_;
};

TEST_F(CrashRecoveryTest, EveryStepCanBeKilledAndFinishedByTheNextRun) {
  const std::string big(600000, 'z');
  const Manifest v1 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a1"},
                                                      {"mods/b.jar", "b1"},
                                                      {"mods/old.jar", "old"},
                                                      {"config/pack.toml", "p1"},
                                                      {"config/seed.txt", "seed", FilePolicy::Seed}});
  const Manifest v2 = fixtures::serve_pack(*server_, {{"mods/a.jar", "a2"},
                                                      {"mods/b.jar", "b1"},
                                                      {"mods/c.jar", big},
                                                      {"config/pack.toml", "p2"},
                                                      {"config/seed.txt", "seed", FilePolicy::Seed}},
                                           2, "r2");
  const std::vector<std::string> points = {"download-block:2", "after-receipt", "before-rename:2",
                                           "after-removal:1", "after-journal", "after-state"};
  for (const std::string& point : points) {
    SCOPED_TRACE(point);
    fixtures::FreshFolder work;
    ASSERT_TRUE(work.created());
    write_bytes(work.path() / "config.json", R"({"catalogUrl":"https://files.halvenrod.test/catalog.json",)"
                                             R"("authBaseUrl":"https://id.halvenrod.test/","publicKey":")" +
                                                 signer_.public_key() +
                                                 R"(","downloadOrigins":["https://files.halvenrod.test/"],)"
                                                 R"("development":false})");
    const fs::path instance = work.path() / "instances/main";
    run_driver(work.path(), instance, v1, "");
    // The player's own things, beside the pack.
    write_bytes(instance / "mods/a.jar", "a1 changed by the player");
    write_bytes(instance / "mods/extra.jar", "player's mod");
    write_bytes(instance / "config/seed.txt", "player's settings");
    write_bytes(instance / "saves/w/level.dat", "world");

    const platform::ExitStatus killed = run_driver(work.path(), instance, v2, point);
    EXPECT_EQ(killed.signal, SIGKILL) << "the process was not stopped at " << point;
    run_driver(work.path(), instance, v2, "");

    for (const PackFile& f : v2.files) {
      if (f.policy == FilePolicy::Managed) {
        EXPECT_EQ(crypto::sha256_hex(read_bytes(instance / f.path)), f.sha256) << f.path;
      }
    }
    EXPECT_EQ(read_bytes(instance / "config/seed.txt"), "player's settings");
    EXPECT_EQ(read_bytes(instance / "saves/w/level.dat"), "world");
    EXPECT_EQ(quarantine_of(instance), (std::vector<std::string>{"config/pack.toml=p1",
                                                                 "mods/a.jar=a1 changed by the player",
                                                                 "mods/extra.jar=player's mod",
                                                                 "mods/old.jar=old"}));
    EXPECT_FALSE(fs::exists(instance / ".halvenrod/journal.json"));
    EXPECT_TRUE(fs::is_empty(instance / ".halvenrod/pending"));
    EXPECT_EQ(read_bytes(instance / ".halvenrod/state.json"),
              write_installed(Installed{2, fixtures::manifest_hash(signer_, v2),
                                        {"mods/a.jar", "mods/b.jar", "mods/c.jar", "config/pack.toml"}}));
    // The pack is now unchanged: a run that would stop once its journal is written ends normally.
    const platform::ExitStatus quiet = run_driver(work.path(), instance, v2, "after-journal");
    EXPECT_TRUE(quiet.success()) << quiet.signal << " " << quiet.code.value_or(-1);
  }
}

}  // namespace
}  // namespace halvenrod::core
