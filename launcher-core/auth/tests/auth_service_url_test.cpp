/*
 * Checks how a service path is appended to the configured base address, and that a plain HTTP base
 * is refused. Each case goes through the real config reader, so the base is parsed from JSON
 * first.
 */
#include <gtest/gtest.h>

#include "core/auth/auth_service_url.hpp"
#include "core/config/launcher_config.hpp"

using namespace halvenrod;
using namespace halvenrod::core;

namespace {

// Both arguments are inserted into the JSON unescaped; `lan` must bring its own leading comma.
LauncherConfig config_with(std::string_view auth, std::string_view lan = "") {
  std::string text = R"({"catalogUrl":"https://files.halvenrod.ru/catalog.json","authBaseUrl":")" + std::string(auth) +
                     R"(","publicKey":"nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=","downloadOrigins":[],)"
                     R"("development":false,"portableData":true,"localClient":true)" +
                     std::string(lan) + "}";
  auto config = read_launcher_config(text);
  EXPECT_TRUE(config) << config.error().text();
  return *config;
}

}  // namespace

TEST(AuthServiceUrl, JoinsBelowTheBase) {
  struct Case {
    std::string_view base, expected;
  };
  // The base path is kept, whereas ordinary relative resolution would replace "api". Extra slashes
  // collapse to one, the port stays, and query and fragment are dropped.
  const Case cases[] = {
      {"https://id.halvenrod.ru/", "https://id.halvenrod.ru/web/registration"},
      {"https://id.halvenrod.ru", "https://id.halvenrod.ru/web/registration"},
      {"https://id.halvenrod.ru/api", "https://id.halvenrod.ru/api/web/registration"},
      {"https://id.halvenrod.ru/api///", "https://id.halvenrod.ru/api/web/registration"},
      {"https://id.halvenrod.ru:8443/api/", "https://id.halvenrod.ru:8443/api/web/registration"},
      {"https://id.halvenrod.ru/api/?v=1#top", "https://id.halvenrod.ru/api/web/registration"},
  };
  for (const auto& c : cases) {
    auto joined = auth_service_url(config_with(c.base), "web/registration");
    ASSERT_TRUE(joined) << c.base;
    EXPECT_EQ(joined->href(), c.expected);
  }
  // Reading this config succeeds; the HTTPS refusal comes from the join.
  auto plain = auth_service_url(config_with("http://id.halvenrod.ru/"), "web/registration");
  ASSERT_FALSE(plain);
  EXPECT_EQ(user_message(plain.error()), "Для сервера требуется защищённое HTTPS-соединение");
}
