#include "shell/window_fit.hpp"

#include <algorithm>

namespace halvenrod::app {

LogicalSize fit_window_size(double work_width, double work_height, double scale, const WindowConfig& config) {
  // A margin for the window frame and the task bar; never below the minimum, never above
  // the configured size.
  const double width = std::clamp(work_width / scale - 40.0, config.min_width, config.width);
  const double height = std::clamp(work_height / scale - 70.0, config.min_height, config.height);
  return {width, height};
}

}  // namespace halvenrod::app
