/*
 * Checks the window size chosen for several work areas and display scales.
 */
#include "shell/window_fit.hpp"

#include <gtest/gtest.h>

using halvenrod::app::fit_window_size;

TEST(WindowFit, WorkAreas) {
  struct Case {
    double width, height, scale, want_width, want_height;
  };
  // Second row: 1366 / 1.25 - 40 = 1052.8 and 728 / 1.25 - 70 = 512.4. Large areas stop at
  // 1080x640, small ones at 420x500.
  const Case cases[] = {
      {1920, 1040, 1.0, 1080, 640},
      {1366, 728, 1.25, 1052.8, 512.4},
      {1024, 600, 1.5, 1024 / 1.5 - 40, 500},
      {400, 300, 1.0, 420, 500},
  };
  for (const auto& c : cases) {
    auto size = fit_window_size(c.width, c.height, c.scale, {});
    EXPECT_NEAR(size.width, c.want_width, 1e-9) << c.width << "x" << c.height << "@" << c.scale;
    EXPECT_NEAR(size.height, c.want_height, 1e-9) << c.width << "x" << c.height << "@" << c.scale;
  }
}
