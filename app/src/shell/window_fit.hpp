#pragma once
// The main window's configured size and its fitting to the monitor's work area.

namespace halvenrod::app {

struct WindowConfig {
  double width = 1080;
  double height = 640;
  double min_width = 420;
  double min_height = 500;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Work area in physical pixels and the monitor's scale; the result is in logical pixels.
LogicalSize fit_window_size(double work_width, double work_height, double scale, const WindowConfig& config);

}  // namespace halvenrod::app
