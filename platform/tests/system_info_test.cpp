/*
 * Checks the readers of system figures in two ways. Fixed text goes through the meminfo and
 * os-release parsers, so exact values and exact error messages can be compared on any machine. The
 * live calls for memory, disk, host name, system and clocks have no known answer, so only
 * relations that hold everywhere are tested, such as available memory not exceeding the total. The
 * tests share nothing but the constant meminfo sample and can run in any order.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "temp_dir.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

// Besides the four wanted figures the sample holds lines that must be passed over: SwapCached,
// whose name starts like the swap lines, and HugePages_Total, which has no kB unit.
constexpr std::string_view kMeminfo =
    "MemTotal:       16318888 kB\n"
    "MemFree:         1181056 kB\n"
    "MemAvailable:    9761412 kB\n"
    "Buffers:          495136 kB\n"
    "SwapCached:          512 kB\n"
    "SwapTotal:       2097148 kB\n"
    "SwapFree:        2096380 kB\n"
    "HugePages_Total:       0\n";

TEST(PlatformMeminfo, ParsesTheFourFiguresInBytes) {
  auto m = parse_meminfo(kMeminfo);
  ASSERT_TRUE(m) << m.error().message;
  // The ull suffix makes the product 64-bit: 16318888 * 1024 is 16710541312, more than a 32-bit
  // integer holds.
  EXPECT_EQ(m->total_bytes, 16318888ull * 1024);
  EXPECT_EQ(m->available_bytes, 9761412ull * 1024);
  EXPECT_EQ(m->swap_total_bytes, 2097148ull * 1024);
  EXPECT_EQ(m->swap_free_bytes, 2096380ull * 1024);
}

TEST(PlatformMeminfo, RefusesIncompleteOrUnreadableText) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string no_available = "MemTotal: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n";
  // Each message names the line at fault. Empty text stops at MemTotal, while a text lacking only
  // MemAvailable gets past it. A present line with a word for a number, a unit other than kB, or a
  // value above the 64-bit limit of about 1.8e19 counts as unreadable, not as missing.
  const Case cases[] = {
      {"", "meminfo has no MemTotal line"},
      {no_available, "meminfo has no MemAvailable line"},
      {"MemTotal: lots kB\n", "meminfo has an unreadable MemTotal line"},
      {"MemTotal: 5 MB\n", "meminfo has an unreadable MemTotal line"},
      {"MemTotal: 99999999999999999999 kB\n", "meminfo has an unreadable MemTotal line"},
  };
  for (const auto& c : cases) {
    auto m = parse_meminfo(c.text);
    // Must be an ASSERT: the next line reads error(), which is only valid when the result holds no
    // value.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.message);
  }
}

TEST(PlatformOsRelease, PrettyNameWithShellQuoting) {
  // Covers double quotes, single quotes, no quotes with a trailing carriage return, and backslash
  // escapes inside double quotes. A text without the key gives an empty string, not an error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=Plain\r\n", "Plain"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=x\n", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_os_release_pretty_name(text), want) << text;
}

TEST(PlatformSystemInfo, LiveFiguresAreSensible) {
  auto m = memory_status();
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_GT(m->total_bytes, 0u);
  EXPECT_LE(m->available_bytes, m->total_bytes);
  // Also holds on a machine without swap, where both figures are 0.
  EXPECT_LE(m->swap_free_bytes, m->swap_total_bytes);

  testing::TempDir tmp;
  auto free = free_disk_space(tmp.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(failure_of(free_disk_space("/nonexistent/folder")).kind, ErrorKind::NotFound);

  auto host = host_name();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->empty());

  auto os = os_info();
  ASSERT_TRUE(os);
  EXPECT_EQ(os->kernel_name, "Linux");
  EXPECT_FALSE(os->pretty_name.empty());
  EXPECT_FALSE(os->kernel_release.empty());
  EXPECT_FALSE(os->architecture.empty());
}

TEST(PlatformClock, UnixTimeMatchesTheSystemClockAndMonotonicNeverGoesBack) {
  const auto ours = unix_time_now();
  const auto std_now = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_LT(std::chrono::abs(std_now - ours), std::chrono::seconds(5));
  const auto a = monotonic_now();
  const auto b = monotonic_now();
  // Less-or-equal, because two readings in quick succession may give the same tick.
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace halvenrod::platform
