#pragma once
// Test builds only: a look at which files are flushed, and when, for tests of the order in which
// things reach the disk that no kill can show (a power cut keeps only what was flushed).

#ifdef HALV_TEST_HOOKS
#include <functional>

#include "platform/file.hpp"

namespace halvenrod::platform {

// Called with each file's handle just before File::sync flushes it, on the thread that flushes
// it. Set it while no flush runs; an empty function removes it.
void set_file_flush_observer(std::function<void(NativeHandle)> observer);

}  // namespace halvenrod::platform
#endif
