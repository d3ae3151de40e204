/*
 * Checks the two halves of the memory gate separately. The decision is run over a table of
 * preferences and figures, including a failed query, and the conclusion is run against a fresh
 * folder to see what it leaves recorded there.
 */
#include "core/launch_memory/launch_memory.hpp"

#include <gtest/gtest.h>

#include "core/fixtures/fresh_folder.hpp"
#include "core/launch_issue/launch_issue.hpp"

namespace halvenrod::core {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

TEST(LaunchMemory, Decisions) {
  const MemoryFigures plenty{.total_phys = 32 * kGiB, .avail_phys = 24 * kGiB, .avail_page_file = 40 * kGiB};
  const MemoryFigures scarce{.total_phys = 8 * kGiB, .avail_phys = 1 * kGiB, .avail_page_file = 2 * kGiB};
  // Stands for a query that could not read the figures; its text must reappear inside the refusal
  // when checks are on.
  const CoreResult<MemoryFigures> failed = std::unexpected(CoreError::io(std::string("Input/output error")));
  struct Case {
    PreferencesValue prefs;
    CoreResult<MemoryFigures> figures;
    CoreResult<std::uint32_t> expected;
  };
  const Case cases[] = {
      {{6144, false, false}, plenty, 6144},
      {{6144, false, false}, scarce, std::unexpected(CoreError::invalid(kLowMemoryMessage))},
      {{6144, false, true}, scarce, 6144},
      // a failed query passes with checks off: the manual size, or the recommendation from zeros
      {{6144, false, true}, failed, 6144},
      {{6144, true, true}, failed, 7168},
      {{6144, false, false}, failed, std::unexpected(CoreError::invalid("Ошибка файлов установки: Input/output error"))},
      // the ignore flag does not lift the range rule
      {{3000, false, true}, plenty, std::unexpected(CoreError::invalid(kBadMemoryLimitMessage))},
  };
  for (const auto& c : cases) {
    const auto got = decide_launch_memory(c.prefs, c.figures);
    // Stops the test on a mismatch, because the branches below read the value or error of both
    // sides on the strength of got alone.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.prefs.ram_mb;
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      // Compared as the text a player reads, since a failed query is refused with a sentence built
      // around the system's text.
      EXPECT_EQ(user_message(got.error()), user_message(c.expected.error()));
    }
  }
}

TEST(LaunchMemory, RefusalReplacesTheRecordedIssue) {
  fixtures::FreshFolder instance("halv-launch-memory");
  ASSERT_TRUE(instance.created());
  // Starts from a different issue, so the test can tell a grant, which must leave it alone, from a
  // refusal, which must overwrite it.
  record_launch_issue(instance.path(), LaunchIssueCode::GameExited);
  EXPECT_EQ(*conclude_launch_memory(4096, instance.path()), 4096u);
  EXPECT_EQ(read_launch_issue(instance.path())->code, LaunchIssueCode::GameExited);

  const auto refused =
      conclude_launch_memory(std::unexpected(CoreError::invalid(kLowMemoryMessage)), instance.path());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_invalid(kLowMemoryMessage));
  EXPECT_EQ(read_launch_issue(instance.path())->code, LaunchIssueCode::MemoryUnavailable);
}

}  // namespace
}  // namespace halvenrod::core
