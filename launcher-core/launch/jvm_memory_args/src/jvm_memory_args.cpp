/*
 * Strips the launcher-owned options from a JVM argument list and appends one fixed block in their
 * place. The same predicate drives the erasing, so each option in the block must also be matched
 * by it; one that is not would gain another copy on each run.
 */
#include "core/jvm_memory_args/jvm_memory_args.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace halvenrod::core {

namespace {

// No crash log files: the launcher reads the process log instead.
#ifdef _WIN32
constexpr std::string_view kErrorFileOption = "-XX:ErrorFile=NUL";
#else
constexpr std::string_view kErrorFileOption = "-XX:ErrorFile=/dev/null";
#endif

// Matches both signed forms of a boolean flag. The 5 extra characters are "-XX:" and the sign, and
// the length test runs first so that arg[4] exists.
bool is_either(std::string_view arg, std::string_view flag) {
  return arg.size() == flag.size() + 5 && arg.starts_with("-XX:") && (arg[4] == '+' || arg[4] == '-') &&
         arg.substr(5) == flag;
}

}  // namespace

bool is_kept_jvm_option(std::string_view a) {
  if (a.size() < 4) return true;
  const bool owned =
      a.starts_with("-Xmx") || a.starts_with("-Xms") ||
      ((a.starts_with("-XX:+Use") || a.starts_with("-XX:-Use")) && a.ends_with("GC")) ||
      a.starts_with("-XX:G1") || a.starts_with("-XX:+G1") || a.starts_with("-XX:-G1") || is_either(a, "ZGenerational") ||
      a.starts_with("-XX:MaxGCPauseMillis=") || a.starts_with("-XX:ErrorFile=") || a.starts_with("-XX:HeapDumpPath=") ||
      is_either(a, "HeapDumpOnOutOfMemoryError") || is_either(a, "CreateCoredumpOnCrash") ||
      is_either(a, "DumpReplayDataOnError");
  return !owned;
}

CoreResult<void> apply_jvm_memory_args(std::vector<std::string>& jvm_args, std::uint32_t heap_mb) {
  // 3000 lies in range but is refused, since 3000 % 512 is 440.
  if (heap_mb < 2048 || heap_mb > 16384 || heap_mb % 512 != 0) {
    return std::unexpected(CoreError::invalid(kBadHeapSizeMessage));
  }
  std::erase_if(jvm_args, [](const std::string& a) { return !is_kept_jvm_option(a); });
  jvm_args.insert(jvm_args.end(), {"-Xms2048M", fmt::format("-Xmx{}M", heap_mb), "-XX:+UseG1GC",
                                   "-XX:MaxGCPauseMillis=20", "-XX:-CreateCoredumpOnCrash",
                                   "-XX:-HeapDumpOnOutOfMemoryError", "-XX:-DumpReplayDataOnError",
                                   std::string(kErrorFileOption)});
  return {};
}

}  // namespace halvenrod::core
