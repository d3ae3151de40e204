/*
 * Runs validate_relative_path over one table of paths and checks either the unchanged path or the
 * exact message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths/relative_path.hpp"

namespace halvenrod::core {
namespace {

TEST(ValidateRelativePath, Table) {
  const std::string bad(kBadPackPathMessage);
  const std::string unsafe(kUnsafePackPathMessage);
  struct Case {
    std::string path;
    std::string error;  // empty: passes
  };
  // The cases sit on both sides of each limit: 240 bytes pass and 241 do not, "com0" passes while
  // "com1" is a device name, and "console" only begins like one. Non-ASCII bytes give the bad
  // message, because that test runs before the split; a space, '+', backslash or colon is ASCII
  // and gives the unsafe one.
  const std::vector<Case> cases = {
      {"mods/a.jar", ""},
      {".halvenrod/preferences.json", ""},
      {"config/com0.jar", ""},
      {"config/console.jar", ""},
      {"config/.con", ""},
      {"config/a_b-c.D", ""},
      {std::string(240, 'a'), ""},
      {"", bad},
      {std::string(241, 'a'), bad},
      {"config/\xD0\xB0.txt", bad},
      {"/mods/a.jar", unsafe},
      {"mods/a.jar/", unsafe},
      {"mods//a.jar", unsafe},
      {"./a", unsafe},
      {"config/../a", unsafe},
      {"config/con.txt", unsafe},
      {"Nul", unsafe},
      {"mods/com1.jar", unsafe},
      {"LPT9", unsafe},
      {"config/a b", unsafe},
      {"config/a+b", unsafe},
      {"config\\a", unsafe},
      {"config/file.", unsafe},
      {"config/file ", unsafe},
      {"C:/x", unsafe},
  };
  for (const auto& c : cases) {
    auto r = validate_relative_path(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      // A path that passes must come back byte for byte, with no normalizing.
      EXPECT_EQ(*r, c.path);
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_TRUE(r.error().is_invalid(c.error)) << c.path << ": " << r.error().message;
    }
  }
}

}  // namespace
}  // namespace halvenrod::core
