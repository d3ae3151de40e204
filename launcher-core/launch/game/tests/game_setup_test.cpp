#include "core/game/game_setup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/fixtures/fresh_folder.hpp"
#include "platform/testing/scratch.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;

using platform::testing::ScopedEnv;

Manifest pack_manifest(std::string loader_version = "21.1.252") {
  Manifest m;
  m.loader_version = std::move(loader_version);
  return m;
}

class GameSetupTest : public ::testing::Test {
 protected:
  fixtures::FreshFolder folder{"game-setup"};
  fs::path xdg_data = folder.path() / "xdg-data";
  ScopedEnv data_home{"XDG_DATA_HOME", xdg_data.string()};
};

TEST_F(GameSetupTest, PlainAsciiDataDirectoryKeepsEverythingUnderRuntime) {
  const fs::path data = folder.path() / "data";
  auto installer = game_installer_setup(pack_manifest(), data, data / "instances" / "main");
  ASSERT_TRUE(installer) << installer.error().message;
  const auto& base = installer->moj.base;
  EXPECT_EQ(base.versions_dir, data / "runtime" / "versions");
  EXPECT_EQ(base.assets_dir, data / "runtime" / "assets");
  EXPECT_EQ(base.libraries_dir, data / "runtime" / "libraries");
  EXPECT_EQ(base.jvm_dir, data / "runtime" / "jvm");
  EXPECT_EQ(base.bin_dir, data / "runtime" / "bin");
  EXPECT_EQ(base.mc_dir, data / "instances" / "main");
  EXPECT_EQ(base.launcher_name, "HALVENROD");
  EXPECT_EQ(base.launcher_version, "0.4.19");
  EXPECT_EQ(base.jvm_policy.kind, tessellark::JvmPolicy::Kind::GameMaker);
  EXPECT_TRUE(base.strict_assets_check && base.strict_libraries_check && base.strict_jvm_check);
  EXPECT_TRUE(base.version.empty());
  EXPECT_EQ(installer->version.kind, tessellark::LoaderVersion::Kind::Name);
  EXPECT_EQ(installer->version.text, "21.1.252");
  EXPECT_EQ(installer->kind, tessellark::LoaderKind::NeoForge);
  EXPECT_FALSE(installer->moj.disable_multiplayer || installer->moj.disable_chat);

  auto root = runtime_root(data);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, data / "runtime");
  EXPECT_FALSE(fs::exists(xdg_data));
}

TEST_F(GameSetupTest, NonAsciiDataDirectoryMovesJavaNativesAndComponentsToTheDataFolder) {
  const fs::path data = folder.path() / "Игры" / "данные";
  const fs::path other = folder.path() / "Игры" / "другие";
  fs::create_directories(data);
  fs::create_directories(other);

  auto installer = game_installer_setup(pack_manifest(), data, data / "instances" / "main");
  ASSERT_TRUE(installer) << installer.error().message;
  const auto& base = installer->moj.base;
  const fs::path java = base.jvm_dir.parent_path();
  EXPECT_EQ(java.parent_path(), xdg_data / "HALVENROD" / "java");
  EXPECT_EQ(java.filename().string().size(), 64u);
  EXPECT_TRUE(fs::is_directory(java));
  EXPECT_EQ(base.jvm_dir, java / "jvm");
  EXPECT_EQ(base.bin_dir, java / "natives");
  EXPECT_EQ(base.versions_dir, data / "runtime" / "versions");
  EXPECT_EQ(base.libraries_dir, data / "runtime" / "libraries");
  EXPECT_EQ(base.assets_dir, data / "runtime" / "assets");

  auto root = runtime_root(data);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, java / "components");
  // One data directory, one folder; another gets its own, also when reached through a link.
  EXPECT_EQ(*java_root(data), java);
  auto second = java_root(other);
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**second, java);
  fs::create_symlink(data, folder.path() / "ссылка");
  EXPECT_EQ(*java_root(folder.path() / "ссылка"), java);
}

TEST_F(GameSetupTest, NonAsciiDataDirectoryNeedsAnAsciiDataFolder) {
  const fs::path data = folder.path() / "данные";
  fs::create_directories(data);
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative/data"),
                                           std::optional<std::string>((folder.path() / "ёжик").string())}) {
    SCOPED_TRACE(value.value_or("<unset>"));
    ScopedEnv env("XDG_DATA_HOME", value);
    // Without a usable XDG_DATA_HOME the home folder's ".local/share" is used: not ASCII either.
    ScopedEnv home("HOME", (folder.path() / "дом").string());
    auto installer = game_installer_setup(pack_manifest(), data, data / "instances" / "main");
    ASSERT_FALSE(installer);
    EXPECT_TRUE(installer.error().is_invalid(kJavaPathMessage)) << installer.error().message;
  }
  // A path that does not exist cannot be resolved.
  auto missing = java_root(folder.path() / "нет");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::Io);
}

TEST_F(GameSetupTest, LocalPlayerIdentity) {
  struct Case {
    const char* id;
    const char* name;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {"0F8D0B6C-2B7D-4E3A-9E5E-1A2B3C4D5E6F", "Steve_01", ""},
      {"{0f8d0b6c-2b7d-4e3a-9e5e-1a2b3c4d5e6f}", "abc", ""},
      {"urn:uuid:0f8d0b6c-2b7d-4e3a-9e5e-1a2b3c4d5e6f", "A234567890123456", ""},
      {"00000000-0000-0000-0000-000000000000", "Steve", kBadLocalUuidMessage},
      {"not-a-uuid", "Steve", kBadLocalUuidMessage},
      {"0f8d0b6c2b7d4e3a9e5e1a2b3c4d5e6f", "ab", kBadLocalNameMessage},
      {"0f8d0b6c2b7d4e3a9e5e1a2b3c4d5e6f", "A2345678901234567", kBadLocalNameMessage},
      {"0f8d0b6c2b7d4e3a9e5e1a2b3c4d5e6f", "Стив", kBadLocalNameMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + std::string(" ") + c.name);
    auto installer = game_installer_setup(pack_manifest(), folder.path() / "data", folder.path() / "i");
    ASSERT_TRUE(installer);
    installer->moj.access_token = "previous";
    const auto before = installer->moj.player_name;
    auto applied = apply_local_player_identity(*installer, Profile{c.id, c.name});
    if (c.error.empty()) {
      ASSERT_TRUE(applied) << applied.error().message;
      EXPECT_EQ(installer->moj.uuid.to_simple_string(), "0f8d0b6c2b7d4e3a9e5e1a2b3c4d5e6f");
      EXPECT_EQ(installer->moj.player_name, c.name);
      EXPECT_TRUE(installer->moj.access_token.empty());
      EXPECT_FALSE(installer->moj.quick_play);
      EXPECT_TRUE(installer->moj.disable_multiplayer && installer->moj.disable_chat);
    } else {
      ASSERT_FALSE(applied);
      EXPECT_TRUE(applied.error().is_invalid(c.error)) << applied.error().message;
      EXPECT_EQ(installer->moj.player_name, before);
      EXPECT_EQ(installer->moj.access_token, "previous");
      EXPECT_FALSE(installer->moj.disable_multiplayer);
    }
  }
}

TEST_F(GameSetupTest, SessionIdentityIsValidatedFirst) {
  auto installer = game_installer_setup(pack_manifest(), folder.path() / "data", folder.path() / "i");
  ASSERT_TRUE(installer);
  Session session{"", "client", Profile{"0f8d0b6c2b7d4e3a9e5e1a2b3c4d5e6f", "Steve"}};
  auto refused = apply_session_identity(*installer, session);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_invalid(kBadProfileMessage));
  session.access_token = "token";
  ASSERT_TRUE(apply_session_identity(*installer, session));
  EXPECT_EQ(installer->moj.player_name, "Steve");
}

}  // namespace
}  // namespace halvenrod::core
