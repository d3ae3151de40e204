/*
 * Checks the HTTP trace line that trace_http_phase writes to stderr and the environment switch
 * behind http_trace_enabled. Both tests are tables, and each failure prints the input it came
 * from.
 */
#include <gtest/gtest.h>

#include "download_test_support.hpp"
#include "tessellark/download/client.hpp"

namespace tessellark {
namespace {

// The host comes out in lower case without its port, and the path loses query and fragment.
TEST(TraceTest, LinesNameHostAndPathOnly) {
  struct Case {
    const char* url;
    const char* line;  // empty: no line at all
  } cases[] = {
      {"https://Files.Example.com:8443/a/b.jar?sig=1#x",
       "HALVENROD_VERIFY_HTTP phase=request_start host=files.example.com path=/a/b.jar validated_cache=true elapsed_ms=7\n"},
      {"https://[::1]/x", "HALVENROD_VERIFY_HTTP phase=request_start host=[::1] path=/x validated_cache=true elapsed_ms=7\n"},
      {"mailto:someone@example.com",
       "HALVENROD_VERIFY_HTTP phase=request_start host=<missing> path=someone@example.com validated_cache=true elapsed_ms=7\n"},
      {"not a url", ""},
  };
  // Capture starts before the call and ends when the text is fetched, so each case sees its own
  // output.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    trace_http_phase(new_entry(c.url, "/f"), "request_start", true, 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.url;
  }
}

// Near misses such as "01" or "1 " with a trailing space count as off, like an unset variable.
TEST(TraceTest, SwitchIsExactlyOne) {
  for (const auto& [value, on] : {std::pair<std::optional<std::string>, bool>{"1", true},
                                  {"0", false}, {"true", false}, {"1 ", false}, {"01", false}, {"", false},
                                  {std::nullopt, false}}) {
    test::ScopedEnv env("HALVENROD_VERIFY_HTTP", value);
    EXPECT_EQ(http_trace_enabled(), on) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tessellark
