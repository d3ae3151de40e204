#include "core/user_settings/user_settings.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/fixtures/fresh_folder.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::FreshFolder;
using fixtures::read_bytes;
using fixtures::write_bytes;

constexpr std::string_view kGood = "version:3955\nlang:ru_ru\nrenderDistance:12\n";
constexpr std::string_view kOther = "version:3955\r\nlang:en_us\r\nrenderDistance:8";

TEST(OptionsText, Validity) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {kGood, true},
      {kOther, true},
      {"lang:x\nrenderDistance:\nversion: +17 \n", true},
      {"version:\t0\u3000\nlang:x\nrenderDistance:", true},
      {"version:3955\nlang:ru_ru\n", false},                      // no renderDistance
      {"version:3955\nlang:\nrenderDistance:12", false},         // lang without a value
      {"version:-1\nlang:x\nrenderDistance:1", false},
      {"version:\nlang:x\nrenderDistance:1", false},
      {"version:+\nlang:x\nrenderDistance:1", false},
      {"version:4294967296\nlang:x\nrenderDistance:1", false},
      {"version:4294967295\nlang:x\nrenderDistance:1", true},
      {"version:12a\nlang:x\nrenderDistance:1", false},
      {" version:1\nlang:x\nrenderDistance:1", false},           // prefixes are not trimmed
      {"version:1\nlang:x\nrenderDistance:1\n\xFF", false},      // not UTF-8
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_options_text(c.text), c.valid) << testing::PrintToString(std::string(c.text));
  }
}

class UserSettings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.created()); }
  fs::path instance() const { return root_.path() / "alpha"; }
  fs::path live() const { return instance() / "options.txt"; }
  fs::path saved() const { return instance() / ".halvenrod/user-settings/options.txt"; }
  fs::path previous() const { return instance() / ".halvenrod/user-settings/options.previous.txt"; }
  bool checkpoint() {
    auto restored = checkpoint_user_settings(instance());
    EXPECT_TRUE(restored.has_value()) << restored.error().message;
    return restored.value_or(false);
  }
  FreshFolder root_;
};

TEST_F(UserSettings, SavesValidFilesAndRestoresLostOnes) {
  EXPECT_FALSE(checkpoint()) << "nothing at all";
  EXPECT_FALSE(fs::exists(saved()));

  write_bytes(live(), kGood);
  EXPECT_FALSE(checkpoint());
  EXPECT_EQ(read_bytes(saved()), kGood);
  EXPECT_FALSE(fs::exists(previous()));
  const auto saved_time = fs::last_write_time(saved());
  EXPECT_FALSE(checkpoint()) << "identical copies: nothing is written";
  EXPECT_EQ(fs::last_write_time(saved()), saved_time);

  write_bytes(live(), kOther);
  EXPECT_FALSE(checkpoint());
  EXPECT_EQ(read_bytes(saved()), kOther);
  EXPECT_EQ(read_bytes(previous()), kGood);

  // A pack update emptied the file: the saved copy comes back.
  write_bytes(live(), "");
  EXPECT_TRUE(checkpoint());
  EXPECT_EQ(read_bytes(live()), kOther);
  fs::remove(live());
  EXPECT_TRUE(checkpoint());
  EXPECT_EQ(read_bytes(live()), kOther);
  EXPECT_EQ(read_bytes(previous()), kGood);

  // A broken live file is the game's to fix; the saved copy waits.
  write_bytes(live(), "version:3955\n");
  EXPECT_FALSE(checkpoint());
  EXPECT_EQ(read_bytes(live()), "version:3955\n");
  EXPECT_EQ(read_bytes(saved()), kOther);
}

TEST_F(UserSettings, DamagedSavedCopyIsReplacedWithoutTouchingThePreviousOne) {
  write_bytes(previous(), "older");
  write_bytes(saved(), "damaged");
  write_bytes(live(), kGood);
  EXPECT_FALSE(checkpoint());
  EXPECT_EQ(read_bytes(saved()), kGood);
  EXPECT_EQ(read_bytes(previous()), "older");

  fs::remove(live());
  write_bytes(saved(), "damaged");
  EXPECT_FALSE(checkpoint()) << "an invalid saved copy is never restored";
  EXPECT_FALSE(fs::exists(live()));
}

TEST_F(UserSettings, SizeLimitAndOddEntries) {
  std::string exact(kGood);
  exact.resize(kMaxOptionsFile, '#');
  write_bytes(live(), exact);
  EXPECT_FALSE(checkpoint());
  EXPECT_EQ(fs::file_size(saved()), kMaxOptionsFile);

  write_bytes(live(), exact + "#");
  auto refused = checkpoint_user_settings(instance());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_invalid(kOptionsSizeMessage));

  fs::remove(live());
  fs::create_directories(live());
  EXPECT_TRUE(failure_of(checkpoint_user_settings(instance())).is_invalid(kOptionsSizeMessage));
  fs::remove(live());
  write_bytes(root_.path() / "elsewhere.txt", kOther);
  fs::create_symlink(root_.path() / "elsewhere.txt", live());
  EXPECT_FALSE(checkpoint_user_settings(instance()).has_value());
  EXPECT_EQ(read_bytes(root_.path() / "elsewhere.txt"), kOther);
}

// Runs `body` where file permissions bind: as root it runs in a child process that has
// given up its privileges, since root may open any file for writing.
int run_unprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(UserSettings, ReadOnlyOptionsFileFailsAfterTheSave) {
  write_bytes(live(), kGood);
  fs::permissions(root_.path(), fs::perms::all);
  fs::create_directories(instance());
  fs::permissions(instance(), fs::perms::all);
  fs::permissions(live(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const int outcome = run_unprivileged([this] {
    auto result = checkpoint_user_settings(instance());
    if (result) return 1;
    return result.error().is_invalid(kOptionsNotWritableMessage) ? 0 : 2;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(read_bytes(saved()), kGood) << "the save comes before the writability check";
}

}  // namespace
}  // namespace halvenrod::core
