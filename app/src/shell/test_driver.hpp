#pragma once
// Test builds only: a script that plays the player in the real page (HALVENROD_TEST_DRIVER,
// injected after the page's own script) and its channel to the shell ("halvenrodDriver"):
// screenshots of the web view, a log, waits for files an outside test writes, and the result.
// Everything lands in the folder named by HALVENROD_TEST_DRIVER_DIR.

#ifdef HALV_TEST_HOOKS

#include <webkit2/webkit2.h>

#include <functional>

namespace halvenrod::app {

// Adds the driver to `content` when the environment names one; `view` gives the web view
// once it exists.
void install_test_driver(WebKitUserContentManager* content, std::function<WebKitWebView*()> view);

}  // namespace halvenrod::app

#endif
