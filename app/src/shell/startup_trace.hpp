#pragma once
// Test builds only: a timestamped line per start-up milestone (window shown, page loaded, each
// page command) in the file named by HALVENROD_TEST_TRACE, for the start-up benchmark, and per
// navigation the shell refuses, for the window tests. Other builds compile the calls away.

#include <string_view>

namespace halvenrod::app {

#ifdef HALV_TEST_HOOKS
void trace_startup(std::string_view what, std::string_view detail = {});
#else
inline void trace_startup(std::string_view, std::string_view = {}) {}
#endif

}  // namespace halvenrod::app
