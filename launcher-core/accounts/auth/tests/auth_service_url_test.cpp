/*
 * Checks how a relative route is joined to the configured account-service address, and that a
 * plain http address is refused with a sentence for the player.
 */
#include <gtest/gtest.h>

#include "core/auth/auth_service_url.hpp"
#include "core/config/launcher_config.hpp"
#include "core/fixtures/test_launcher_config.hpp"

using namespace halvenrod;
using namespace halvenrod::core;
using halvenrod::core::fixtures::launcher_config_for;

TEST(AuthServiceUrl, JoinsBelowTheBase) {
  struct Case {
    std::string_view base, expected;
  };
  // The base keeps its port and path, a run of trailing slashes counts as one, and query and
  // fragment are dropped: ".../api/?v=1#top" becomes ".../api/web/registration".
  const Case cases[] = {
      {"https://id.halvenrod.ru/", "https://id.halvenrod.ru/web/registration"},
      {"https://id.halvenrod.ru", "https://id.halvenrod.ru/web/registration"},
      {"https://id.halvenrod.ru/api", "https://id.halvenrod.ru/api/web/registration"},
      {"https://id.halvenrod.ru/api///", "https://id.halvenrod.ru/api/web/registration"},
      {"https://id.halvenrod.ru:8443/api/", "https://id.halvenrod.ru:8443/api/web/registration"},
      {"https://id.halvenrod.ru/api/?v=1#top", "https://id.halvenrod.ru/api/web/registration"},
  };
  for (const auto& c : cases) {
    auto joined = auth_service_url(launcher_config_for(c.base), "web/registration");
    // Stops here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(joined) << c.base;
    EXPECT_EQ(joined->href(), c.expected);
  }
  auto plain = auth_service_url(launcher_config_for("http://id.halvenrod.ru/"), "web/registration");
  ASSERT_FALSE(plain);
  EXPECT_EQ(user_message(plain.error()), "Для сервера требуется защищённое HTTPS-соединение");
}
