#pragma once
// Test builds only: a look at which folders are flushed, and when, for tests of durability that
// no kill can show (a power cut on a file system that does not order its metadata).

#ifdef HALV_TEST_HOOKS
#include <functional>

#include "platform/file.hpp"

namespace halvenrod::platform {

// Called with each folder's handle just before Dir::sync flushes it, on the thread that flushes
// it. Set it while no flush runs; an empty function removes it.
void set_folder_flush_observer(std::function<void(NativeHandle)> observer);

}  // namespace halvenrod::platform
#endif
