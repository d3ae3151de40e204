#pragma once
// Watching a process that is not our child (for example the launcher that started an
// update helper): whether it still runs, waiting for its end, and its executable.

#include <chrono>
#include <filesystem>

#include "platform/error.hpp"

namespace halvenrod::platform {

class ProcessHandle {
 public:
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  // NotFound when no process has this id.
  static Result<ProcessHandle> open(int pid);

  [[nodiscard]] int pid() const { return pid_; }
  // True once the process has ended; waits at most `timeout` (zero: just asks).
  Result<bool> wait_exit_for(std::chrono::milliseconds timeout);
  // The process's executable file (NotFound once it has ended).
  Result<std::filesystem::path> executable_path() const;

 private:
  ProcessHandle(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  int pid_ = -1;
  int pidfd_ = -1;  // pins the process, so a reused id is never mistaken for it
};

}  // namespace halvenrod::platform
