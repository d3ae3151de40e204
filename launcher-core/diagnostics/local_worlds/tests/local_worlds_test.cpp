/*
 * Tests the world rules on plain strings first, then the listing and the quick-play check on real
 * folders. The LocalWorlds fixture gives each test a fresh root, in which world() writes a
 * compressed level file and best() returns the listing's answer, failing the test if the listing
 * reports an error. Tests that expect an error call the functions directly. Several tests change
 * the files between calls and rely on each call reading the disk again.
 */
#include "core/local_worlds/local_worlds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/digest/sha256.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/paths/install_folder.hpp"
#include "nbt_builder.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::FreshFolder;
using fixtures::write_bytes;
using testing::gzip;
using testing::level_dat;

TEST(WorldNames, FolderNameRules) {
  struct Case {
    std::string_view name;
    bool allowed;
  };
  // Near misses stand beside the refused names: "AUX1" and "COM0" are allowed, "CON" and "LPT9"
  // are not, and a dot is fine inside a name but not at its end. The name with a 0 byte is given
  // an explicit length of 3, as a plain literal would end at that byte.
  const Case cases[] = {
      {"New World", true},        {"Мир с пробелом", true}, {"COM0", true},   {"AUX1", true},
      {"world.backup", true},     {"-world", false},        {"world.", false}, {"world ", false},
      {"a|b", false},             {"a:b", false},           {"a\\b", false},  {"a/b", false},
      {"CON", false},             {"con", false},           {"Con.backup", false}, {"LPT9", false},
      {"nul.txt", false},         {"com1", false},          {"", false},      {".", false},
      {"..", false},              {"tab\there", false},     {"c1\xC2\x85", false}, {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_world_folder_name(c.name), c.allowed) << c.name;
  }
  // The limit is inclusive: 1020 bytes pass and 1021 do not.
  EXPECT_TRUE(is_world_folder_name(std::string(1020, 'w')));
  EXPECT_FALSE(is_world_folder_name(std::string(1021, 'w')));
}

TEST(WorldNames, CleaningDropsMarksCutsAndTrims) {
  EXPECT_EQ(clean_world_name("  Plain  "), "Plain");
  // U+202E, U+200F and the bell character vanish, while the blank between the words stays.
  EXPECT_EQ(clean_world_name("\xE2\x80\xAE" "evil\xE2\x80\x8F name\x07"), "evil name");
  EXPECT_EQ(clean_world_name(std::string(150, 'a') + " "), std::string(100, 'a'));
  // The first 100 characters are 99 letters and one blank; trimming then removes the blank, and
  // the "b" was never reached.
  EXPECT_EQ(clean_world_name(std::string(99, 'a') + "  b"), std::string(99, 'a'));
  // The tab is dropped as a control character and U+3000 is trimmed as white space. The result is
  // an empty string, not nullopt, since the bytes were valid.
  EXPECT_EQ(clean_world_name("\t \xE3\x80\x80"), "");
  // Modified UTF-8: an encoded U+0000 (dropped) and U+1F600 as two surrogate halves.
  EXPECT_EQ(clean_world_name("a\xC0\x80" "b\xED\xA0\xBD\xED\xB8\x80"), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(clean_world_name("\xED\xA0\xBD"), std::nullopt) << "an unpaired surrogate";
  EXPECT_EQ(clean_world_name("\xFF"), std::nullopt);
}

// Only the root folder exists at the start. The instance and its "saves" appear when a test
// creates them, which lets the first test look at missing folders.
class LocalWorlds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.created()); }
  fs::path instance() const { return root_.path() / "instances" / "alpha"; }
  fs::path saves() const { return instance() / "saves"; }
  void world(std::string_view folder, std::string_view level_name, std::int64_t last_played) {
    write_bytes(saves() / folder / "level.dat", gzip(level_dat(level_name, last_played)));
  }
  std::optional<LocalWorld> best() {
    auto found = list_worlds(instance(), "1.21.1");
    // The message is evaluated only when the check fails, so error() is not called on a successful
    // result.
    EXPECT_TRUE(found.has_value()) << found.error().message;
    return found ? *found : std::nullopt;
  }
  FreshFolder root_;
};

TEST_F(LocalWorlds, NewestWorldWinsAndTiesGoToTheGreaterFolderName) {
  EXPECT_EQ(best(), std::nullopt) << "no instance folder";
  // Listing must not create the folder it looks for.
  EXPECT_FALSE(fs::exists(instance()));
  fs::create_directories(instance());
  EXPECT_EQ(best(), std::nullopt) << "no saves";

  world("old", "Old", 100);
  world("new", "Новый мир", 200);
  auto newest = best();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->folder, "new");
  EXPECT_EQ(newest->name, "Новый мир");
  EXPECT_EQ(newest->last_played, 200u);
  EXPECT_EQ(newest->key, sha256_hex(std::string("new") + '\0' + fixtures::read_bytes(saves() / "new/level.dat")));
  EXPECT_EQ(local_world_json(*newest),
            R"({"key":")" + newest->key + R"(","name":"Новый мир","lastPlayed":200})");

  world("tie", "Tie", 200);
  // "new", "tie" and "tie2" now share the time 200, so the folder name alone decides, and the
  // empty level name tests the fallback as well.
  world("tie2", "", 200);
  newest = best();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->folder, "tie2") << "a name beats its own prefix";
  EXPECT_EQ(newest->name, "tie2") << "a blank level name falls back to the folder";

  // Another game version gives a successful empty answer, although the worlds are still there.
  EXPECT_EQ(list_worlds(instance(), "1.21.2").value(), std::nullopt);
}

TEST_F(LocalWorlds, UnreadableEntriesAreNotWorlds) {
  // The valid world has the oldest time, 10, while the level documents of the bad entries carry
  // 99. One of those accepted by mistake would win and fail the test.
  world("good", "Good", 10);
  world("-dash", "Dash", 99);
  world("CON", "Reserved", 99);
  write_bytes(saves() / "truncated/level.dat", gzip(level_dat("T", 99)).substr(0, 20));
  write_bytes(saves() / "trailing/level.dat", gzip(level_dat("T", 99)) + "x");
  write_bytes(saves() / "two-members/level.dat", gzip(level_dat("T", 99)) + gzip(level_dat("T", 99)));
  write_bytes(saves() / "wrong-version/level.dat", gzip(level_dat("T", 99, 3954)));
  // Five MiB of zeros pack into a small file, but inflating them passes the 4 MiB cap.
  write_bytes(saves() / "bomb/level.dat", gzip(std::string(5u << 20, '\0')));
  write_bytes(saves() / "a-file", "not a folder");
  fs::create_directories(saves() / "no-level");
  fs::create_directories(saves() / "linked-level");
  // The link target is a valid level file, so the two entries below can be refused only for being
  // links.
  write_bytes(root_.path() / "outside/level.dat", gzip(level_dat("Outside", 99)));
  fs::create_symlink(root_.path() / "outside/level.dat", saves() / "linked-level/level.dat");
  fs::create_directory_symlink(root_.path() / "outside", saves() / "linked-world");
  auto newest = best();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->folder, "good");
}

TEST_F(LocalWorlds, StoredSizeLimitIsExact) {
  // A stored (uncompressed) deflate keeps the gzip size predictable: pad the document with a
  // byte array until the file is exactly 1 MiB.
  auto file_of = [](std::size_t pad) {
    testing::Nbt extra;
    extra.tag(7, "pad").be(pad, 4).raw(std::string(pad, 'p'));
    return gzip(level_dat("Big", 5, 3955, extra.bytes()), Z_NO_COMPRESSION);
  };
  // Starts a little short to leave room for the other tags and the gzip framing; the loop then
  // corrects the padding by the measured difference.
  std::size_t pad = kMaxStoredLevelDat - 200;
  std::string exact = file_of(pad);
  for (int i = 0; i < 8 && exact.size() != kMaxStoredLevelDat; ++i) {
    // The arithmetic is unsigned, so if the file came out too large, the difference wraps round
    // and the addition shrinks pad.
    pad += kMaxStoredLevelDat - exact.size();
    exact = file_of(pad);
  }
  // The loop gives up after 8 tries, so the exact size must be confirmed before the limit is
  // tested.
  ASSERT_EQ(exact.size(), kMaxStoredLevelDat);
  write_bytes(saves() / "big/level.dat", exact);
  EXPECT_TRUE(best().has_value());
  write_bytes(saves() / "big/level.dat", exact + "x");
  EXPECT_EQ(best(), std::nullopt);
}

TEST_F(LocalWorlds, MoreThan256EntriesGiveNoWorld) {
  world("w", "W", 1);
  // With "w" this makes exactly 256 entries.
  for (int i = 0; i < 255; ++i) fs::create_directories(saves() / ("empty" + std::to_string(i)));
  EXPECT_TRUE(best().has_value()) << "256 entries are examined";
  // A plain file counts too, because the number of entries is checked before their kinds are
  // looked at.
  write_bytes(saves() / "one-file-too-many", "");
  EXPECT_EQ(best(), std::nullopt);
}

TEST_F(LocalWorlds, QuickPlayNeedsTheSameNewestWorld) {
  world("w", "W", 1);
  const auto found = best();
  ASSERT_TRUE(found.has_value());
  auto same = check_quick_play_world(instance(), "1.21.1", found->key);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *found);

  // Keys are matched exactly: the same digest in capital letters is refused, just like a string
  // that is no digest at all.
  std::string upper = found->key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view key : {std::string_view(upper), std::string_view("abc")}) {
    auto refused = check_quick_play_world(instance(), "1.21.1", key);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_invalid(kWorldChangedMessage));
  }

  // Any change of the stored file is a different world state.
  std::string bytes = fixtures::read_bytes(saves() / "w/level.dat");
  bytes[4] ^= 1;  // the gzip header's modification time: still a valid file
  write_bytes(saves() / "w/level.dat", bytes);
  ASSERT_TRUE(best().has_value());
  // The name and time are unchanged, yet the key differs, because it covers the stored bytes and
  // not the values read from them.
  EXPECT_NE(best()->key, found->key);
  EXPECT_TRUE(failure_of(check_quick_play_world(instance(), "1.21.1", found->key)).is_invalid(kWorldChangedMessage));
}

TEST_F(LocalWorlds, InstanceUnderALinkIsRefused) {
  world("w", "W", 1);
  // The link is a parent of the instance, not the instance folder itself, and must still be found.
  // The result is an error, not an empty answer, although the world behind the link is readable.
  fs::create_directory_symlink(root_.path() / "instances", root_.path() / "linked");
  auto listed = list_worlds(root_.path() / "linked" / "alpha", "1.21.1");
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().is_invalid(kLinkAncestorMessage));
}

}  // namespace
}  // namespace halvenrod::core
