// The launcher's version, alone in its object: the test build links a second launcher from
// the same objects with another number, to update one real build to another.
#include "state/version.hpp"

namespace halvenrod::app {

extern const std::string_view kLauncherVersion = HALV_LAUNCHER_VERSION;

}  // namespace halvenrod::app
