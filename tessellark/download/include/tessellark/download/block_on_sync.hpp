#pragma once
// Runs one download operation to completion from blocking code, on a single-thread
// runtime made for that call: a libcurl multi handle that the calling thread drives.

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/http/error.hpp"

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

// The runtime of one block_on_sync call. A thread that already drives a runtime cannot have
// another (it would deadlock), and the system may refuse the resources: either way the
// operation fails instead of running, and the process lives on.
class RuntimeScope {
 public:
  static std::expected<RuntimeScope, halvenrod::http::Error> create();
  RuntimeScope(RuntimeScope&& other) noexcept : runtime_(std::move(other.runtime_)) {}
  RuntimeScope& operator=(RuntimeScope&&) = delete;
  ~RuntimeScope();  // ends every transfer still left on the runtime
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
  Runtime& runtime() { return *runtime_; }

 private:
  RuntimeScope() = default;
  std::unique_ptr<Runtime> runtime_;
};

// True while the calling thread drives a runtime.
bool inside_runtime();

// The operation's result, or the reason no runtime could be made for it.
template <class Operation>
std::expected<std::invoke_result_t<Operation, Runtime&>, halvenrod::http::Error> block_on_sync(
    Operation&& operation) {
  auto scope = RuntimeScope::create();
  if (!scope) return std::unexpected(std::move(scope.error()));
  return std::forward<Operation>(operation)(scope->runtime());
}

}  // namespace tessellark
