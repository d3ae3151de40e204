#pragma once
// Failures of the operating-system layer as the Io kind of CoreError.

#include "core/errors/core_error.hpp"
#include "platform/error.hpp"

namespace halvenrod::core {

// The system error when there is one (the page sees its system text), else the layer's own text;
// at the entry the platform names, if any.
CoreError io_error(const platform::Error& error);

}  // namespace halvenrod::core
