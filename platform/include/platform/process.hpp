#pragma once
// Child processes started from an argument vector (never through a shell).
//
// The child gets: the given working folder, a copy of an environment, standard input from
// the null device unless asked otherwise, standard output and error piped, to the null
// device or inherited, and no other descriptor of this process.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace halvenrod::platform {

// A process environment: names mapped to values.
class Environment {
 public:
  // A copy of this process's environment as it is now.
  static Environment current();

  void set(std::string name, std::string value);
  void remove(std::string_view name);
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  [[nodiscard]] const std::map<std::string, std::string, std::less<>>& vars() const {
    return vars_;
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

enum class Stdio { Null, Pipe, Inherit };

struct Command {
  // An absolute or relative path, or a bare name looked up in the child's PATH.
  std::filesystem::path program;
  // The arguments after the program name (the child's argv[0] is `program`).
  std::vector<std::string> args;
  // The child's working folder; unset: this process's.
  std::optional<std::filesystem::path> working_dir;
  // The child's environment; unset: this process's, unchanged.
  std::optional<Environment> environment;
  Stdio std_in = Stdio::Null;
  Stdio std_out = Stdio::Pipe;
  Stdio std_err = Stdio::Pipe;
  // Starts the child in a session of its own, so that it outlives this process and its
  // terminal (a hang-up or a signal to our process group does not reach it).
  bool new_session = false;
};

struct ExitStatus {
  // The exit code when the process exited by itself.
  std::optional<int> code;
  // The signal that ended it, 0 when none.
  int signal = 0;

  [[nodiscard]] bool success() const { return signal == 0 && code == 0; }
};

// The read end of a child's output pipe; File::read returns 0 at the end of the stream.
using Pipe = File;

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Closes this side's handles. The process is neither killed nor waited for.
  ~Child();

  [[nodiscard]] int pid() const { return pid_; }
  // Becomes readable when the process exits, for a caller that waits on several processes
  // at once; -1 where the system has none (then ask try_wait). Owned by this object.
  [[nodiscard]] int exit_descriptor() const { return pidfd_; }
  // The output pipes (present when piped and not yet taken).
  std::optional<Pipe> take_stdout();
  std::optional<Pipe> take_stderr();

  // Waits until the process has exited.
  Result<ExitStatus> wait();
  // The exit status when the process has exited, otherwise nothing; never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `timeout`; nothing when the process is still running then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Ends the process at once (SIGKILL). A process already waited for is left alone.
  Result<void> kill();

 private:
  friend Result<Child> spawn(const Command& command);
  Child() = default;
  void close_handles();
  int pid_ = -1;
  int pidfd_ = -1;
  std::optional<ExitStatus> status_;
  std::optional<Pipe> stdout_;
  std::optional<Pipe> stderr_;
};

Result<Child> spawn(const Command& command);

struct CapturedOutput {
  ExitStatus status;
  std::string std_out;
  std::string std_err;
  // The process was killed because the timeout passed (status then shows the signal).
  bool timed_out = false;
};

// Runs a command to its end, capturing both output streams (each kept up to `max_bytes`,
// the rest read and dropped so the child never blocks). When the timeout passes the child
// is killed. The command's std_out/std_err settings are replaced by pipes.
Result<CapturedOutput> run_and_capture(Command command, std::chrono::milliseconds timeout,
                                       std::size_t max_bytes = 1 << 20);

// Keeps the descriptors this process inherited (all but the standard three) to itself: nothing
// it starts from now on gets them, whoever starts it. A lock its starter handed it lasts as long
// as this process, not as long as a helper process of a library it uses.
Result<void> keep_inherited_descriptors();

// The executable file of this process.
Result<std::filesystem::path> current_executable_path();
// The executable file of a running process (NotFound when there is no such process).
Result<std::filesystem::path> executable_path_of(int pid);

}  // namespace halvenrod::platform
