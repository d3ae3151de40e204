#pragma once
// has_installed_manifest lives with the rest of the instance bookkeeping.

#include "core/install/instance_state.hpp"
