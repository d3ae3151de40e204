// What a launcher reads from the files the community writes: the configuration, CA and
// routes reach every service, the signed catalog and both pack manifests pass the
// launcher's checks, and the release document verifies under the written update trust.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "community/local_community.hpp"
#include "core/catalog/catalog.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/launcher_update/release.hpp"
#include "core/launcher_update/updater_trust.hpp"
#include "core/manifest/manifest.hpp"

namespace halvenrod::community {
namespace {

namespace fx = core::fixtures;

TEST(LocalCommunityTest, ALauncherConfiguredFromTheWrittenFilesTrustsEveryDocument) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "the community's CA is trusted only with the test hooks";
#endif
  auto community = LocalCommunity::start();
  ASSERT_TRUE(community) << community.error();
  fx::FreshFolder folder("halv-community");
  ASSERT_TRUE((*community)->write_launcher_files(folder.path()));
  // Only what the written files say: the fixtures' own routes of this process are replaced.
  for (const auto& [name, value] : (*community)->launcher_environment(folder.path()))
    ::setenv(name.c_str(), value.c_str(), 1);

  auto config = core::read_launcher_config(fx::read_bytes(folder.path() / "launcher-config.json"));
  ASSERT_TRUE(config) << config.error().text();
  fx::FreshFolder data("halv-community-data");
  auto catalog = core::fetch_catalog(*config, data.path());
  ASSERT_TRUE(catalog) << catalog.error().message;
  ASSERT_EQ(catalog->servers.size(), 2u);
  for (const core::Server& server : catalog->servers) {
    SCOPED_TRACE(server.id);
    auto manifest = core::fetch_pack_manifest(*config, server);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->manifest.loader_version, (*community)->neoforge().version);
    EXPECT_FALSE(manifest->manifest.files.empty());
  }
  // A catalog published later (as by the next run) is newer, not a rollback.
  (*community)->publish_catalog();
  EXPECT_TRUE(core::fetch_catalog(*config, data.path()));

  auto trust = core::read_updater_trust(fx::read_bytes(folder.path() / "updater-trust.json"));
  ASSERT_TRUE(trust) << trust.error().text();
  auto client = core::build_http_client();
  ASSERT_TRUE(client);
  auto release_text = core::fetch_capped(*client, trust->metadata_url);
  ASSERT_TRUE(release_text) << release_text.error().message;
  auto release = core::verify_launcher_release(*trust, *release_text, HALV_LAUNCHER_VERSION, std::nullopt);
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->version, HALV_LAUNCHER_VERSION);
}

}  // namespace
}  // namespace halvenrod::community
