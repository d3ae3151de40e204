#pragma once

#include "updater/updater_trust.hpp"

namespace halvenrod::app {

// Builds the window, the state and the dispatcher and runs the event loop. Returns 101 when
// anything fails before the loop runs; does not return once the loop has ended.
int run_windowed(int argc, char** argv, UpdaterTrust trust);

}  // namespace halvenrod::app
