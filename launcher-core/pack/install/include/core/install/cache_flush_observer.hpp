#pragma once
// Test builds only: a look into the install's cache flush jobs, for tests of what no real disk
// does on demand (a job that runs out of memory).

#ifdef HALV_TEST_HOOKS
#include <functional>

namespace halvenrod::core {

// Called on a flush thread just before each cached copy is written or flushed; what it throws,
// the job throws. Set it while no install runs; an empty function removes it.
void set_cache_flush_observer(std::function<void()> observer);

}  // namespace halvenrod::core
#endif
