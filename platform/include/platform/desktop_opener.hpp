#pragma once
// Opening a folder or a web address with the desktop's default application.

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/error.hpp"

namespace halvenrod::platform {

// Generous: without a file manager the opener tries every browser it knows before it gives up,
// which took over 20 s on a loaded machine, and only its exit status says whether anything
// opened. An opener still running at the end runs the application itself and counts as a
// success. Callers wait off the window's thread.
inline constexpr std::chrono::milliseconds kDesktopOpenerWait{120000};

// Starts the desktop's opener on `target` (an absolute folder path or an http(s) address)
// as one argument, without a shell, and waits up to `wait` for its exit status: an opener
// that fails (no handler, missing folder) is an error. A target that is empty or begins
// with "-" is refused, so it can never be read as an option.
Result<void> open_with_desktop(std::string_view target, std::chrono::milliseconds wait = kDesktopOpenerWait);

// The same, for a caller that cannot wait long: an opener still running at the end of `wait` is
// watched to its end on a thread of its own, and `on_late_failure` is called there if it fails.
Result<void> open_with_desktop(std::string_view target, std::chrono::milliseconds wait,
                               std::function<void(const Error&)> on_late_failure);

}  // namespace halvenrod::platform
