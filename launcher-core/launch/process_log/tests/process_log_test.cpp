/*
 * Checks how launch secrets are cut out of output, how secrets and heap size are picked from
 * argument lists, and how a game process is started, logged and waited for. The redactor tests
 * feed text in pieces and compare the joined results of feed and finish. The process tests put a
 * shell script in place of java: game() writes the script and describes the launch, run() starts
 * it and waits for the exit, and log() reads back what reached the instance's log file. The
 * script, the instance and its logs live in the fixture's temporary folder, so log rotation shows
 * only between launches made within one test.
 */
#include "core/process_log/process_log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/fixtures/fresh_folder.hpp"
#include "platform/dir.hpp"
#include "platform/file_lock.hpp"

namespace halvenrod::core {
namespace {

using fixtures::FreshFolder;
using fixtures::read_bytes;
using fixtures::write_bytes;
namespace fs = std::filesystem;

TEST(OutputRedactor, SecretSplitAtEveryPositionIsRedactedWhole) {
  const std::string text = "login ok token=SECRETVALUE42 end";
  // Both ends are included, so one piece or the other may be empty. The 13-byte secret starts at
  // offset 15, so splits 16 to 27 cut through it.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    OutputRedactor r({"SECRETVALUE42"});
    std::string out = r.feed(text.substr(0, split));
    out += r.feed(text.substr(split));
    // feed may still be holding the last bytes, as they could begin a secret; without finish the
    // end of the text would be missing.
    out += r.finish();
    EXPECT_EQ(out, "login ok token=[REDACTED] end") << "split at " << split;
  }
}

TEST(OutputRedactor, Cases) {
  struct Case {
    std::vector<std::string> secrets;
    std::vector<std::string> pieces;
    std::string expected;
  };
  // A repeated secret changes nothing. In aXaXa the match at offset 0 uses up three bytes, so the
  // aXa that begins at offset 2 is not seen and Xa stays.
  const Case cases[] = {
      // the first listed secret wins at one position, scanning resumes after it
      {{"abc", "abcdef"}, {"xabcdefx"}, "x[REDACTED]defx"},
      {{"abcdef", "abc"}, {"xabcdefx"}, "x[REDACTED]x"},
      {{"tok", "tok"}, {"tok tok"}, "[REDACTED] [REDACTED]"},
      {{"aXa"}, {"aXaXa"}, "[REDACTED]Xa"},
      {{}, {"plain", " text"}, "plain text"},
  };
  for (const auto& c : cases) {
    OutputRedactor r(c.secrets);
    std::string out;
    for (const auto& p : c.pieces) out += r.feed(p);
    out += r.finish();
    // front() labels the failure, so a case needs at least one piece, even an empty one.
    EXPECT_EQ(out, c.expected) << c.pieces.front();
  }
}

TEST(OutputRedactor, WithoutSecretsNothingIsHeldBack) {
  OutputRedactor r({});
  EXPECT_EQ(r.feed("abc"), "abc");
  // What waits is decided by length, not by a partial match: efgh stays inside although 12345
  // cannot begin there.
  OutputRedactor s({"12345"});
  EXPECT_EQ(s.feed("abcdefgh"), "abcd");  // at most (longest secret - 1) bytes wait
}

TEST(ProcessLog, SessionSecretsAndHeapSize) {
  // The value after each token flag is collected in order. The empty value is dropped, --x is not
  // a token flag, and the last --accessToken has no value after it.
  EXPECT_EQ(collect_session_secrets({"--accessToken", "AT", "--clientToken", "", "--x", "--clientToken", "CT",
                                     "--accessToken"}),
            (std::vector<std::string>{"AT", "CT"}));
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> heap;
  };
  // A leading plus is accepted. In the third case a wrong unit, missing digits, a number beyond 32
  // bits and a negative one are passed over, and the search still reaches 6144.
  const Case cases[] = {
      {{"-Xmx4096M"}, 4096},
      {{"-Xmx+2048M"}, 2048},
      {{"-Xmx2G", "-XmxM", "-Xmx99999999999M", "-Xmx-1M", "-Xmx6144M"}, 6144},
      {{"-Xms2048M"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(heap_size_of(c.args), c.heap) << c.args.front();
}

// A stand-in for java: skips the JVM options and runs the "main class" as a shell script.
class GameStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.created());
    java_ = tmp_.path() / "java";
    // ${1#-} strips a leading dash, so the loop shifts for as long as the argument had one. The
    // first argument without a dash is the script, and the rest become its own. exec keeps the
    // process ID, so the exit code and $$ belong to the process that was started.
    write_bytes(java_, "#!/bin/sh\nwhile [ \"${1#-}\" != \"$1\" ]; do shift; done\nmain=$1; shift\nexec /bin/sh \"$main\" \"$@\"\n");
    ::chmod(java_.c_str(), 0755);
    instance_ = tmp_.path() / "instance";
    fs::create_directories(instance_);
  }

  // Each call writes the same main.sh, so start one game before describing the next.
  tessellark::Game game(std::string_view script, std::vector<std::string> game_args = {},
                        std::vector<std::string> jvm_args = {}) {
    const auto main = tmp_.path() / "main.sh";
    write_bytes(main, script);
    return tessellark::Game{.jvm_file = java_, .mc_dir = instance_, .main_class = main.string(),
                            .jvm_args = std::move(jvm_args), .game_args = std::move(game_args)};
  }

  // Passing true turns the memory check off, so the result does not hang on the machine's free
  // memory. A failure is recorded with EXPECT and a default value returned, because ASSERT works
  // only in functions returning void.
  GameExitWait run(const tessellark::Game& g) {
    auto started = start_game_process(g, true);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (!started) return {};
    auto exit = wait_game_exit(std::move(*started), std::chrono::seconds(30));
    EXPECT_TRUE(exit);
    return exit ? *exit : GameExitWait{};
  }

  std::string log() { return read_bytes(instance_ / "logs/launcher-process.log"); }

  FreshFolder tmp_{"halv-process-log"};
  fs::path java_;
  fs::path instance_;
};

TEST_F(GameStart, RedactsATokenSplitAcrossWritesAndKeepsTheExitCode) {
  // The pause makes the two halves of the token likely to arrive in separate reads. The secret
  // itself is known from the --accessToken argument.
  const auto exit = run(game("printf 'token=SECRET'; sleep 0.05; printf 'TOKEN42;\\n'\nexit 7\n",
                             {"--accessToken", "SECRETTOKEN42", "--version", "1.21.1"}));
  EXPECT_EQ(exit.status.code, 7);
  EXPECT_TRUE(exit.drains_complete);
  EXPECT_EQ(log(), std::string(kProcessLogHeader) + "token=[REDACTED];\n");
}

// Without secrets nothing is held back, so each stream's lines reach the log whole.
TEST_F(GameStart, GameSeesNullInputBothStreamsAndNoJavaOptionVariables) {
  ::setenv("JAVA_TOOL_OPTIONS", "-Xmx1M", 1);
  ::setenv("JDK_JAVA_OPTIONS", "-Xmx1M", 1);
  ::setenv("_JAVA_OPTIONS", "-Xmx1M", 1);
  ::setenv("HALV_PROBE", "kept", 1);
  // read meets end of file at once, so its echo is skipped. grep is the last command and matches
  // HALV_PROBE, which makes the exit code 0.
  const auto exit = run(game(
      "echo \"err $1\" >&2\n"
      "read line && echo \"stdin: $line\"\n"
      "env | grep -E '^(JAVA_TOOL_OPTIONS|JDK_JAVA_OPTIONS|_JAVA_OPTIONS|HALV_PROBE)='\n",
      {"--demo"}));
  ::unsetenv("JAVA_TOOL_OPTIONS");
  ::unsetenv("JDK_JAVA_OPTIONS");
  ::unsetenv("_JAVA_OPTIONS");
  EXPECT_EQ(exit.status.code, 0);
  const auto text = log();
  EXPECT_TRUE(text.starts_with(kProcessLogHeader));
  EXPECT_NE(text.find("err --demo\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("stdin:"), std::string::npos) << "standard input is the null device";
  EXPECT_NE(text.find("HALV_PROBE=kept\n"), std::string::npos) << text;
  // This substring also covers JDK_JAVA_OPTIONS and _JAVA_OPTIONS; JAVA_TOOL_OPTIONS does not
  // contain it and needs its own check.
  EXPECT_EQ(text.find("JAVA_OPTIONS"), std::string::npos) << text;
  EXPECT_EQ(text.find("JAVA_TOOL_OPTIONS"), std::string::npos) << text;
}

TEST_F(GameStart, LogIsCappedOnceAndTheGameIsStillDrained) {
  struct Case {
    std::uint64_t out_bytes;
    std::uint64_t err_bytes;
    bool marker;
  };
  // Both streams share one limit. Exactly the limit leaves no marker, while limit - 1 on one
  // stream and 2 on the other is one byte over.
  const Case cases[] = {{kProcessLogLimit, 0, false}, {kProcessLogLimit - 1, 2, true}, {5'000'000, 3'000'000, true}};
  for (const auto& c : cases) {
    const auto exit = run(game(fmt::format("head -c {} /dev/zero | tr '\\0' a\nhead -c {} /dev/zero | tr '\\0' b >&2\n",
                                           c.out_bytes, c.err_bytes)));
    EXPECT_EQ(exit.status.code, 0);
    // Had reading stopped at the cap, the script would block on a full pipe and not finish.
    EXPECT_TRUE(exit.drains_complete);
    const auto text = log();
    // The header does not count towards the limit.
    const auto body = kProcessLogHeader.size() + kProcessLogLimit;
    if (c.marker) {
      // The exact size proves that the marker is written once, even when both streams run on past
      // the limit.
      ASSERT_EQ(text.size(), body + kProcessLogLimitMarker.size()) << c.out_bytes;
      EXPECT_EQ(text.substr(body), kProcessLogLimitMarker);
    } else {
      EXPECT_EQ(text.size(), body);
      EXPECT_EQ(text.find("[Log limit"), std::string::npos);
    }
  }
}

TEST_F(GameStart, RotatesOneGenerationAndRefusalLeavesLogsAlone) {
  run(game("echo first\n"));
  run(game("echo second\n"));
  run(game("echo third\n"));
  EXPECT_EQ(read_bytes(instance_ / "logs/launcher-process.previous.log"), std::string(kProcessLogHeader) + "second\n");
  EXPECT_EQ(log(), std::string(kProcessLogHeader) + "third\n");

  int queries = 0;
  // Stands in for the system's memory query and reports 4095 MiB available; the counter shows
  // whether the check asked at all.
  const auto low = [&]() -> CoreResult<MemoryFigures> {
    ++queries;
    return MemoryFigures{.total_phys = 8ull << 30, .avail_phys = 4095ull << 20, .avail_page_file = 8ull << 30};
  };
  auto refused = start_game_process(game("echo fourth\n", {}, {"-Xmx8192M"}), false, low);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_invalid(kLowMemoryMessage));
  EXPECT_EQ(queries, 1);
  // The refusal comes before rotation, otherwise "third" would have moved to the previous log.
  EXPECT_EQ(log(), std::string(kProcessLogHeader) + "third\n");

  // No query with the check off or without a heap option.
  for (const bool ignore : {true, false}) {
    auto started = start_game_process(game("true\n", {}, ignore ? std::vector<std::string>{"-Xmx8192M"}
                                                                     : std::vector<std::string>{}),
                                      ignore, low);
    ASSERT_TRUE(started);
    EXPECT_TRUE(wait_game_exit(std::move(*started), std::chrono::seconds(30)));
  }
  EXPECT_EQ(queries, 1);
}

TEST_F(GameStart, InstallationLockDoesNotLeakIntoTheGame) {
  auto lock = platform::FileLock::try_lock(tmp_.path() / "install.lock");
  ASSERT_TRUE(lock);
  // The game polls for this file, so it is still running while the lock is released and taken
  // again. Creating the file lets it end.
  const auto go = tmp_.path() / "go";
  auto started = start_game_process(game(fmt::format("while [ ! -e '{}' ]; do sleep 0.01; done\n", go.string())), true);
  ASSERT_TRUE(started);
  lock->unlock();
  // Were the descriptor inherited, the running game would still hold the lock.
  auto again = platform::FileLock::try_lock(tmp_.path() / "install.lock");
  EXPECT_TRUE(again) << (again ? "" : again.error().message);
  write_bytes(go, "");
  auto exit = wait_game_exit(std::move(*started), std::chrono::seconds(30));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status.code, 0);
}

// Leader of its own session and process group: the launcher's terminal (its Ctrl+C, its
// hang-up) and signals to the launcher's group never reach the game.
TEST_F(GameStart, GameRunsInASessionOfItsOwn) {
  // set -- splits the stat line into words: $5 is the process group and $6 the session. $$ is the
  // script's shell even inside $(...).
  auto started = start_game_process(game("set -- $(cat /proc/$$/stat)\necho \"pgrp=$5 sid=$6\"\n"), true);
  ASSERT_TRUE(started);
  // Read the ID now, as started is moved into the wait below.
  const int pid = started->process.pid();
  auto exit = wait_game_exit(std::move(*started), std::chrono::seconds(30));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status.code, 0);
  EXPECT_NE(pid, ::getsid(0));
  EXPECT_NE(log().find(fmt::format("pgrp={} sid={}\n", pid, pid)), std::string::npos) << log();
}

TEST_F(GameStart, AChildHoldingAPipeLeavesTheDrainsIncomplete) {
  // The background sleep inherits the output pipes and keeps them open about 3 seconds after the
  // parent exits, well past the 250 ms limit.
  auto started = start_game_process(game("sleep 3 &\necho parent done\n"), true);
  ASSERT_TRUE(started);
  auto exit = wait_game_exit(std::move(*started), std::chrono::milliseconds(250));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status.code, 0);
  EXPECT_FALSE(exit->drains_complete);
}

TEST_F(GameStart, FailuresBeforeTheGameRuns) {
  auto missing = game("true\n");
  missing.jvm_file = tmp_.path() / "no-java";
  auto r = start_game_process(missing, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(log(), kProcessLogHeader);  // the log keeps only its header

  fs::remove_all(instance_ / "logs");
  // With logs being a link to a folder outside the instance, a start that followed it would create
  // the log file in tmp_.
  fs::create_directory_symlink(tmp_.path(), instance_ / "logs");
  auto linked = start_game_process(game("true\n"), true);
  ASSERT_FALSE(linked);
  EXPECT_FALSE(fs::exists(tmp_.path() / "launcher-process.log"));
}

}  // namespace
}  // namespace halvenrod::core
