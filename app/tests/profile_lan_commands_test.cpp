// The player-name, skin and LAN-trust commands through the dispatcher against the fake HALV ID
// and a fake home server.

#include <gtest/gtest.h>

#include "commands/bootstrap.hpp"
#include "common/crypto/base64.hpp"
#include "common/json/writer.hpp"
#include "core/credentials/credential_entries.hpp"
#include "dispatched_commands.hpp"

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;

namespace {

// What the launcher looks at in a skin: the signature, then IHDR of 64 by 64.
std::string skin_png() {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x40\0\0\0\x40\x08\x06\0\0\0", 29);
  png.resize(120, '\x01');
  return png;
}

class ProfileAndLanCommands : public HalvIdCommands {
 protected:
  ProfileAndLanCommands() : HalvIdCommands(/*with_home=*/true) {}

  void SetUp() override {
    HalvIdCommands::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(run("login", kSteveLogin));
  }

  std::string bootstrap_lan() {
    auto snapshot = bootstrap_state(*state_, services_);
    EXPECT_TRUE(snapshot) << snapshot.error();
    return json::to_string(*json::parse(*snapshot)->find("lan"));
  }
  std::string access_token() { return (*state_->session.lock())->access_token; }
};

}  // namespace

TEST_F(ProfileAndLanCommands, NameStatusAndChange) {
  EXPECT_EQ(ok("name_change_status"), R"({"allowed":true})");
  halv_->set_name_change_allowed(false);
  EXPECT_EQ(ok("name_change_status"), R"({"allowed":false})");
  halv_->set_name_change_allowed(true);

  EXPECT_EQ(ok("change_player_name", R"({"name":"Steve_2"})"), R"({"id":")" + steve_.id + R"(","name":"Steve_2"})");
  const auto posts = halv_->requests("/launcher/profile/name");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[2].body, R"({"name":"Steve_2"})");
  EXPECT_EQ(posts[2].header("Authorization"), "Bearer " + access_token());
  // The renewed session with the new name is both cached and stored, so the next start uses it.
  EXPECT_EQ((*state_->session.lock())->selected_profile.name, "Steve_2");
  auto stored = core::read_stored_session(services_.store, state_->config.auth_base_url.href());
  ASSERT_TRUE(stored.session);
  EXPECT_EQ(stored.session->selected_profile.name, "Steve_2");
  EXPECT_EQ(stored.session->access_token, access_token());
}

TEST_F(ProfileAndLanCommands, SkinReadUploadReset) {
  constexpr std::string_view kNoSkin = R"({"hasSkin":false,"variant":null,"previewDataUrl":null})";
  EXPECT_EQ(ok("get_skin"), kNoSkin);

  const std::string image = crypto::base64_encode(crypto::as_bytes(skin_png()));
  std::string args;
  json::Writer(args).begin_object().key("image").string(image).key("variant").string("slim").end_object();
  const std::string with_skin = R"({"hasSkin":true,"variant":"slim","previewDataUrl":"data:image/png;base64,)" + image +
                                R"("})";
  EXPECT_EQ(ok("upload_skin", args), with_skin);
  EXPECT_EQ(ok("get_skin"), with_skin);
  const auto sent = halv_->requests("/launcher/skin");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].body, args);  // the page's text, sent as it came
  // The texture is fetched without the account's token.
  const auto textures = halv_->requests(core::fixtures::FakeHalvId::texture_path(steve_.id));
  ASSERT_EQ(textures.size(), 2u);
  EXPECT_FALSE(textures[0].header("Authorization"));

  EXPECT_EQ(ok("reset_skin"), kNoSkin);
  EXPECT_EQ(halv_->requests("/launcher/skin").back().method, "DELETE");
  EXPECT_FALSE(halv_->skin(steve_.id)->has_skin);
}

TEST_F(ProfileAndLanCommands, TrustThenWithdrawThisDevice) {
  write_file(dir_.path() / "instances/home/.halvenrod/installed-manifest.json", "{}");
  const std::string on = ok("set_lan_trust", R"({"enabled":true})");
  const auto devices = home_->devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(on, R"({"serverId":"home","profile":{"id":")" + steve_.id + R"(","name":"Steve"},"expiresAt":)" +
                    std::to_string(devices[0].expires_at) + R"(,"prepared":true})");
  // The page sees the same state when it opens again.
  EXPECT_EQ(bootstrap_lan(), on);

  const std::string off = ok("set_lan_trust", R"({"enabled":false})");
  EXPECT_EQ(off, R"({"serverId":"home","profile":null,"expiresAt":null,"prepared":true})");
  EXPECT_TRUE(home_->devices()[0].revoked);
  EXPECT_EQ(bootstrap_lan(), off);
}

// These commands have no «Повторить запуск» beside their message: with HALV ID out of reach
// each asks the player to try again.
TEST_F(ProfileAndLanCommands, WithHalvIdOutOfReachEachCommandAsksToTryAgain) {
  halv_->go_offline();
  std::string upload;
  json::Writer(upload).begin_object().key("image").string(crypto::base64_encode(crypto::as_bytes(skin_png())))
      .key("variant").string("classic").end_object();
  const std::pair<std::string_view, std::string> calls[] = {
      {"renew_account", "{}"},
      {"name_change_status", "{}"},
      {"change_player_name", R"({"name":"Steve_2"})"},
      {"get_skin", "{}"},
      {"upload_skin", upload},
      {"reset_skin", "{}"},
      {"set_lan_trust", R"({"enabled":true})"},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(error(command, args), "Не удалось проверить вход в HALV ID. Проверь интернет и попробуй ещё раз.")
        << command;
  }
}
