#pragma once
// Opening a folder or a web address with the desktop's default application.

#include <string_view>

#include "platform/error.hpp"

namespace halvenrod::platform {

// Starts the desktop's opener on `target` (an absolute folder path or an http(s) address)
// as one argument, without a shell, and does not wait for it. A target that is empty or
// begins with "-" is refused, so it can never be read as an option.
Result<void> open_with_desktop(std::string_view target);

}  // namespace halvenrod::platform
