/*
 * Runs moj_install against a mirrored 1.21.1 and checks the returned game or error. Each test
 * first calls serve_manifest, which puts the version into the mirror and lists it, then builds a
 * MojInstaller around the fixture's installer and passes a recording handler. The handler's event
 * counts and the mirror's request counts show which steps ran, which the returned value alone
 * can't tell.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../../base/tests/install_fixture.hpp"
#include "tessellark/download/blocking.hpp"
#include "tessellark/moj/installer.hpp"

namespace tessellark {
namespace {

class MojInstallTest : public test::InstallTest {
 protected:
  // The mirrored 1.21.1 listed in a served version manifest, its document not yet on disk.
  std::string serve_manifest() {
    auto metadata = mirror->mirror_version(testing::GameMirror::real_version("1.21.1.json"));
    mirror->mirror_runtime();
    auto listed = mirror->list_version(metadata);
    // ASSERT_TRUE returns without a value, so it can't be used in a function returning a string;
    // after a failure here the test runs on with an empty document.
    EXPECT_TRUE(listed) << listed.error();
    return listed.value_or("");
  }
};

TEST_F(MojInstallTest, LatestReleaseReplacesAStaleDocumentAndFinishesTheArguments) {
  const std::string document = serve_manifest();
  // Valid JSON with the right id, so only its content sets it apart from the listed document.
  test::write_file(installer.versions_dir / "1.21.1" / "1.21.1.json", R"({"id":"1.21.1","stale":true})");
  MojInstaller moj{installer, {}, {}, {}, {}, {}, {}, {}, MojVersion::latest_release()};
  moj.quick_play = QuickPlay{QuickPlay::Kind::Multiplayer, {}, "server", 25565};
  moj.disable_multiplayer = moj.disable_chat = true;
  test::RecordingInstallHandler handler;
  auto game = moj_install(moj, handler);
  ASSERT_TRUE(game) << game.error().message();
  EXPECT_EQ(test::read_file(installer.versions_dir / "1.21.1" / "1.21.1.json"), document);
  const std::vector<std::uint8_t> wanted{event::VersionFileInvalidated::kKind, event::VersionFileFetching::kKind,
                                         event::VersionFileFetched::kKind};
  // Events of other kinds are dropped, but order and repeats still count in the comparison.
  std::vector<std::uint8_t> seen;
  for (auto k : handler.kinds)
    if (k >= 31 && k <= 33) seen.push_back(k);
  EXPECT_EQ(seen, wanted);
  // This document has no quick-play argument: the legacy form is appended, before the switches.
  EXPECT_EQ(handler.count(event::FixedLegacyQuickPlay::kKind), 1u);
  EXPECT_EQ(handler.count(event::QuickPlayNotSupported::kKind), 0u);
  // Must stop the test when it fails: with fewer than six arguments, end() - 6 would point before
  // the start of the list.
  ASSERT_GE(game->game_args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(game->game_args.end() - 6, game->game_args.end()),
            (std::vector<std::string>{"--server", "server", "--port", "25565", "--disableMultiplayer", "--disableChat"}));
  // A fresh installer took the computer's identity.
  EXPECT_FALSE(moj.uuid.is_nil());
  EXPECT_EQ(moj.player_name, moj.uuid.to_string().substr(0, 8));
}

TEST_F(MojInstallTest, OfflineWithoutACachedManifestFailsBeforeInstalling) {
  serve_manifest();
  MojInstaller moj{installer, {}, {}, {}, {}, {}, {}, {}, MojVersion::latest_release()};
  test::RecordingInstallHandler handler;
  // Comes after serve_manifest, so the manifest is there to fetch and offline mode is what makes
  // the download fail.
  OfflineModeScope offline;
  auto game = moj_install(moj, handler);
  ASSERT_FALSE(game);
  ASSERT_TRUE(game.error().base.is(BaseInstallError::Kind::DownloadFailed));
  EXPECT_TRUE(game.error().base.batch.results[0].error().kind.is(EntryErrorKind::Tag::CacheUnavailable));
  EXPECT_EQ(handler.count(event::HierarchyBegin::kKind), 0u);
}

TEST_F(MojInstallTest, ExcludedVersionIsNeverLookedUp) {
  serve_manifest();
  MojInstaller moj{installer, {FetchExclude::all()}, {}, {}, {}, {}, {}, {}, MojVersion::named("1.21.1")};
  test::RecordingInstallHandler handler;
  auto game = moj_install(moj, handler);
  ASSERT_FALSE(game);
  EXPECT_TRUE(game.error().base.is(BaseInstallError::Kind::VersionNotFound));
  // Tells an exclusion apart from a lookup that found nothing, since both could end in
  // VersionNotFound.
  EXPECT_EQ(mirror->requests_for("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"), 0u);
}

}  // namespace
}  // namespace tessellark
