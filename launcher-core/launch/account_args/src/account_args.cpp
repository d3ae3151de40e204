#include "core/account_args/account_args.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/crypto/uuid.hpp"

namespace halvenrod::core {

namespace {

std::string_view key_of(std::string_view argument) { return argument.substr(0, argument.find('=')); }

}  // namespace

CoreResult<void> replace_game_arg(std::vector<std::string>& args, std::string_view flag, std::string_view value) {
  if (std::count(args.begin(), args.end(), flag) != 1) {
    return std::unexpected(CoreError::invalid(kAmbiguousProfileMessage));
  }
  const auto at = std::find(args.begin(), args.end(), flag);
  if (at + 1 == args.end()) return std::unexpected(CoreError::invalid(kUnsupportedAuthMessage));
  *(at + 1) = std::string(value);
  return {};
}

CoreResult<std::vector<std::string>> auth_api_properties(const url::Url& base) {
  url::Url normalized = base;
  std::string path = normalized.pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  normalized.set_pathname(path + "/");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kServices{{
      {"auth", "auth"},
      {"account", "account"},
      {"profiles", "account"},  // the profiles service shares the account path
      {"session", "session"},
      {"services", "services"},
      {"discovery", "discovery/minecraft/client"},
  }};
  std::vector<std::string> properties{"-Dminecraft.api.env=custom"};
  for (const auto& [name, relative] : kServices) {
    auto joined = normalized.join(relative);
    if (!joined) return std::unexpected(CoreError::invalid(kBadAccountServiceMessage));
    properties.push_back(fmt::format("-Dminecraft.api.{}.host={}", name, joined->href()));
  }
  return properties;
}

bool keeps_unset_property(const std::vector<std::string>& properties, std::string_view argument) {
  const auto key = key_of(argument);
  return std::none_of(properties.begin(), properties.end(),
                      [&](const std::string& p) { return key_of(p) == key; });
}

CoreResult<void> apply_account_args(tessellark::Game& game, const Session& session, const url::Url& base) {
  if (auto valid = validate_session(session); !valid) return valid;
  const auto& profile = session.selected_profile;
  if (auto r = replace_game_arg(game.game_args, "--username", profile.name); !r) return r;
  auto uuid = crypto::Uuid::parse(profile.id);
  if (!uuid) return std::unexpected(CoreError::invalid("Сервер авторизации вернул неверный профиль"));
  if (auto r = replace_game_arg(game.game_args, "--uuid", uuid->to_simple_string()); !r) return r;
  if (auto r = replace_game_arg(game.game_args, "--accessToken", session.access_token); !r) return r;
  auto properties = auth_api_properties(base);
  if (!properties) return std::unexpected(properties.error());
  std::erase_if(game.jvm_args, [&](const std::string& a) { return !keeps_unset_property(*properties, a); });
  game.jvm_args.insert(game.jvm_args.end(), properties->begin(), properties->end());
  return {};
}

}  // namespace halvenrod::core
