#pragma once
// The error of a result that a test expects to have failed.

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace halvenrod::platform::testing {

// A success ends the test as failed (gtest reports the exception) instead of reading an
// error that is not there: the check of a refusal stays safe when a change, or a loaded
// machine, makes the call succeed.
template <class Result>
auto failure_of(Result&& result) -> std::decay_t<decltype(std::forward<Result>(result).error())> {
  if (result.has_value()) throw std::logic_error("a success where a failure was expected");
  return std::forward<Result>(result).error();
}

}  // namespace halvenrod::platform::testing
