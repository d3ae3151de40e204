/*
 * Starts child processes and follows them until they end. spawn resolves the program, builds the
 * argument and environment arrays, plans the child's descriptors, folder, signals and session, and
 * hands it over to posix_spawn; the resulting Child owns a pid descriptor and the read ends of the
 * pipes. Its waiting and killing methods share a cached exit status, because the kernel gives that
 * out once. The rest finds the executable behind a pid and marks inherited descriptors so that
 * they do not pass through an exec.
 */
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/clock.hpp"

namespace halvenrod::platform {
namespace {

ExitStatus status_of(int raw) {
  ExitStatus s;
  // Only the low 8 bits of an exit value arrive: exit(3) gives code 3, exit(256) gives 0. A child
  // ended by SIGKILL has signal 9 and no exit value.
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  // Folders usually carry the execute bit too, so access alone would accept them.
  return std::filesystem::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Resolves the program before starting the child, so the child itself only calls exec.
Result<std::filesystem::path> resolve_program(const Command& cmd) {
  const std::string name = cmd.program.string();
  if (name.empty()) return std::unexpected(make_error(ErrorKind::InvalidArgument, "empty program"));
  // A slash anywhere skips the search. Existence is not checked here; a missing file shows up as
  // an error from posix_spawn.
  if (name.find('/') != std::string::npos) {
    // Relative to our working folder, not the child's.
    std::error_code ec;
    auto abs = std::filesystem::absolute(cmd.program, ec);
    if (ec) return std::unexpected(error_from_errno(ec.value()));
    return abs;
  }
  std::optional<std::string> path_var;
  // A command with its own environment is searched by that environment's PATH, even if it has
  // none; the fixed list below then applies, not our PATH.
  if (cmd.environment) {
    path_var = cmd.environment->get("PATH");
  } else if (const char* p = getenv("PATH")) {
    path_var = p;
  }
  std::string_view dirs = path_var ? std::string_view(*path_var) : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    // At the last entry colon is npos and substr takes the rest. "/opt/bin::/usr/bin" yields
    // /opt/bin, an empty entry that is skipped, then /usr/bin.
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry would mean the current folder; never search it.
    if (!dir.empty() && dir.front() == '/') {
      auto candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(make_error(ErrorKind::NotFound, fmt::format("program \"{}\" not found", name)));
}

struct PipePair {
  File read;
  File write;
};

Result<PipePair> make_pipe() {
  int fds[2];
  // The flag is set in the same call that opens the pipe, so a child started meanwhile by another
  // thread cannot keep a write end and hold back end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_from_errno(errno));
  return PipePair{File(fds[0]), File(fds[1])};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  // A copy would destroy the same actions and attributes twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(other.status_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  // A moved-from optional still holds a moved-from value; reset makes it empty, so take_stdout on
  // the old object returns nothing.
  other.stdout_.reset();
  other.stderr_.reset();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_handles();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = other.status_;
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    other.stdout_.reset();
    other.stderr_.reset();
  }
  return *this;
}

// Only the handles are released: the process is neither killed nor reaped.
Child::~Child() { close_handles(); }

void Child::close_handles() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  stdout_.reset();
  stderr_.reset();
}

std::optional<Pipe> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<Pipe> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

Result<ExitStatus> Child::wait() {
  // The first successful waitpid reaps the child, and another would fail with ECHILD, so later
  // calls answer from status_.
  if (status_) return *status_;
  int raw = 0;
  for (;;) {
    if (waitpid(pid_, &raw, 0) == pid_) break;
    if (errno != EINTR) return std::unexpected(error_from_errno(errno));
  }
  status_ = status_of(raw);
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    // Zero means the child is still running; the empty optional says so, as distinct from an
    // error.
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    if (errno != EINTR) return std::unexpected(error_from_errno(errno));
  }
  status_ = status_of(raw);
  return status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  const auto deadline = monotonic_now() + duration_cast<nanoseconds>(timeout);
  for (;;) {
    auto done = try_wait();
    // Leaves on an error as well as on an exit; only "still running" goes on to wait.
    if (!done || *done) return done;
    // Cut to whole milliseconds, so less than one left counts as timed out. A timeout of zero
    // still checks the child once.
    const auto left = duration_cast<milliseconds>(deadline - monotonic_now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    if (pidfd_ >= 0) {
      // The pid descriptor becomes readable when the process exits.
      pollfd p{.fd = pidfd_, .events = POLLIN, .revents = 0};
      // The extra millisecond makes up for the cut above, and the cap keeps the value within int.
      // With 90 s left, poll waits up to 60 s, then the loop comes round for the remaining 30 s.
      const int ms = static_cast<int>(std::min<milliseconds::rep>(left.count() + 1, 60'000));
      if (poll(&p, 1, ms) < 0 && errno != EINTR) return std::unexpected(error_from_errno(errno));
    } else {
      std::this_thread::sleep_for(std::min(left, milliseconds(5)));
    }
  }
}

Result<void> Child::kill() {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (status_) return {};
  // Through the pid descriptor the signal cannot reach a recycled pid.
  const long r = pidfd_ >= 0 ? syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0)
                             : ::kill(pid_, SIGKILL);
  // ESRCH means the process has already ended, which is what the caller wanted. Success does not
  // reap it; wait still has to.
  if (r != 0 && errno != ESRCH) return std::unexpected(error_from_errno(errno));
  return {};
}

Result<Child> spawn(const Command& command) {
  auto program = resolve_program(command);
  if (!program) return std::unexpected(program.error());

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  // The child sees the program name as the caller gave it, not the resolved path.
  argv_text.push_back(command.program.string());
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete; adding a string later could move the
  // others and leave these dangling. envp follows the same rule.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  const Environment env = command.environment ? *command.environment : Environment::current();
  env_text.reserve(env.vars().size());
  for (const auto& [k, v] : env.vars()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  // Both ends must stay open until posix_spawn has run, since the actions name them by number. Our
  // write ends close when this function returns; otherwise a reader of the child's output would
  // never see end of file.
  std::optional<PipePair> out_pipe;
  std::optional<PipePair> err_pipe;
  auto plan = [&](Stdio how, int target, std::optional<PipePair>& pipe, int null_flags) -> Result<void> {
    switch (how) {
      case Stdio::Inherit:
        return {};
      case Stdio::Null:
        if (int rc = posix_spawn_file_actions_addopen(&setup.actions_, target, "/dev/null", null_flags, 0);
            rc != 0) {
          return std::unexpected(error_from_errno(rc));
        }
        return {};
      case Stdio::Pipe: {
        if (target == 0) {
          return std::unexpected(
              make_error(ErrorKind::InvalidArgument, "standard input is the null device or inherited"));
        }
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        pipe = std::move(*p);
        if (int rc = posix_spawn_file_actions_adddup2(&setup.actions_, pipe->write.native_handle(), target);
            rc != 0) {
          return std::unexpected(error_from_errno(rc));
        }
        return {};
      }
    }
    return {};
  };
  std::optional<PipePair> in_pipe;
  if (auto r = plan(command.std_in, 0, in_pipe, O_RDONLY); !r) return std::unexpected(r.error());
  if (auto r = plan(command.std_out, 1, out_pipe, O_WRONLY); !r) return std::unexpected(r.error());
  if (auto r = plan(command.std_err, 2, err_pipe, O_WRONLY); !r) return std::unexpected(r.error());
  if (command.working_dir) {
    // Actions run in the order they were added. The program path is absolute by now, so changing
    // folder does not affect it, and the closing of descriptors from 3 up has to come after the
    // dup2 actions that still need the pipes.
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions_, command.working_dir->c_str()); rc != 0) {
      return std::unexpected(error_from_errno(rc));
    }
  }
  // Every descriptor opened here is close-on-exec already; this also closes any that a
  // library opened without it, so a lock file can never leak into the child.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3); rc != 0) {
    return std::unexpected(error_from_errno(rc));
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // Blocked and ignored signals survive an exec, so without this reset the child could start out
  // deaf to signals this process blocks or ignores.
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr_, flags);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence rc below.
  if (int rc = posix_spawn(&pid, program->c_str(), &setup.actions_, &setup.attr_, argv.data(), envp.data());
      rc != 0) {
    return std::unexpected(error_from_errno(rc));
  }

  Child child;
  child.pid_ = pid;
  child.pidfd_ = pidfd_open(pid);  // -1 on kernels without it: waits fall back to polling
  if (out_pipe) child.stdout_ = std::move(out_pipe->read);
  if (err_pipe) child.stderr_ = std::move(err_pipe->read);
  return child;
}

Result<std::filesystem::path> executable_path_of(int pid) {
  const auto link = fmt::format("/proc/{}/exe", pid);
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(error_from_errno(errno));
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may be incomplete: 256 bytes returned into 256 means another try with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<void> keep_inherited_descriptors() {
  // The descriptors stay open and usable in this process; they close only when it execs.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return {};
  // A kernel before 5.11 knows no such flag: each open descriptor, one at a time.
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return std::unexpected(error_from_errno(errno));
  const int own = ::dirfd(listing);
  Result<void> result;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", the standard streams and the listing's own descriptor, which closedir
    // closes.
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    // Only the first failure is kept, and the loop goes on so that the remaining descriptors are
    // still marked.
    if (flags >= 0 && ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) != 0 && result)
      result = std::unexpected(error_from_errno(errno));
  }
  ::closedir(listing);
  return result;
}

Result<std::filesystem::path> current_executable_path() {
  return executable_path_of(static_cast<int>(getpid()));
}

}  // namespace halvenrod::platform
