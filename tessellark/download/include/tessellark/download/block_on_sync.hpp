#pragma once
// Runs one download operation to completion from blocking code, on a single-thread
// runtime made for that call: a libcurl multi handle that the calling thread drives.

#include <memory>
#include <type_traits>
#include <utility>

namespace tessellark {

class Runtime {
 public:
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class RuntimeScope;
  Runtime();
  std::unique_ptr<Impl> impl_;
};

// The runtime of one block_on_sync call. Creating one on a thread that is already driving a
// runtime, or when the system refuses the resources, ends the process with a message: no
// result of the operation may be invented, and a nested runtime would deadlock.
class RuntimeScope {
 public:
  RuntimeScope();
  ~RuntimeScope();  // ends every transfer still left on the runtime
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
  Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<Runtime> runtime_;
};

// True while the calling thread drives a runtime.
bool inside_runtime();

template <class Operation>
std::invoke_result_t<Operation, Runtime&> block_on_sync(Operation&& operation) {
  RuntimeScope scope;
  return std::forward<Operation>(operation)(scope.runtime());
}

}  // namespace tessellark
