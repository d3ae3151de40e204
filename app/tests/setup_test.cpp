/*
 * Tests how the launcher chooses its data folder, prepares its state under an installation lock,
 * recognises an update helper by its path and reads the updater trust record. The Setup tests
 * build a small tree in a temporary folder and pass its paths in through DataFolderInputs.
 * choose_data_folder is checked on its own first; prepare_app_state then gets the same inputs and
 * also deals with the lock and the stored preferences. The last two tests work on plain strings
 * and need no folder.
 */
#include "state/setup.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "app_test_support_config.hpp"
#include "core/digest/sha256.hpp"
#include "updater/update_modes.hpp"

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;
namespace fs = std::filesystem;

namespace {

class Setup : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so the inputs must not outlive the test. The executable
  // they name is never created; only its path is used.
  DataFolderInputs inputs(std::optional<std::string> verify = std::nullopt) {
    return DataFolderInputs{
        .executable_path = [this]() -> platform::Result<fs::path> { return root_.path() / "Launcher/halvenrod"; },
        .local_data_dir = [this]() -> platform::Result<fs::path> { return root_.path() / "local"; },
        .verify_dir = std::move(verify)};
  }
  TempDir root_;
};

}  // namespace

TEST_F(Setup, DataFolderRules) {
  const fs::path root = root_.path();
  auto portable = choose_data_folder(test_config(true), inputs());
  ASSERT_TRUE(portable);
  EXPECT_EQ(portable->path, root / "Launcher/data/stable");
  EXPECT_FALSE(portable->verification);

  auto installed = choose_data_folder(test_config(false), inputs());
  EXPECT_EQ(installed->path, root / "local/ru.halvenrod.launcher/stable");

  auto development = choose_data_folder(test_config(true, true), inputs());
  // The folder name is the first 12 hex digits of a SHA-256 over the characters of this text, so a
  // different text would lead to a different development folder.
  const std::string digest = core::sha256_bytes_hex("nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=").substr(0, 12);
  EXPECT_EQ(development->path, root / "Launcher/data/development" / digest);

  fs::create_directories(root / ".verification/run1");
  fs::create_directories(root / "verification");
  // The link lies outside .verification but points into it. It is accepted because the resolved
  // path decides, and that resolved path is what comes back.
  fs::create_directory_symlink(root / ".verification/run1", root / "via-link");
  auto verify = choose_data_folder(test_config(), inputs((root / "via-link").string()));
  ASSERT_TRUE(verify) << verify.error();
  EXPECT_EQ(verify->path, fs::canonical(root / ".verification/run1"));
  EXPECT_TRUE(verify->verification);
  EXPECT_TRUE(choose_data_folder(test_config(), inputs((root / ".verification").string())));

  // This folder exists, so only the missing dot in its name can be the reason for the refusal.
  auto no_dot = choose_data_folder(test_config(), inputs((root / "verification").string()));
  ASSERT_FALSE(no_dot);
  EXPECT_EQ(no_dot.error(), "Verification directory must already exist under .verification");
  EXPECT_FALSE(choose_data_folder(test_config(), inputs((root / ".verification/missing").string())));
  EXPECT_FALSE(choose_data_folder(test_config(), inputs("")));

  DataFolderInputs rootless = inputs();
  // In std::filesystem the parent of "/" is "/" itself and not an empty path, so this case needs
  // more than a check for an empty parent.
  rootless.executable_path = []() -> platform::Result<fs::path> { return fs::path("/"); };
  auto no_parent = choose_data_folder(test_config(true), rootless);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "Launcher installation directory missing");
}

TEST_F(Setup, StateLockAndPreferences) {
  // Both files must be in place before the first prepare_app_state, which reads them. The stored
  // 8000 is not kept: the result is 10240 with automatic memory on. The flag for memory checks
  // comes from the second file.
  write_file(root_.path() / "Launcher/data/stable/.halvenrod/preferences.json", R"({"ramMb":8000})");
  write_file(root_.path() / "Launcher/data/stable/.halvenrod/memory-policy.json", R"({"ignoreMemoryChecks":true})");
  auto first = prepare_app_state(test_config(), UpdaterTrust{}, inputs());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE((*first)->installation_lock.has_value());
  EXPECT_TRUE(fs::is_regular_file(root_.path() / "Launcher/.launcher-updates/installation.lock"));
  // Takes a copy, so the guard returned by lock() is gone at the end of this statement.
  auto preferences = *(*first)->preferences.lock();
  EXPECT_EQ(preferences.ram_mb, 10240u);
  EXPECT_TRUE(preferences.automatic_memory);
  EXPECT_TRUE(preferences.ignore_memory_checks);

  // A second launcher on the same folder stops at the lock.
  auto second = prepare_app_state(test_config(), UpdaterTrust{}, inputs());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Лаунчер уже открыт. Переключись в его окно");

  // Development and installed configurations take no lock.
  auto development = prepare_app_state(test_config(true, true), UpdaterTrust{}, inputs());
  ASSERT_TRUE(development);
  EXPECT_FALSE((*development)->installation_lock.has_value());

  // The lock belongs to the state, so dropping the state frees it and the same folder can be
  // prepared again.
  first->reset();
  EXPECT_TRUE(prepare_app_state(test_config(), UpdaterTrust{}, inputs()));
}

TEST_F(Setup, LockFileProblemIsNotASecondLauncher) {
  // A directory where the lock file belongs makes locking fail although no one holds the lock. The
  // player must then see a file error, not the sentence about a launcher already open.
  fs::create_directories(root_.path() / "Launcher/.launcher-updates/installation.lock");
  auto state = prepare_app_state(test_config(), UpdaterTrust{}, inputs());
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("Ошибка файлов установки: ")) << state.error();
}

TEST_F(Setup, DataFolderMustNotBeALink) {
  fs::create_directories(root_.path() / "elsewhere");
  fs::create_directories(root_.path() / "Launcher");
  // The link is at "data", the parent of the chosen "stable" folder, so checking the last folder
  // alone would miss it.
  fs::create_directory_symlink(root_.path() / "elsewhere", root_.path() / "Launcher/data");
  auto state = prepare_app_state(test_config(), UpdaterTrust{}, inputs());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Папка установки или её родитель не должны быть ссылкой");
}

// A helper is known by its path alone: .launcher-updates, then a UUID, then helper.exe. The first
// three refusals each change one of these parts, and the last has no folders at all.
TEST(UpdateModes, HelperCopyRule) {
  const std::string id = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
  EXPECT_TRUE(is_update_helper("/games/.launcher-updates/" + id + "/helper.exe"));
  EXPECT_FALSE(is_update_helper("/games/.launcher-updates/" + id + "/halvenrod"));
  EXPECT_FALSE(is_update_helper("/games/.launcher-updates/not-a-uuid/helper.exe"));
  EXPECT_FALSE(is_update_helper("/games/updates/" + id + "/helper.exe"));
  EXPECT_FALSE(is_update_helper("helper.exe"));
}

TEST(UpdaterTrustRecord, StrictReading) {
  auto embedded = read_updater_trust(embedded_updater_trust_text());
  ASSERT_TRUE(embedded) << embedded.error().text();
  // Releases are accepted only from this one document address.
  EXPECT_EQ(embedded->metadata_url.href(), "https://files.halvenrod.ru/launcher/latest.json");
  EXPECT_EQ(embedded->installed_sequence, 20u);
  // In order: a missing key, an unknown key, a number given as a string, an invalid URL, and text
  // after the closing brace.
  const char* bad[] = {
      R"({"metadataUrl":"https://a/","publicKey":"k"})",
      R"({"metadataUrl":"https://a/","publicKey":"k","installedSequence":20,"extra":1})",
      R"({"metadataUrl":"https://a/","publicKey":"k","installedSequence":"20"})",
      R"({"metadataUrl":"not a url","publicKey":"k","installedSequence":20})",
      R"({"metadataUrl":"https://a/","publicKey":"k","installedSequence":20}x)",
  };
  for (const char* text : bad) EXPECT_FALSE(read_updater_trust(text)) << text;
}
