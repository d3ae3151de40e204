/*
 * Runs the option filter and the rewrite against lists written out by hand. The size test checks
 * acceptance and that a refusal changes nothing, the replacement test checks the full resulting
 * order after two runs, and the table probes the edges of single option names.
 */
#include "core/jvm_memory_args/jvm_memory_args.hpp"

#include <gtest/gtest.h>
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

using Args = std::vector<std::string>;

// Spelled out here instead of being taken from the code under test, so a changed value or order in
// the appended block fails the comparison.
Args owned_set(std::string_view xmx) {
  return {"-Xms2048M", std::string(xmx), "-XX:+UseG1GC", "-XX:MaxGCPauseMillis=20", "-XX:-CreateCoredumpOnCrash",
          "-XX:-HeapDumpOnOutOfMemoryError", "-XX:-DumpReplayDataOnError", "-XX:ErrorFile=/dev/null"};
}

TEST(JvmMemoryArgs, HeapSizes) {
  struct Case {
    std::uint32_t heap;
    bool accepted;
  };
  // 2047 misses the lower bound by one, 3000 is in range but no multiple of 512, and 16896 is a
  // multiple (33 * 512) that only the upper bound refuses.
  for (const auto c : {Case{0, false}, Case{2047, false}, Case{2048, true}, Case{2560, true}, Case{3000, false},
                       Case{16384, true}, Case{16896, false}}) {
    Args args{"-Xmx1G", "-Dkeep=1"};
    const auto r = apply_jvm_memory_args(args, c.heap);
    EXPECT_EQ(r.has_value(), c.accepted) << c.heap;
    if (!c.accepted) {
      EXPECT_TRUE(failure_of(r).is_invalid(kBadHeapSizeMessage));
      EXPECT_EQ(args, (Args{"-Xmx1G", "-Dkeep=1"}));
    }
  }
}

TEST(JvmMemoryArgs, ReplacesOwnedOptionsAndIsRepeatable) {
  Args args{"-Xmx2G", "-Xss2M", "-XX:+UseZGC", "-XX:+ZGenerational", "-XX:G1NewSizePercent=20",
            "-XX:+UnlockExperimentalVMOptions", "-XX:HeapDumpPath=dumps", "-XX:ErrorFile=", "-XX:MaxGCPauseMillis=",
            "-XX:+HeapDumpOnOutOfMemoryError", "-XX:+CreateCoredumpOnCrash", "-XX:+UseCompressedOops",
            "-XX:+UseStringDeduplication", "-cp", "a.jar"};
  // Two sizes in a row: the second run must remove the whole block of the first, so 4096 leaves no
  // trace.
  ASSERT_TRUE(apply_jvm_memory_args(args, 4096));
  ASSERT_TRUE(apply_jvm_memory_args(args, 8192));
  Args expected{"-Xss2M", "-XX:+UnlockExperimentalVMOptions", "-XX:+UseCompressedOops",
                "-XX:+UseStringDeduplication", "-cp", "a.jar"};
  for (auto& a : owned_set("-Xmx8192M")) expected.push_back(a);
  EXPECT_EQ(args, expected);
}

TEST(JvmMemoryArgs, OwnedOptionTable) {
  struct Case {
    std::string_view arg;
    bool kept;
  };
  // Near misses stay: no sign before ZGenerational, a trailing "s", or lower case.
  const Case cases[] = {
      {"-Xm", true},  {"-Xmx", false}, {"-XX:-UseParallelGC", false}, {"-XX:+UseShenandoahGC", false},
      {"-XX:+UseSerialGC", false}, {"-XX:+UseLargePages", true}, {"-XX:+G1UseAdaptiveIHOP", false},
      {"-XX:-G1X", false}, {"-XX:ZGenerational", true}, {"-XX:+DumpReplayDataOnError", false},
      {"-XX:+HeapDumpOnOutOfMemoryErrors", true}, {"-xmx2G", true}, {"-XX:+usegc", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_kept_jvm_option(c.arg), c.kept) << c.arg;
}

}  // namespace
}  // namespace halvenrod::core
