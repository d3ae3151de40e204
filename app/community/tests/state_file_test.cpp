// The community's state file below the community: the order of its saves, and what it makes of
// files that are not a whole state of its form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fixtures/fresh_folder.hpp"
#include "state_file.hpp"

namespace halvenrod::community {
namespace {

namespace fx = core::fixtures;

// Two saves meet: the one of change 1 made its text before change 2 was made, and was held
// until change 2's save had finished. Let go, it writes nothing, and the file keeps the newer
// state; the next change is written as usual.
TEST(StateFileTest, ASaveHeldWhileANewerOneFinishesLeavesTheNewerState) {
  fx::FreshFolder folder("halv-state-file");
  auto file = StateFile::open(folder.path(), "state.txt");
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE((*file)->read());
  const std::string held = "session of change 1\n";
  ASSERT_TRUE((*file)->write(2, "session of change 2\n"));
  ASSERT_TRUE((*file)->write(1, held));
  EXPECT_EQ(fx::read_bytes(folder.path() / "state.txt"), sealed_state("session of change 2\n"));
  ASSERT_TRUE((*file)->write(3, "session of change 3\n"));
  EXPECT_EQ(fx::read_bytes(folder.path() / "state.txt"), sealed_state("session of change 3\n"));
}

TEST(StateFileTest, AFileNotOfThisFormIsRefusedForWhatItIs) {
  fx::FreshFolder folder("halv-state-file");
  const std::string shown = (folder.path() / "state.txt").string();
  const struct {
    const char* name;
    std::string text;
    bool damaged;
    std::string said;  // after the file's path
  } cases[] = {
      {"a form of a newer community", "halvenrod-community-state 3\nsession x\nend 00\n", false,
       " is of form 3, which this community does not read: a newer one wrote it"},
      {"cut within its first line", "halvenrod-community-state ", true,
       " is damaged (it stops within its first line: cut short)"},
      {"its first line alone", "halvenrod-community-state 2\n", true,
       " is damaged (it stops before its end record: cut short)"},
      {"cut within its end record", sealed_state("a record\n").substr(0, 40), true,
       " is damaged (it stops before its end record: cut short)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::write_bytes(folder.path() / "state.txt", c.text);
    auto file = StateFile::open(folder.path(), "state.txt");
    ASSERT_TRUE(file) << file.error();
    // A read that succeeds is reported, and the next row still runs.
    auto read = (*file)->read();
    EXPECT_FALSE(read.has_value());
    if (!read) {
      EXPECT_EQ(read.error().damaged, c.damaged);
      EXPECT_EQ(read.error().message, shown + c.said);
    }
    EXPECT_EQ(fx::read_bytes(folder.path() / "state.txt"), c.text);
  }
}

}  // namespace
}  // namespace halvenrod::community
