/*
 * Checks how a loader version is turned into coordinates, a game version and a set of checks, and
 * how the newest version for a game is picked from Maven metadata. These tests are tables over
 * pure functions, with many rows placed on both sides of a version limit. The last test follows an
 * install on disk: it takes a resolved loader, adds the expected library files one at a time, and
 * watches the reported reason change until nothing is missing.
 */
#include <gtest/gtest.h>

#include "../../base/tests/install_fixture.hpp"
#include "tessellark/forge/loader.hpp"

namespace tessellark {
namespace {

TEST(LoaderResolve, NeoForgeVersions) {
  struct Case {
    const char* version;
    const char* gav;
    const char* game;
    int layout;
  };
  // 21.1.252 belongs to game 1.21.1: "1." is put before the first two numbers. A zero second
  // number is dropped, so 21.0.167 gives 1.21, and from 26 on there is no "1.", so 26.1.0 gives
  // 26.1. Layout 2 starts at 21.10, which is why 21.9.999 still has layout 1. 47.1.82 uses the
  // older "forge" artifact of game 1.20.1, but 47.1.83 does not and keeps its own text as the game
  // version.
  const Case cases[] = {
      {"21.1.252", "net.neoforged:neoforge:21.1.252", "1.21.1", 1},
      {"21.0.167", "net.neoforged:neoforge:21.0.167", "1.21", 1},
      {"20.4.237", "net.neoforged:neoforge:20.4.237", "1.20.4", 1},
      {"21.10.37-beta", "net.neoforged:neoforge:21.10.37-beta", "1.21.10", 2},
      {"21.9.999", "net.neoforged:neoforge:21.9.999", "1.21.9", 1},
      {"47.1.82", "net.neoforged:forge:47.1.82", "1.20.1", 1},
      {"1.20.1-47.1.100", "net.neoforged:forge:1.20.1-47.1.100", "1.20.1", 1},
      {"47.1.83", "net.neoforged:neoforge:47.1.83", "47.1.83", 2},
      {"26.1.0", "net.neoforged:neoforge:26.1.0", "26.1", 2},
  };
  for (const Case& c : cases) {
    auto r = resolve_loader(LoaderKind::NeoForge, c.version);
    ASSERT_TRUE(r) << c.version;
    EXPECT_EQ(r->gav.text(), c.gav) << c.version;
    EXPECT_EQ(r->game_version, c.game) << c.version;
    EXPECT_EQ(r->check_layout, c.layout) << c.version;
    EXPECT_EQ(r->name, "neoforge");
    EXPECT_EQ(r->repository, "https://maven.neoforged.net/releases");
    EXPECT_TRUE(r->check_outputs);
    EXPECT_FALSE(r->legacy_profile);
  }
  // No numbers, an empty part, and a single part. The error carries the text as it was given.
  for (const char* bad : {"abc", "21..1", "21"}) {
    auto r = resolve_loader(LoaderKind::NeoForge, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(LoaderError::Kind::LoaderVersionNotFound));
    EXPECT_EQ(r.error().text, bad);
  }
}

TEST(LoaderResolve, ForgeVersions) {
  struct Case {
    const char* version;
    const char* game;
    bool legacy;
    bool outputs;
    int layout;
  };
  // Rows come in pairs around a limit. Builds 2847 and 2851 differ in the profile form, 25.0.8 and
  // 25.0.9 in whether the layout is checked at all (-1 means no check), 28.1.15 and 28.1.16 in
  // output checks, and 32.0.19 and 32.0.20 in the layout number. An underscore in the game version
  // becomes a dash. A loader part that is not a number still resolves, with these checks off.
  const Case cases[] = {
      {"1.12.2-14.23.5.2847", "1.12.2", true, false, -1},  {"1.12.2-14.23.5.2851", "1.12.2", false, false, -1},
      {"1.13.2-25.0.8", "1.13.2", false, false, -1},       {"1.13.2-25.0.9", "1.13.2", false, false, 0},
      {"1.16.1-32.0.19", "1.16.1", false, true, 0},        {"1.16.1-32.0.20", "1.16.1", false, true, 1},
      {"1.14.4-28.1.15", "1.14.4", false, false, 0},       {"1.14.4-28.1.16", "1.14.4", false, true, 0},
      {"1.7.10_pre4-10.12.2.1147", "1.7.10-pre4", true, false, -1},
      {"1.7.10-10.13.4.1614-1.7.10", "1.7.10", true, false, -1}, {"1.20.1-abc", "1.20.1", false, false, -1},
  };
  for (const Case& c : cases) {
    auto r = resolve_loader(LoaderKind::Forge, c.version);
    ASSERT_TRUE(r) << c.version;
    EXPECT_EQ(r->game_version, c.game) << c.version;
    EXPECT_EQ(r->legacy_profile, c.legacy) << c.version;
    EXPECT_EQ(r->check_outputs, c.outputs) << c.version;
    EXPECT_EQ(r->check_layout, c.layout) << c.version;
  }
  // Without a dash there is no loader part, so the version cannot be resolved.
  EXPECT_FALSE(resolve_loader(LoaderKind::Forge, "1.20.1"));
}

TEST(LoaderResolve, SplitVersionParts) {
  using P = std::array<std::uint16_t, 3>;
  EXPECT_EQ(split_version_parts("21.1.252", false), (P{21, 1, 252}));
  // A missing third part counts as zero, and parts after the third are ignored.
  EXPECT_EQ(split_version_parts("21.1", false), (P{21, 1, 0}));
  EXPECT_EQ(split_version_parts("21.1.252.7", false), (P{21, 1, 252}));
  // The flag lets a suffix after a dash be dropped; with false the same text fails, as the list
  // below shows.
  EXPECT_EQ(split_version_parts("21.1.252-beta", true), (P{21, 1, 252}));
  EXPECT_EQ(split_version_parts("+21.1", false), (P{21, 1, 0}));
  // 70000 does not fit in 16 bits. A plus sign is accepted before digits but not alone, and a
  // minus sign is refused.
  for (const char* none : {"21.1.252-beta", "21", "70000.1", "+.1", "-1.1", "21.x"})
    EXPECT_FALSE(split_version_parts(none, false)) << none;
}

// Builds a metadata document that lists the versions in argument order, which matters where two of
// them rank equally. The texts are inserted without XML escaping.
std::string metadata_of(std::initializer_list<const char*> versions) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata><versioning><versions>";
  for (const char* v : versions) out += std::string("<version>") + v + "</version>";
  return out + "</versions></versioning></metadata>";
}

TEST(LoaderResolve, MatchTheNewestVersion) {
  LoaderMetadata forge{metadata_of({"1.20.1-47.1.0", "1.20.1-47.10.0", "1.20.1-47.2.0", "1.20.10-48.0.0"}), {},
                       LoaderKind::Forge};
  // Parts are compared as numbers, so 47.10.0 beats 47.2.0. 1.20.10-48.0.0 does not count although
  // its text begins with "1.20.1".
  EXPECT_EQ(match_loader_versions(forge, "1.20.1", true), "1.20.1-47.10.0");

  LoaderMetadata neo{metadata_of({"21.1.1-beta", "21.1.252", "21.1.300-beta", "21.1.0", "21.0.5"}),
                     metadata_of({"1.20.1-47.1.82"}), LoaderKind::NeoForge};
  // With true the betas are left out; with false 21.1.300-beta wins because 300 is more than 252.
  EXPECT_EQ(match_loader_versions(neo, "1.21.1", true), "21.1.252");
  EXPECT_EQ(match_loader_versions(neo, "1.21.1", false), "21.1.300-beta");
  EXPECT_EQ(match_loader_versions(neo, "1.20.1", true), "1.20.1-47.1.82");
  // A game version without a third number looks for a zero in the second place, so 1.21 finds
  // 21.0.5 and not a 21.1 build.
  EXPECT_EQ(match_loader_versions(neo, "1.21", true), "21.0.5");
  // Pre-releases, release candidates and snapshots find nothing, even when the release they lead
  // to has builds in the list.
  for (const char* none : {"1.21.1-pre1", "1.21.2-rc1", "1.21 Pre-Release 1", "26.1-snapshot-1", "24w14a"})
    EXPECT_FALSE(match_loader_versions(neo, none, false)) << none;

  // Only 21.1.0 has the all-zero key: never chosen.
  LoaderMetadata zero{metadata_of({"21.1.0"}), {}, LoaderKind::NeoForge};
  EXPECT_FALSE(match_loader_versions(zero, "1.21.1", false));
  // Equal keys: the first in document order wins; a byte-order mark and a cut-off end change nothing.
  LoaderMetadata equal{"\xEF\xBB\xBF" + metadata_of({"21.1.5-beta", "21.1.5"}).substr(0, 120), {}, LoaderKind::NeoForge};
  // The suffix is not part of the key, so both entries rank as 21.1.5. The cut at 120 bytes falls
  // inside the closing tag of the second version, just after its text.
  EXPECT_EQ(match_loader_versions(equal, "1.21.1", false), "21.1.5-beta");
}

TEST(LoaderResolve, InstalledLayoutChecks) {
  test::TempDir dir;
  const auto libs = dir.path();
  auto resolved = *resolve_loader(LoaderKind::NeoForge, "21.10.37-beta");
  Game game;
  // This version has layout 2, which is checked without any game arguments, so an empty Game is
  // enough. The universal jar is looked for first, so its absence hides that of the patched
  // client.
  EXPECT_EQ(check_installed_layout(resolved, game, libs), LoaderInstallReason::MissingUniversal);
  test::write_file(libs / "net/neoforged/neoforge/21.10.37-beta/neoforge-21.10.37-beta-universal.jar", "u");
  EXPECT_EQ(check_installed_layout(resolved, game, libs), LoaderInstallReason::MissingPatchedClient);
  test::write_file(libs / "net/neoforged/minecraft-client-patched/21.10.37-beta/minecraft-client-patched-21.10.37-beta.jar", "p");
  EXPECT_EQ(check_installed_layout(resolved, game, libs), std::nullopt);

  auto one = *resolve_loader(LoaderKind::NeoForge, "21.1.77");
  test::write_file(libs / "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar", "c");
  test::write_file(libs / "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar", "u");
  // The folder name joins the game version and the value after "--fml.neoFormVersion", giving
  // 1.21.1-20240808.144430. The last argument is a flag with no value after it, so the search must
  // not read past the end of the list.
  game.game_args = {"--fml.mcpVersion", "A", "--fml.neoFormVersion", "20240808.144430", "--fml.mcpVersion"};
  // Both NeoForge jars are present, so the check moves on to the two client jars, first srg and
  // then extra.
  EXPECT_EQ(check_installed_layout(one, game, libs), LoaderInstallReason::MissingClientSrg);
  test::write_file(libs / "net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-srg.jar", "s");
  EXPECT_EQ(check_installed_layout(one, game, libs), LoaderInstallReason::MissingClientExtra);
  test::write_file(libs / "net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-extra.jar", "e");
  EXPECT_EQ(check_installed_layout(one, game, libs), std::nullopt);
}

}  // namespace
}  // namespace tessellark
