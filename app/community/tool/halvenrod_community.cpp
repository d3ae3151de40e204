// Runs the local community until it is told to stop (SIGINT, SIGTERM or SIGHUP) and writes
// what a launcher built with the test hooks needs to reach it.
//   halvenrod-community --dir FOLDER [--state FOLDER] [--parent PID] [--pack-block-pause-ms N] [--hold-pack]
// With --state, the community keeps its keys, accounts, sessions and skins there across runs (each
// change written before it is answered, so that even a kill loses none; a change it cannot write
// is refused with the account service's 503, unable for now), and the stand-ins it compiles with
// the JDK. A state file it cannot read whole stops its start and is left as it is. Removing that
// folder starts afresh: the community then forgets its CA and keys, its accounts, every session
// (each launcher signed in to it is signed out) and the skins.
// Only one community at a time runs over a state folder: a second one refuses to start.
// With --parent, the community stops as on SIGTERM when its parent, the process PID, ends,
// however it ends, and refuses to start when that process is no longer its parent.
// The --dir FOLDER receives launcher-config.json, updater-trust.json, ca.pem, auth-agent.jar, browser-url, release-url, launcher.env
// and, last, "ready".

#include <fmt/core.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "community/local_community.hpp"
#include "platform/testing/javac.hpp"

namespace {

int usage() {
  fmt::print(stderr,
             "usage: halvenrod-community --dir FOLDER [--state FOLDER] [--parent PID] [--pack-block-pause-ms N] "
             "[--hold-pack]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  halvenrod::community::LocalCommunityOptions options;
  pid_t parent = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--state" && i + 1 < argc) {
      options.state_folder = argv[++i];
    } else if (arg == "--parent" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (std::from_chars(value.data(), value.data() + value.size(), parent).ec != std::errc{} || parent <= 1)
        return usage();
    } else if (arg == "--hold-pack") {
      options.hold_pack = true;
    } else if (arg == "--pack-block-pause-ms" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      long ms = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), ms).ec != std::errc{} || ms < 0) return usage();
      options.pack_block_pause = std::chrono::milliseconds(ms);
    } else {
      return usage();
    }
  }
  if (folder.empty()) return usage();
  // The stand-ins built with the JDK take seconds each: kept with the state, a second start
  // rebuilds only those whose sources changed.
  if (!options.state_folder.empty()) halvenrod::platform::testing::java_build_folder() = options.state_folder / "java";
  halvenrod::platform::testing::java_build_announcer() = [](std::string_view class_name) {
    fmt::print("Local community: building its stand-in {} with the JDK\n", class_name);
    std::fflush(stdout);
  };

  // Blocked before any service thread starts, so that only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The parent's end, however it comes, is a SIGTERM taken like any other stop below, so the
  // state is saved once. A parent that ended before this was asked for has handed us on to
  // another: its pid tells.
  if (parent != 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
      fmt::print(stderr, "halvenrod-community: cannot follow the parent process: {}\n", std::strerror(errno));
      return 1;
    }
    if (::getppid() != parent) {
      fmt::print(stderr, "halvenrod-community: the process {} that started it has already ended\n", parent);
      return 1;
    }
  }

  auto community = halvenrod::community::LocalCommunity::start(options);
  if (!community) {
    fmt::print(stderr, "halvenrod-community: {}\n", community.error());
    return 1;
  }
  if (auto written = (*community)->write_launcher_files(folder); !written) {
    fmt::print(stderr, "halvenrod-community: {}\n", written.error());
    return 1;
  }
  std::ofstream(folder / "ready") << ::getpid() << "\n";

  fmt::print("Local community is up. Demo accounts (name / password):\n");
  for (const auto& account : halvenrod::community::demo_accounts())
    fmt::print("  {} / {}\n", account.username, account.password);
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop, &received);
  int status = 0;
  if (auto saved = (*community)->save_state(); !saved) {
    fmt::print(stderr, "halvenrod-community: {}\n", saved.error());
    status = 1;
  }
  std::error_code ec;
  std::filesystem::remove(folder / "ready", ec);
  return status;
}
