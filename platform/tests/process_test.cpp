#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>

#include "platform/desktop_opener.hpp"
#include "platform/file_lock.hpp"
#include "temp_dir.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

Command shell(std::string script) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script)};
  return c;
}

CapturedOutput run(const Command& c) {
  auto r = run_and_capture(c, 10s);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : CapturedOutput{};
}

TEST(PlatformProcess, ExitStatusAndBothStreamsAreReported) {
  struct Case {
    const char* script;
    std::optional<int> code;
    int signal;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", 0, 0, "out\n", "err\n"},
      {"printf abc; exit 3", 3, 0, "abc", ""},
      {"kill -9 $$", std::nullopt, SIGKILL, "", ""},
      {"cat; echo end", 0, 0, "end\n", ""},  // stdin is the null device: cat ends at once
  };
  for (const auto& c : cases) {
    const auto r = run(shell(c.script));
    EXPECT_EQ(r.status.code, c.code) << c.script;
    EXPECT_EQ(r.status.signal, c.signal) << c.script;
    EXPECT_EQ(r.status.success(), c.code == 0 && c.signal == 0) << c.script;
    EXPECT_EQ(r.std_out, c.out) << c.script;
    EXPECT_EQ(r.std_err, c.err) << c.script;
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(PlatformProcess, ArgumentsReachTheChildVerbatim) {
  Command c;
  c.program = "printf";  // looked up in PATH
  c.args = {"[%s]", "a b", "$(id)", "'q'", "*", ""};
  EXPECT_EQ(run(c).std_out, "[a b][$(id)]['q'][*][]");
}

TEST(PlatformProcess, EnvironmentEditsAndWorkingFolder) {
  TempDir tmp;
  ::setenv("HALV_TEST_REMOVED", "1", 1);
  auto env = Environment::current();
  ASSERT_EQ(env.get("HALV_TEST_REMOVED"), "1");
  env.remove("HALV_TEST_REMOVED");
  env.set("HALV_TEST_SET", "x y");
  auto c = shell("echo \"${HALV_TEST_REMOVED-unset}|$HALV_TEST_SET|$(pwd)\"");
  c.environment = env;
  c.working_dir = tmp.path();
  EXPECT_EQ(run(c).std_out, "unset|x y|" + tmp.path().string() + "\n");
  ::unsetenv("HALV_TEST_REMOVED");

  // Without an environment the child sees ours unchanged.
  ::setenv("HALV_TEST_INHERITED", "yes", 1);
  EXPECT_EQ(run(shell("echo $HALV_TEST_INHERITED")).std_out, "yes\n");
  ::unsetenv("HALV_TEST_INHERITED");
}

TEST(PlatformProcess, ChildGetsOnlyTheStandardDescriptors) {
  TempDir tmp;
  // A descriptor opened without close-on-exec, as a careless library would.
  const int leaky = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(leaky, 0);
  const int high = dup2(leaky, 57);
  ASSERT_EQ(high, 57);
  auto lock = FileLock::try_lock(tmp / "lock");
  ASSERT_TRUE(lock);

  Command c;
  c.program = "/bin/ls";
  c.args = {"-1", "/proc/self/fd"};
  const auto r = run(c);
  ::close(leaky);
  ::close(high);
  std::set<std::string> fds;
  std::istringstream lines(r.std_out);
  for (std::string line; std::getline(lines, line);) fds.insert(line);
  // 0, 1, 2 and the descriptor ls opened to read the folder.
  EXPECT_LE(fds.size(), 4u) << r.std_out;
  EXPECT_FALSE(fds.contains("57")) << r.std_out;
  for (const char* std_fd : {"0", "1", "2"}) EXPECT_TRUE(fds.contains(std_fd)) << r.std_out;
}

// What the child wrote before the deadline is kept. On a busy machine a short deadline can pass
// before the shell has even started: the deadline grows until one falls after the child wrote
// (it marks that in a file once it has). This child starts late on purpose, as on such a machine.
TEST(PlatformProcess, TimeoutKillsTheChild) {
  TempDir dir;
  const auto marker = dir / "written";
  for (const auto timeout : {300ms, 1000ms, 3000ms, 10000ms, 30000ms}) {
    SCOPED_TRACE(timeout.count());
    const auto start = std::chrono::steady_clock::now();
    auto r = run_and_capture(shell("sleep 0.4; echo started; touch '" + marker.string() + "'; exec sleep 300"), timeout);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, timeout + 10s);
    if (!std::filesystem::exists(marker)) continue;
    EXPECT_EQ(r->std_out, "started\n");
    return;
  }
  ADD_FAILURE() << "the child never wrote within 30 s";
}

// A background descendant keeps the pipes open past the deadline; the process itself ended
// long before, so its own status is reported, not a timeout.
// A deadline that passes before the shell has ended (a busy machine) is a timeout indeed: the
// deadline grows until one falls between the shell's end and the descendant's.
TEST(PlatformProcess, DescendantHoldingThePipesIsNotATimeout) {
  TempDir dir;
  const auto pids = dir / "descendants";
  auto end_descendants = [&] {
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) ::kill(pid, SIGKILL);
  };
  for (const auto timeout : {300ms, 1000ms, 3000ms, 10000ms}) {
    auto r = run_and_capture(shell("echo hi; sleep 30 & echo $! >>'" + pids.string() + "'; exit 4"), timeout);
    ASSERT_TRUE(r);
    if (r->timed_out) continue;
    EXPECT_EQ(r->status.code, 4);
    EXPECT_EQ(r->std_out, "hi\n");
    end_descendants();
    return;
  }
  end_descendants();
  ADD_FAILURE() << "every run was a timeout, also with 10 s for a shell that ends at once";
}

TEST(PlatformProcess, WaitForTryWaitAndKill) {
  Command c;
  c.program = "/bin/sleep";
  c.args = {"30"};
  c.std_out = Stdio::Null;
  c.std_err = Stdio::Inherit;
  auto child = spawn(c);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->take_stdout());
  EXPECT_GT(child->pid(), 0);

  auto exe = executable_path_of(child->pid());
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_EQ(*exe, std::filesystem::canonical("/bin/sleep"));

  auto polled = child->try_wait();
  ASSERT_TRUE(polled);
  EXPECT_FALSE(*polled);
  auto waited = child->wait_for(50ms);
  ASSERT_TRUE(waited);
  EXPECT_FALSE(*waited);

  ASSERT_TRUE(child->kill());
  auto done = child->wait_for(5s);
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->signal, SIGKILL);
  // Killing or waiting again after the exit is harmless and gives the same answer.
  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(PlatformProcess, StartFailures) {
  Command missing;
  missing.program = "/nonexistent/program";
  EXPECT_EQ(failure_of(spawn(missing)).kind, ErrorKind::NotFound);

  Command unknown;
  unknown.program = "halv-no-such-program-anywhere";
  EXPECT_EQ(failure_of(spawn(unknown)).kind, ErrorKind::NotFound);

  auto bad_dir = shell("true");
  bad_dir.working_dir = "/nonexistent/folder";
  EXPECT_FALSE(spawn(bad_dir));

  EXPECT_EQ(failure_of(executable_path_of(0x7ffffff0)).kind, ErrorKind::NotFound);
}

TEST(PlatformProcess, CurrentExecutablePath) {
  auto self = current_executable_path();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "platform_tests");
  EXPECT_TRUE(self->is_absolute());
}

// A stand-in xdg-open (a shell script with `body`) first on PATH while it lives.
class FakeOpener {
 public:
  explicit FakeOpener(const std::string& body) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    {
      std::ofstream script(tmp_ / "xdg-open");
      script << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(tmp_ / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (tmp_.path().string() + ":" + saved_).c_str(), 1);
  }
  ~FakeOpener() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir tmp_;
  std::string saved_;
};

// The opener gets the target as one argument, with no shell to reinterpret it.
TEST(PlatformDesktopOpener, PassesTheTargetAsOneArgument) {
  TempDir records;
  const auto record = records / "args";
  FakeOpener opener("printf '%s\\n' \"$#\" \"$1\" > '" + record.string() + "'");
  const std::string target = "/tmp/a folder; touch pwned $(id)";
  auto r = open_with_desktop(target);
  ASSERT_TRUE(r) << r.error().message;
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + target + "\n");

  for (const char* bad : {"", "-x", "--help"}) {
    EXPECT_EQ(failure_of(open_with_desktop(bad)).kind, ErrorKind::InvalidArgument) << bad;
  }
}

// The opener's exit status decides; one still running after the wait has handed over.
TEST(PlatformDesktopOpener, ReportsTheOpenersFailure) {
  using namespace std::chrono_literals;
  struct Case {
    const char* body;
    std::chrono::milliseconds wait;  // long where the opener ends at once
    bool ok;
  };
  for (const Case& c : {Case{"exit 0", 60s, true}, Case{"exit 4", 60s, false}, Case{"exit 2", 60s, false},
                        Case{"kill -9 $$", 60s, false}, Case{"sleep 0.5; exit 3", 60s, false},
                        Case{"exec sleep 5", 300ms, true}}) {
    FakeOpener opener(c.body);
    auto r = open_with_desktop("/tmp", c.wait);
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
  }
}

// A caller that waited only briefly still hears of an opener that fails later.
TEST(PlatformDesktopOpener, LateFailureIsReportedAfterTheShortWait) {
  using namespace std::chrono_literals;
  FakeOpener opener("sleep 1; exit 3");
  auto reported = std::make_shared<std::promise<std::string>>();
  auto r = open_with_desktop("/tmp", 50ms, [reported](const Error& e) { reported->set_value(e.message); });
  ASSERT_TRUE(r) << r.error().message;
  auto heard = reported->get_future();
  ASSERT_EQ(heard.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(heard.get(), "xdg-open exited with 3");
}

// One watcher answers each of several hung openers when that one ends, whatever the order;
// one still running at the end of its wait has handed over, and its later failure is heard.
TEST(PlatformDesktopOpener, WatchesSeveralOpenersAtOnce) {
  using namespace std::chrono_literals;
  TempDir dir;
  // Each stand-in waits for "<its target>.end" and exits with the code written there.
  const auto script = dir / "opener";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nwhile [ ! -s \"$1.end\" ]; do sleep 0.02; done\nexit $(cat \"$1.end\")\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto finish = [&](int i, int code) { std::ofstream(dir / (std::to_string(i) + ".end")) << code; };

  constexpr int kOpeners = 4;
  std::vector<std::promise<Result<void>>> answers(kOpeners + 1);
  std::promise<std::string> late;
  DesktopOpener opener(script);  // after the promises: it may answer as it goes
  for (int i = 0; i < kOpeners; ++i) {
    opener.open((dir / std::to_string(i)).string(), 60s, [&answers, i](Result<void> r) { answers[i].set_value(r); });
  }
  opener.open((dir / std::to_string(kOpeners)).string(), 50ms,
              [&answers](Result<void> r) { answers[kOpeners].set_value(r); },
              [&late](const Error& e) { late.set_value(e.message); });
  std::vector<std::future<Result<void>>> heard;
  for (auto& a : answers) heard.push_back(a.get_future());

  // The short wait hands over while the others still hang.
  ASSERT_EQ(heard[kOpeners].wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(heard[kOpeners].get());
  for (int i = 0; i < kOpeners; ++i) EXPECT_EQ(heard[i].wait_for(0s), std::future_status::timeout) << i;

  finish(2, 3);
  ASSERT_EQ(heard[2].wait_for(60s), std::future_status::ready);
  EXPECT_EQ(failure_of(heard[2].get()).message, "xdg-open exited with 3");
  for (int i : {0, 1, 3}) EXPECT_EQ(heard[i].wait_for(0s), std::future_status::timeout) << i;

  for (int i : {3, 0, 1}) finish(i, 0);
  for (int i : {0, 1, 3}) {
    ASSERT_EQ(heard[i].wait_for(60s), std::future_status::ready) << i;
    EXPECT_TRUE(heard[i].get()) << i;
  }
  finish(kOpeners, 5);
  auto failed_late = late.get_future();
  ASSERT_EQ(failed_late.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(failed_late.get(), "xdg-open exited with 5");
}

}  // namespace
}  // namespace halvenrod::platform
