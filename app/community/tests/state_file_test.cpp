// The community's state file below the community: the order of its saves, and what it makes of
// files that are not a whole state of its form.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

#include "core/fixtures/fresh_folder.hpp"
#include "state_file.hpp"

namespace halvenrod::community {
namespace {

namespace fx = core::fixtures;

constexpr std::size_t kLimit = 1 << 20;

// Two saves meet: the one of change 1 made its text before change 2 was made, and was held
// until change 2's save had finished. Let go, it writes nothing, and the file keeps the newer
// state; the next change is written as usual.
TEST(StateFileTest, ASaveHeldWhileANewerOneFinishesLeavesTheNewerState) {
  fx::FreshFolder folder("halv-state-file");
  auto file = StateFile::open(folder.path(), "state.txt", kLimit);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE((*file)->read());
  const std::string held = "session of change 1\n";
  ASSERT_TRUE((*file)->write(2, "session of change 2\n"));
  ASSERT_TRUE((*file)->write(1, held));
  EXPECT_EQ(fx::read_bytes(folder.path() / "state.txt"), sealed_state("session of change 2\n"));
  ASSERT_TRUE((*file)->write(3, "session of change 3\n"));
  EXPECT_EQ(fx::read_bytes(folder.path() / "state.txt"), sealed_state("session of change 3\n"));
}

// The same state with the digits of its end record in upper case: the same digest, not as this
// community writes it.
std::string upper_case_end(std::string text) {
  for (std::size_t at = text.rfind("end ") + 4; at < text.size(); ++at)
    text[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
  return text;
}

TEST(StateFileTest, AFileNotOfThisFormIsRefusedForWhatItIs) {
  fx::FreshFolder folder("halv-state-file");
  const std::string shown = (folder.path() / "state.txt").string();
  const std::string whole = sealed_state("a record\n");
  const struct {
    const char* name;
    std::string text;
    bool damaged;
    std::string said;  // after the file's path
  } cases[] = {
      {"a form of a newer community", "halvenrod-community-state 3\nsession x\nend 00\n", false,
       " is of form 3, which this community does not read: a newer one wrote it"},
      {"a form of a much newer community", "halvenrod-community-state 10\nsession x\nend 00\n", false,
       " is of form 10, which this community does not read: a newer one wrote it"},
      {"a form below this one", std::string(whole).replace(26, 1, "1"), true,
       " is damaged (its first line names form 1, which no community writes)"},
      {"form 0", std::string(whole).replace(26, 1, "0"), true,
       " is damaged (its first line names form 0, which no community writes)"},
      {"this form with a leading zero", std::string(whole).replace(26, 1, "02"), true,
       " is damaged (its first line names form 02, which no community writes)"},
      {"a newer form with a leading zero", std::string(whole).replace(26, 1, "03"), true,
       " is damaged (its first line names form 03, which no community writes)"},
      {"cut within its first line", "halvenrod-community-state ", true,
       " is damaged (it stops within its first line: cut short)"},
      {"its first line alone", "halvenrod-community-state 2\n", true,
       " is damaged (it stops before its end record: cut short)"},
      {"cut within its end record", whole.substr(0, 40), true,
       " is damaged (it stops before its end record: cut short)"},
      {"cut just before the newline of its end record", whole.substr(0, whole.size() - 1), true,
       " is damaged (it stops before its end record: cut short)"},
      {"cut at the line end before its end record", whole.substr(0, whole.rfind("end ")), true,
       " is damaged (it stops before its end record: cut short)"},
      {"an end record in upper-case hex", upper_case_end(whole), true,
       " is damaged (its end record is malformed)"},
      {"a line after its end record", whole + "a record\n", true,
       " is damaged (lines follow its end record)"},
      {"an end record again after its end record", whole + "end 00\n", true,
       " is damaged (lines follow its end record)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::write_bytes(folder.path() / "state.txt", c.text);
    auto file = StateFile::open(folder.path(), "state.txt", kLimit);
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
