#include "core/account_args/account_args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvenrod::core {
namespace {

using Args = std::vector<std::string>;

Session session(std::string name, std::string id, std::string token) {
  return Session{.access_token = std::move(token), .client_token = "client",
                 .selected_profile = {.id = std::move(id), .name = std::move(name)}};
}

tessellark::Game game_with(Args jvm, Args game_args) {
  tessellark::Game game;
  game.jvm_args = std::move(jvm);
  game.game_args = std::move(game_args);
  return game;
}

url::Url base(std::string_view text) { return *url::parse(text); }

Args properties_below(std::string_view root) {
  Args out{"-Dminecraft.api.env=custom"};
  for (auto [name, path] : {std::pair{"auth", "auth"}, {"account", "account"}, {"profiles", "account"},
                            {"session", "session"}, {"services", "services"},
                            {"discovery", "discovery/minecraft/client"}}) {
    out.push_back(fmt::format("-Dminecraft.api.{}.host={}{}", name, root, path));
  }
  return out;
}

TEST(AccountArgs, WritesTheAccountAndIsRepeatable) {
  auto game = game_with({"-Dminecraft.api.env=prod", "-Dminecraft.api.auth.host", "-Dminecraft.api.envx=1", "-cp",
                         "a.jar"},
                        {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}", "--accessToken",
                         "${auth_access_token}", "--version", "1.21.1"});
  ASSERT_TRUE(apply_account_args(game, session("Steve_1", "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6", "tok-1"),
                                 base("https://id.halvenrod.ru/")));
  ASSERT_TRUE(apply_account_args(game, session("Alex", "0123456789abcdef0123456789abcdef", "tok-2"),
                                 base("https://id.halvenrod.ru/")));
  EXPECT_EQ(game.game_args, (Args{"--username", "Alex", "--uuid", "0123456789abcdef0123456789abcdef",
                                  "--accessToken", "tok-2", "--version", "1.21.1"}));
  Args jvm{"-Dminecraft.api.envx=1", "-cp", "a.jar"};
  for (auto& p : properties_below("https://id.halvenrod.ru/")) jvm.push_back(p);
  EXPECT_EQ(game.jvm_args, jvm);

  auto upper = game_with({}, {"--username", "x", "--uuid", "x", "--accessToken", "x"});
  ASSERT_TRUE(apply_account_args(upper, session("Steve_1", "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6", "t"),
                                 base("https://id.halvenrod.ru/")));
  EXPECT_EQ(upper.game_args[3], "f81d4fae7dec11d0a76500a0c91e6bf6");
}

TEST(AccountArgs, FlagFailures) {
  struct Case {
    Args args;
    std::string_view sentence;
    Args after;
  };
  const Case cases[] = {
      {{"--username", "x", "--uuid", "x"}, kAmbiguousProfileMessage,
       {"--username", "Steve_1", "--uuid", "f81d4fae7dec11d0a76500a0c91e6bf6"}},
      {{"--username", "x", "--uuid", "a", "--uuid", "b", "--accessToken", "x"}, kAmbiguousProfileMessage,
       {"--username", "Steve_1", "--uuid", "a", "--uuid", "b", "--accessToken", "x"}},
      {{"--username", "x", "--uuid", "x", "--accessToken"}, kUnsupportedAuthMessage,
       {"--username", "Steve_1", "--uuid", "f81d4fae7dec11d0a76500a0c91e6bf6", "--accessToken"}},
      {{"--username=x", "--uuid", "x", "--accessToken", "x"}, kAmbiguousProfileMessage,
       {"--username=x", "--uuid", "x", "--accessToken", "x"}},
  };
  for (const auto& c : cases) {
    auto game = game_with({"-Dkeep"}, c.args);
    const auto r = apply_account_args(game, session("Steve_1", "f81d4fae7dec11d0a76500a0c91e6bf6", "tok"),
                                      base("https://id.halvenrod.ru/"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_invalid(c.sentence)) << r.error().message;
    EXPECT_EQ(game.game_args, c.after);
    EXPECT_EQ(game.jvm_args, Args{"-Dkeep"});
  }
}

TEST(AccountArgs, PropertyAddresses) {
  struct Case {
    std::string_view base;
    std::string_view root;
  };
  const Case cases[] = {
      {"https://id.halvenrod.ru", "https://id.halvenrod.ru/"},
      {"https://id.halvenrod.ru/", "https://id.halvenrod.ru/"},
      {"https://h.example:8443/halv", "https://h.example:8443/halv/"},
      {"https://h.example:8443/halv///?q=1#f", "https://h.example:8443/halv/"},
  };
  for (const auto& c : cases) {
    auto props = auth_api_properties(base(c.base));
    ASSERT_TRUE(props);
    EXPECT_EQ(*props, properties_below(c.root)) << c.base;
  }
}

}  // namespace
}  // namespace halvenrod::core
