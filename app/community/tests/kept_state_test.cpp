// The community tool over a state folder on a disk that fails, as players' disks do. A change it
// cannot write is not made: the launcher hears that the service cannot do it for now, and the
// state stays as it was, in the running community and on disk, before a kill and after it. A
// state file it cannot read whole stops it from starting, saying which file and why, and is left
// as it was.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "kept_sessions.hpp"
#include "common/url/url.hpp"
#include "core/account/account_service.hpp"
#include "core/account/registration.hpp"
#include "core/auth/account_flow.hpp"
#include "core/auth/auth_client.hpp"
#include "core/auth/sign_in.hpp"
#include "core/config/launcher_config.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/profile/name_change.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/process.hpp"
#include "platform/testing/installed_tool.hpp"
#include "platform/testing/small_disk.hpp"

namespace halvenrod::community {
namespace {

namespace fs = std::filesystem;
namespace fx = core::fixtures;
using namespace std::chrono_literals;

constexpr std::string_view kStateFile = "community-state.txt";

// Polls `done` until it holds or a generous deadline passes.
bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 240s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One run of the community tool over a state folder, under strace when `traced_by` says how.
class ToolRun {
 public:
  // Starts it and waits until it is ready or has ended.
  static std::expected<std::unique_ptr<ToolRun>, std::string> start(const fs::path& state, const fs::path& dir,
                                                                    std::vector<std::string> traced_by = {}) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    platform::Command command;
    const std::vector<std::string> tool = {HALV_COMMUNITY_TOOL, "--dir", dir.string(), "--state", state.string()};
    traced_by.insert(traced_by.end(), tool.begin(), tool.end());
    command.program = traced_by.front();
    command.args.assign(traced_by.begin() + 1, traced_by.end());
    command.std_out = platform::Stdio::Null;
    command.environment = platform::Environment::current();
    // A killed run leaves its temporary files behind: they go beside its launcher files, in the
    // test's own folder.
    const fs::path temporary = dir.parent_path() / "tmp";
    fs::create_directories(temporary, ec);
    command.environment->set("TMPDIR", temporary.string());
    if (traced_by.size() > tool.size()) {
      // The leak check stops the world through ptrace, which strace holds.
      command.environment->set("ASAN_OPTIONS",
                               command.environment->get("ASAN_OPTIONS").value_or("") + ":detect_leaks=0");
    }
    auto child = platform::spawn(command);
    if (!child) return std::unexpected("cannot start the tool: " + child.error().message);
    std::unique_ptr<ToolRun> run(new ToolRun(std::move(*child), dir));
    if (!wait_until([&] { return run->ready() || run->ended(); })) return std::unexpected("the tool is neither ready nor ended");
    return run;
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
  ~ToolRun() { (void)kill(); }

  [[nodiscard]] bool ready() const { return fs::exists(dir_ / "ready"); }
  int pid() const { return child_.pid(); }
  // Whether it has ended; its status is then in `status()`.
  bool ended() {
    if (!status_) {
      auto ended = child_.try_wait();
      if (ended && *ended) status_ = **ended;
    }
    return status_.has_value();
  }
  const std::optional<platform::ExitStatus>& status() const { return status_; }
  // Kills it outright, as the OOM killer does, and answers what it said on its standard error.
  std::string kill() {
    if (!status_) {
      (void)child_.kill();
      if (auto waited = child_.wait()) status_ = *waited;
    }
    if (auto pipe = child_.take_stderr()) said_ = pipe->read_to_end().value_or("");
    return said_;
  }

 private:
  ToolRun(platform::Child child, fs::path dir) : child_(std::move(child)), dir_(std::move(dir)) {}
  platform::Child child_;
  fs::path dir_;
  std::optional<platform::ExitStatus> status_;
  std::string said_;
};

// strace attached to a running tool, failing with EIO every call of `calls` that goes through
// `watched` (as the handle it works on, or the folder of a name it makes), in every thread,
// until it lets go.
class Injector {
 public:
  static std::expected<std::unique_ptr<Injector>, std::string> attach(const fs::path& strace, int pid,
                                                                     const std::string& calls, const fs::path& watched,
                                                                     const fs::path& log) {
    const fs::path tasks = fmt::format("/proc/{}/task", pid);
    if (!fs::is_directory(tasks)) return std::unexpected("no /proc here to tell when strace holds every thread");
    platform::Command command;
    command.program = strace;
    command.args = {"-f", "-qq", "-o", log.string(), "-e", "trace=" + calls, "-e",
                    "inject=" + calls + ":error=EIO:when=1+", "-P", watched.string(), "-p", std::to_string(pid)};
    command.std_out = platform::Stdio::Null;
    auto child = platform::spawn(command);
    if (!child) return std::unexpected("cannot start strace: " + child.error().message);
    std::unique_ptr<Injector> injector(new Injector(std::move(*child), log));
    // Every thread it has now is held before a request comes; those it starts later are followed.
    const auto all_traced = [&] {
      std::error_code ec;
      for (const auto& task : fs::directory_iterator(tasks, ec)) {
        const std::string status = fx::read_bytes(task.path() / "status");
        if (status.find(fmt::format("TracerPid:\t{}\n", injector->child_.pid())) == std::string::npos) return false;
      }
      return !ec;
    };
    bool gone = false;
    if (!wait_until([&] { return all_traced() || (gone = injector->child_.try_wait().value_or(std::nullopt).has_value()); }) ||
        gone) {
      auto pipe = injector->child_.take_stderr();
      return std::unexpected("strace cannot attach here: " + (pipe ? pipe->read_to_end().value_or("") : std::string()));
    }
    return injector;
  }
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;
  ~Injector() { (void)detach(); }

  // Lets go of every thread (strace detaches on SIGINT) and answers the calls it failed.
  std::string detach() {
    if (!detached_) {
      detached_ = true;
      ::kill(child_.pid(), SIGINT);
      (void)child_.wait();
    }
    std::istringstream lines(fx::read_bytes(log_));
    std::string injected;
    for (std::string line; std::getline(lines, line);)
      if (line.find("(INJECTED)") != std::string::npos) injected += line + "\n";
    return injected;
  }

 private:
  Injector(platform::Child child, fs::path log) : child_(std::move(child)), log_(std::move(log)) {}
  platform::Child child_;
  fs::path log_;
  bool detached_ = false;
};

// Points this process at a run's services as the launcher.env it wrote says, and answers the
// launcher configuration it wrote.
std::expected<core::LauncherConfig, std::string> reach(const fs::path& dir) {
  std::istringstream lines(fx::read_bytes(dir / "launcher.env"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.size() < eq + 3 || line[eq + 1] != '\'' || line.back() != '\'') continue;
    std::string value = line.substr(eq + 2, line.size() - eq - 3);
    for (std::size_t at = 0; (at = value.find("'\\''", at)) != std::string::npos; ++at) value.replace(at, 4, "'");
    ::setenv(line.substr(0, eq).c_str(), value.c_str(), 1);
  }
  auto config = core::read_launcher_config(fx::read_bytes(dir / "launcher-config.json"));
  if (!config) return std::unexpected(config.error().text());
  return *config;
}

// A launcher of its own, as each player has.
struct Launcher {
  explicit Launcher(const core::LauncherConfig& given) : config(given) {}
  core::AccountContext context() { return {config, cache, store}; }
  std::optional<core::Session> session() { return *cache.lock(); }
  core::LauncherConfig config;
  core::SessionCache cache;
  platform::MemoryCredentialStore store;
};

// Whether the service takes the session for a live one, by a request that changes nothing.
bool live(const core::LauncherConfig& config, const core::Session& session) {
  return core::request_name_status(config, session).has_value();
}

using community::testing::kept_sessions;

// A folder's entries with their bytes, to see that nothing in it changed.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) out[entry.path().filename().string()] = fx::read_bytes(entry.path());
  return out;
}

// Whether `result` failed with `sentence`. A success is reported as one and the row goes on: a
// table tells every row it gets wrong, not only the first.
template <class T, class E>
::testing::AssertionResult failed_with(const std::expected<T, E>& result, std::string_view sentence) {
  if (result.has_value()) return ::testing::AssertionFailure() << "a success where \"" << sentence << "\" was expected";
  std::string said;
  if constexpr (std::is_same_v<E, core::CoreError>)
    said = core::user_message(result.error());
  else
    said = result.error();
  if (said != sentence)
    return ::testing::AssertionFailure() << "\"" << said << "\" where \"" << sentence << "\" was expected";
  return ::testing::AssertionSuccess();
}

// The player's browser as a run offers it (its "browser-url"): the community confirms the
// sign-in and has returned to the launcher by the time it answers.
core::LinkOpener browser_of(const fs::path& dir) {
  std::string address = fx::read_bytes(dir / "browser-url");
  while (address.ends_with('\n')) address.pop_back();
  return [address](std::string_view sign_in) -> std::expected<void, std::string> {
    auto url = url::parse(address);
    if (!url) return std::unexpected("no address in browser-url: " + address);
    auto answer = core::service_exchange({.url = &*url, .body = std::string(sign_in)});
    if (!answer) return std::unexpected(answer.error().message);
    if (answer->status != 200) return std::unexpected(fmt::format("the browser answered {}", answer->status));
    return {};
  };
}

class KeptStateTest : public ::testing::Test {
 protected:
  // One start makes the keys and builds the stand-ins with the JDK, seconds each; every case
  // starts from a copy of what it kept.
  static void SetUpTestSuite() {
    base_ = new fx::FreshFolder("halv-kept-state");
    auto run = ToolRun::start(base_->path() / "template", base_->path() / "template-dir");
    if (!run)
      template_error_ = run.error();
    else if (!(*run)->ready())
      template_error_ = "the first start failed: " + (*run)->kill();
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(template_error_, ""); }

  static const fs::path& base() { return base_->path(); }
  // A state folder at `at` as the first start left it.
  static void copy_template(const fs::path& at) {
    fs::create_directories(at);
    fs::copy(base() / "template", at, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  static std::string template_file() { return fx::read_bytes(base() / "template" / kStateFile); }

 private:
  static inline fx::FreshFolder* base_ = nullptr;
  static inline std::string template_error_;
};

// For a full disk and for an I/O error at each step of a save: a sign-in, a refresh, a browser
// sign-in's exchange and a registration are answered 503, which the launcher words as "try again
// later" for each; the old session stays live and on disk, and no session of a refused change is
// in the community or comes back after a kill.
TEST_F(KeptStateTest, AChangeThatCannotBeWrittenIsNotMadeBeforeOrAfterAKill) {
  const fs::path strace = platform::testing::find_tool("strace");
  struct Case {
    const char* name;
    // The system calls made to fail, and what they go through below the state folder; no calls:
    // the disk is full.
    std::string calls;
    std::string watched;
  };
  const std::string partial = std::string(kStateFile) + ".partial";
  const std::vector<Case> cases = {
      {"a full disk", "", ""},
      {"creating the new file", "openat", ""},
      {"writing it", "write", partial},
      {"flushing it", "fsync", partial},
      {"renaming it over the old one", "renameat,renameat2", ""},
      // The new state is in place by then: the old one is put back.
      {"flushing the folder", "fsync", ""},
  };
  std::string missing;
  // A row that fails a step it needs ends there; the next row still runs.
  const auto row = [&](std::size_t i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path work = base() / fmt::format("save-{}", i);
    fs::path state = work / "state";
    std::unique_ptr<platform::testing::SmallDisk> disk;
    if (c.calls.empty()) {
      auto mounted = platform::testing::SmallDisk::mount(work / "disk", "1m", 256);
      if (!mounted) {
        missing += fmt::format("{}: {}; ", c.name, mounted.error());
        return;
      }
      disk = std::move(*mounted);
      state = disk->path() / "state";
    } else if (strace.empty()) {
      missing += fmt::format("{}: no strace (Debian's strace); ", c.name);
      return;
    }
    copy_template(state);
    state = fs::canonical(state);
    const fs::path file = state / kStateFile;

    std::optional<core::Session> first, third;
    {
      auto run = ToolRun::start(state, work / "dir");
      ASSERT_TRUE(run) << run.error();
      ASSERT_TRUE((*run)->ready()) << (*run)->kill();
      auto config = reach(work / "dir");
      ASSERT_TRUE(config) << config.error();
      Launcher a(*config);
      ASSERT_TRUE(core::sign_in_with_password(a.context(), "HalvDemo", "halvenrod-demo"));
      first = a.session();
      const std::string before = fx::read_bytes(file);

      std::unique_ptr<Injector> injector;
      if (disk) {
        disk->fill(false);
      } else {
        auto attached = Injector::attach(strace, (*run)->pid(), c.calls, state / c.watched, work / "strace.log");
        if (!attached) {
          missing += fmt::format("{}: {}; ", c.name, attached.error());
          return;
        }
        injector = std::move(*attached);
      }
      Launcher b(*config);
      EXPECT_TRUE(failed_with(core::sign_in_with_password(b.context(), "Metro_Builder", "halvenrod-metro"),
                              core::kHalvIdUnavailable));
      EXPECT_TRUE(failed_with(core::refresh_session(a.context()), core::kHalvIdUnavailable));
      // Only a 503 is "unavailable" to the account endpoints: a 500 is "did not confirm".
      core::FlowState flows;
      Launcher d(*config);
      EXPECT_TRUE(
          core::begin_account_flow(d.context(), flows, browser_of(work / "dir"), core::AccountFlowKind::Discord));
      EXPECT_TRUE(failed_with(core::poll_account_flow(d.context(), flows, core::FlowProvider::Discord),
                              core::kAccountServiceUnavailable));
      EXPECT_TRUE(failed_with(core::register_account(*config, "Newcomer", "a new long password", "a new long password"),
                              core::kAccountServiceUnavailable));
      EXPECT_EQ(a.session(), first);
      EXPECT_TRUE(live(*config, *first));
      EXPECT_EQ(fx::read_bytes(file), before);
      EXPECT_FALSE(fs::exists(state / partial));
      if (disk) {
        disk->empty();
      } else {
        EXPECT_NE(injector->detach(), "") << "no call was made to fail";
      }

      // The next change that is kept writes all the community holds: the refused ones are not there.
      Launcher c3(*config);
      ASSERT_TRUE(core::sign_in_with_password(c3.context(), "Expedition7", "halvenrod-north"));
      third = c3.session();
      EXPECT_EQ(kept_sessions(file), (std::set{first->access_token, third->access_token}));
      const std::string said = (*run)->kill();
      EXPECT_NE(said.find("the change is refused"), std::string::npos) << said;
    }

    auto again = ToolRun::start(state, work / "dir");
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE((*again)->ready()) << (*again)->kill();
    auto config = reach(work / "dir");
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(live(*config, *first));
    EXPECT_TRUE(live(*config, *third));
    EXPECT_EQ(kept_sessions(file), (std::set{first->access_token, third->access_token}));
  };
  for (std::size_t i = 0; i < cases.size(); ++i) row(i);
  if (!missing.empty()) GTEST_SKIP() << missing;
}

// The records of a state file, without its first line and end record.
std::string records_of(const std::string& text) {
  const std::size_t first = text.find('\n') + 1;
  const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
  return text.substr(first, last - first);
}

std::string sealed(const std::string& records) {
  const std::string text = "halvenrod-community-state 2\n" + records;
  return text + "end " + crypto::sha256_hex(text) + "\n";
}

// A state of 300 sessions that a disk error, a cut at a line end or a bad end record would
// show only in part: the community does not start, says which file and why (an I/O error as
// one, damage as damage, with what starting afresh forgets), and leaves the folder as it was.
// A state of the form before the end record starts whole, and is written in the new form.
TEST_F(KeptStateTest, AStateFileIsReadWholeOrRefusedAsItIs) {
  std::string records = records_of(template_file());
  std::set<std::string> tokens;
  for (int i = 0; i < 300; ++i) {
    const std::string token = fmt::format("kept-session-{:03}-{}", i, std::string(200, 'x'));
    tokens.insert(token);
    records += fmt::format("session {} {} 0123456789abcdef0123456789abcdef {}\n", crypto::base64_encode(token),
                           crypto::base64_encode("client of a launcher"), crypto::base64_encode("HalvDemo"));
  }
  const std::string whole = sealed(records);
  // Two reads of the file's bytes and a third that finds its end, as the platform layer reads.
  ASSERT_GT(whole.size(), 64u * 1024);
  ASSERT_LT(whole.size(), 2 * 64u * 1024);
  const std::size_t three_quarters = whole.find('\n', whole.size() * 3 / 4) + 1;
  std::size_t after_keys = 0;
  for (int line = 0; line < 5; ++line) after_keys = whole.find('\n', after_keys) + 1;
  std::string bad_end = whole;
  bad_end[bad_end.size() - 2] = bad_end[bad_end.size() - 2] == '0' ? '1' : '0';

  const std::string io = "halvenrod-community: cannot read {file}: Input/output error";
  const std::string afresh =
      "; to start afresh, remove {state}: the community then forgets its CA and signing keys, its accounts, every "
      "session (each launcher signed in to it is signed out) and the skins";
  const std::string cut = "halvenrod-community: {file} is damaged (it stops before its end record: cut short)" + afresh;
  struct Case {
    const char* name;
    std::string file;
    int failed_read;   // the read of the file that fails with EIO; 0: none
    std::string said;  // the last line of the refusal; empty: the community starts with every session
  };
  const std::vector<Case> cases = {
      {"an I/O error at the first read", whole, 1, io},
      {"an I/O error at a later read", whole, 2, io},
      {"an I/O error at the read that would find the end", whole, 3, io},
      {"cut at a line end three quarters in", whole.substr(0, three_quarters), 0, cut},
      {"cut just after the key lines", whole.substr(0, after_keys), 0, cut},
      {"a bad end record", bad_end, 0,
       "halvenrod-community: {file} is damaged (its end record does not match what comes before it)" + afresh},
      {"the form before the end record", records, 0, ""},
  };
  const fs::path strace = platform::testing::find_tool("strace");
  std::string missing;
  const auto row = [&](std::size_t i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path work = base() / fmt::format("read-{}", i);
    const fs::path state = work / "state";
    copy_template(state);
    const fs::path file = state / kStateFile;
    fx::write_bytes(file, c.file);
    std::vector<std::string> traced_by;
    if (c.failed_read != 0) {
      if (strace.empty()) {
        missing += fmt::format("{}: no strace (Debian's strace); ", c.name);
        return;
      }
      traced_by = {strace.string(), "-f", "--seccomp-bpf", "-qq", "-o", (work / "strace.log").string(), "-e",
                   "trace=read", "-e", fmt::format("inject=read:error=EIO:when={}", c.failed_read), "-P",
                   fs::canonical(file).string(), "--"};
    }
    const auto before = contents(state);
    auto run = ToolRun::start(state, work / "dir", traced_by);
    ASSERT_TRUE(run) << run.error();
    if (c.said.empty()) {
      ASSERT_TRUE((*run)->ready()) << (*run)->kill();
      EXPECT_EQ(kept_sessions(file), tokens);
      const std::string now = fx::read_bytes(file);
      EXPECT_EQ(now, sealed(records_of(now)));
      EXPECT_EQ(records_of(now), records);
      return;
    }
    const std::string said = (*run)->kill();
    if (c.failed_read != 0 && fx::read_bytes(work / "strace.log").find("(INJECTED)") == std::string::npos) {
      missing += fmt::format("{}: strace cannot trace the tool here: {}; ", c.name, said);
      return;
    }
    ASSERT_TRUE((*run)->status());
    EXPECT_EQ((*run)->status()->code, 1) << said;
    EXPECT_FALSE((*run)->ready());
    std::string expected = c.said;
    for (std::size_t at; (at = expected.find("{file}")) != std::string::npos;) expected.replace(at, 6, file.string());
    for (std::size_t at; (at = expected.find("{state}")) != std::string::npos;) expected.replace(at, 7, state.string());
    std::string_view last = said;
    while (last.ends_with('\n')) last.remove_suffix(1);
    EXPECT_EQ(last.substr(last.rfind('\n') + 1), expected);
    EXPECT_EQ(contents(state), before);
  };
  for (std::size_t i = 0; i < cases.size(); ++i) row(i);
  if (!missing.empty()) GTEST_SKIP() << missing;
}

}  // namespace
}  // namespace halvenrod::community
