/*
 * Checks the pieces of the install layer that work without an install: offline identities, auth
 * placeholders, and the rules that choose proxy ports, LWJGL versions and excluded ids. The
 * functions are called directly on small values, with no handler and no download involved.
 */
#include <gtest/gtest.h>

#include "tessellark/moj/installer.hpp"

namespace tessellark {
namespace {

TEST(MojIdentity, DefaultOfflineUuidIsTheOfflineIdOfPlayer) {
  // Pins the exact hash of "OfflinePlayer:Player". The 3 that opens the third group is the UUID
  // version, so a change of prefix or algorithm shows here.
  EXPECT_EQ(default_offline_uuid().to_string(), "a01e3843-e521-3998-958a-f459800e4d11");
  MojInstaller installer{BaseInstaller{}};
  installer.set_offline_name("Player");
  EXPECT_EQ(installer.uuid, default_offline_uuid());
  EXPECT_EQ(installer.player_name, "Player");
}

TEST(MojIdentity, ChangingTheIdentityDropsTheSessionButKeepsTheClientId) {
  MojInstaller installer{BaseInstaller{}};
  // All four texts are filled first, so that the test can tell the three that are emptied from the
  // client id that stays.
  installer.user_type = "msa";
  installer.access_token = "token";
  installer.xuid = "x";
  installer.client_id = "client";
  auto id = Uuid::parse("8df5a464-38de-11ec-aa66-3fd636ee2ed7");
  ASSERT_TRUE(id);
  installer.set_offline_uuid(*id);
  EXPECT_EQ(installer.player_name, "8df5a464");
  EXPECT_TRUE(installer.user_type.empty() && installer.access_token.empty() && installer.xuid.empty());
  EXPECT_EQ(installer.client_id, "client");

  installer.set_offline_identity(*id, "a_name_longer_than_sixteen");
  // The name has 26 bytes, all ASCII, so the cut falls at exactly 16.
  EXPECT_EQ(installer.player_name, "a_name_longer_th");
  // A cut never splits a character.
  installer.set_offline_identity(*id, "abcdefghijklmno\xD0\xAF");
  // Fifteen letters and a two-byte character make 17 bytes. Byte 16 is the character's second
  // half, so the cut steps back to 15 and drops the character whole.
  EXPECT_EQ(installer.player_name, "abcdefghijklmno");
}

TEST(MojIdentity, HostIdentityIsStablePerHost) {
  const Uuid a = host_offline_uuid("gamer-pc");
  EXPECT_EQ(a, host_offline_uuid("gamer-pc"));
  EXPECT_NE(a, host_offline_uuid("other-pc"));
  EXPECT_EQ(a.version(), 5);
}

TEST(MojPlaceholders, AuthValuesFillTheirPlaceholdersAndLeaveOthers) {
  MojInstaller installer{BaseInstaller{}};
  installer.uuid = *Uuid::parse("8df5a464-38de-11ec-aa66-3fd636ee2ed7");
  // Covers an empty session for a missing token, an unknown name that must stay, and a placeholder
  // inside a longer argument.
  std::vector<std::string> args{"${auth_session}", "${auth_uuid}", "${user_properties}", "${foo}", "-n=${auth_player_name}"};
  installer.player_name = "Steve";
  replace_auth_placeholders(args, installer);
  EXPECT_EQ(args, (std::vector<std::string>{"", "8df5a46438de11ecaa663fd636ee2ed7", "{}", "${foo}", "-n=Steve"}));

  installer.access_token = "tok";
  std::vector<std::string> session{"${auth_session}"};
  replace_auth_placeholders(session, installer);
  EXPECT_EQ(session[0], "token:tok:8df5a46438de11ecaa663fd636ee2ed7");
}

TEST(MojFixes, LegacyProxyPorts) {
  // "1.2" and "a1.0" probe the dot that the prefix rules require, and "1.6.4" lies just past the
  // range of 2 to 5.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"1.0", 11707},    {"1.2", std::nullopt}, {"1.2.5", 11707}, {"13w16b", 11707}, {"a1.0.15", 80},
      {"a1.1.2_01", 11702}, {"a1.2.6", 11705}, {"b1.7.3", 11705}, {"a1.0", 11705},  {"1.6.4", std::nullopt},
  };
  for (const auto& [version, port] : cases) EXPECT_EQ(legacy_proxy_port(version), port) << version;
}

TEST(MojFixes, LwjglVersionsAccepted) {
  // "3.+4" passes because one leading plus is allowed in the minor number.
  for (const char* ok : {"3.3.1", "3.2.3", "3.4", "3.+4"}) EXPECT_TRUE(lwjgl_version_supported(ok)) << ok;
  for (const char* bad : {"3.2.2", "3.2.5", "3.2.3.1", "2.9.4", "3", "3.", "3.x"})
    EXPECT_FALSE(lwjgl_version_supported(bad)) << bad;
}

TEST(MojFixes, FetchExcludeForms) {
  auto re = FetchExclude::pattern("^neoforge-");
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->matches("neoforge-21.1.1"));
  EXPECT_FALSE(re->matches("1.21.1"));
  // An unclosed group does not compile, so no exclusion comes back.
  EXPECT_FALSE(FetchExclude::pattern("(").has_value());
  EXPECT_TRUE(FetchExclude::exact_id("1.21.1").matches("1.21.1"));
  // A prefix or partial comparison would wrongly accept this longer id.
  EXPECT_FALSE(FetchExclude::exact_id("1.21.1").matches("1.21.10"));
  EXPECT_TRUE(FetchExclude::all().matches("x"));
}

}  // namespace
}  // namespace tessellark
