// The four launch commands' refusals that come before any network request: their order, their
// sentences and what each leaves recorded in the instance.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_test_support.hpp"
#include "app_test_support_config.hpp"
#include "commands/commands.hpp"
#include "common/json/reader.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/lan_auth/lan_device.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/preferences/memory.hpp"

namespace halvenrod::app {
namespace {

using namespace halvenrod::app::testing;
namespace fs = std::filesystem;
using core::LaunchIssueCode;
using Command = CommandAnswer (*)(CommandContext&, const json::Value&);

// Lower case with dashes. One case below signs in with the same id in upper case without dashes
// and must count as the same account.
constexpr std::string_view kDeviceAccount = "5f1c7c4e-1d2a-4b3c-9d8e-0a1b2c3d4e5f";

// Holds what a command works with: settings, session, fake services and a data folder of its own.
// A new one is built for each case, so no lock, flag or file carries over.
struct World {
  TempDir data;
  FakeServices services;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  // Keeps the operation lock taken until the World ends; a lock local to a setup function would be
  // free again before the command runs. Declared after state, it is destroyed first and so unlocks
  // while state is still held.
  std::optional<std::unique_lock<std::mutex>> held;

  // The defaults acknowledge the start-up and report plenty of memory, so a case needs to spoil
  // only what it is about.
  explicit World(core::LauncherConfig config) {
    state->config = std::move(config);
    state->data_dir = data.path();
    state->startup_acknowledged = true;
    state->memory_figures = [] {
      // The figures are in bytes: 64ULL << 30 is 64 GiB. The ULL suffix matters, since the result
      // does not fit a 32-bit int.
      return core::CoreResult<core::MemoryFigures>(core::MemoryFigures{64ULL << 30, 32ULL << 30, 48ULL << 30});
    };
  }
  // The arguments must be valid JSON, as the parse result is dereferenced unchecked. The parsed
  // value is a temporary that lives until the command returns.
  CommandAnswer call(Command command, std::string args) {
    CommandContext context{state, &services};
    return command(context, *json::parse(args));
  }
  fs::path instance(std::string_view id) const { return data.path() / "instances" / std::string(id); }
  void sign_in(std::string id) {
    *state->session.lock() = core::Session{"access", "client", core::Profile{std::move(id), "Steve_1"}};
  }
  // Needs a configuration with a LAN record, because config.lan is dereferenced. A failed
  // assertion here leaves only this function, so the caller has to look for it.
  void trust_device() {
    core::LanDevice device{"https://home.example.net/", "device", {}, core::Profile{std::string(kDeviceAccount), "Steve_1"},
                           4'000'000'000'000ULL};
    auto entry = core::device_entry(services.store, state->config, *state->config.lan);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->store(core::write_lan_device(device)));
  }
};

// Reduces the stored issue to its code, with nullopt for no issue, so it compares directly with a
// case's expected code.
std::optional<LaunchIssueCode> recorded(const fs::path& instance) {
  auto issue = core::read_launch_issue(instance);
  return issue ? std::optional(issue->code) : std::nullopt;
}

// Each row names a command, what to spoil, and the sentence expected. A row without a code demands
// that nothing was recorded; it does not skip the check. The trailing fields have defaults, so
// rows give them only to differ.
TEST(LaunchCommandRefusals, BeforeAnyRequest) {
  const std::string main = R"({"serverId":"main"})";
  struct Case {
    const char* name;
    Command command;
    std::string args;
    std::function<void(World&)> setup;
    std::string sentence;
    std::optional<LaunchIssueCode> code = std::nullopt;
    std::string config_extra = kLanRecord;
    bool local_client = true;
  };
  auto hold_lock = [](World& w) { w.held = w.state->operation_lock.try_take(); };
  auto game_running = [](World& w) { w.state->game_running->store(true); };
  auto verification = [](World& w) { w.state->verification = true; };
  auto unacknowledged = [](World& w) { w.state->startup_acknowledged = false; };
  // Writes to the home instance, the one the LAN cases look at; main stays without a manifest.
  auto installed = [](World& w) { write_file(w.instance("home") / ".halvenrod/installed-manifest.json", "{}"); };
  const Case cases[] = {
      {"launch before start-up", launch_game_command, main, unacknowledged, "Дождись завершения запуска лаунчера"},
      {"launch busy", launch_game_command, main, hold_lock, "Сборка уже обновляется"},
      {"prepare busy", prepare_server_command, main, hold_lock, "Сборка уже обновляется"},
      {"offline busy", launch_offline_game_command, main, hold_lock, "Сборка уже обновляется"},
      {"lan busy", launch_lan_game_command, "{}", hold_lock, "Сборка уже обновляется"},
      {"launch verification", launch_game_command, main, verification,
       "В проверочном профиле установка и запуск игры выключены"},
      {"prepare while playing", prepare_server_command, main, game_running, "Игра уже запущена"},
      {"launch while playing", launch_game_command, main, game_running, "Игра уже запущена"},
      {"launch bad id", launch_game_command, R"({"serverId":"Main_1"})", {}, "Неверный идентификатор сервера"},
      {"launch memory setting", launch_game_command, main,
       [](World& w) {
         w.state->preferences.lock()->automatic_memory = false;
         w.state->preferences.lock()->ram_mb = 3000;
         // Memory is plentiful here, so the 3000 MB setting itself is refused, and ignoring the
         // memory checks does not let it through.
         w.state->preferences.lock()->ignore_memory_checks = true;
       },
       "Недопустимый лимит памяти", LaunchIssueCode::MemoryUnavailable},
      {"launch low memory", launch_game_command, main,
       [](World& w) {
         // Replaces the roomy figures with 8 GiB and twice 1 GiB. The code recorded is the same as
         // for a bad setting, but the sentence differs.
         w.state->memory_figures = [] {
           return core::CoreResult<core::MemoryFigures>(core::MemoryFigures{8ULL << 30, 1ULL << 30, 1ULL << 30});
         };
       },
       std::string(core::kLowMemoryMessage), LaunchIssueCode::MemoryUnavailable},
      {"offline without local client", launch_offline_game_command, main, {}, "Автономный запуск сейчас недоступен.",
       std::nullopt, kLanRecord, false},
      {"offline before start-up", launch_offline_game_command, main, unacknowledged,
       "Автономный запуск сейчас недоступен."},
      {"offline while playing", launch_offline_game_command, main, game_running, "Игра уже работает"},
      {"offline never installed", launch_offline_game_command, main, {},
       "Один раз проверь сборку через интернет для автономного запуска.", LaunchIssueCode::OfflineFilesIncomplete},
      {"lan verification", launch_lan_game_command, "{}", verification, "Запуск по LAN сейчас недоступен"},
      {"lan while playing", launch_lan_game_command, "{}", game_running,
       "Заверши игру или настройку HALV ID перед запуском по LAN"},
      {"lan not configured", launch_lan_game_command, "{}", {}, "Для этого лаунчера не настроен вход по LAN",
       std::nullopt, ""},
      {"lan without device", launch_lan_game_command, "{}", {}, "Заранее привяжи это устройство в аккаунте HALV ID"},
      {"lan other account", launch_lan_game_command, "{}",
       [](World& w) {
         w.trust_device();
         // A signed-in account that differs from the one on the device is refused before the
         // missing files are noticed.
         w.sign_in("00000000-0000-0000-0000-000000000001");
       },
       "Это устройство привязано к другому HALV ID"},
      {"lan never installed", launch_lan_game_command, "{}",
       [](World& w) {
         w.trust_device();
         // The same account in another spelling passes the account check, which shows in the
         // refusal being about the missing files instead.
         w.sign_in("5F1C7C4E1D2A4B3C9D8E0A1B2C3D4E5F");
       },
       "Один раз проверь сборку через интернет для запуска по LAN", LaunchIssueCode::OfflineFilesIncomplete},
      {"lan server id not an instance", launch_lan_game_command, "{}",
       [&](World& w) {
         // Nobody signs in here, and the launch still gets past the device check. The id refused
         // is home_1 from the configuration, since the arguments are empty.
         w.trust_device();
         installed(w);
       },
       "Неверный идентификатор сервера", std::nullopt,
       R"(,"lan":{"origin":"https://home.example.net/","serverAddress":"192.168.1.20:25565","serverId":"home_1"})"},
  };
  for (const Case& c : cases) {
    World w(test_config(true, false, c.local_client, c.config_extra));
    // Rows with {} hold an empty function, and calling one would throw.
    if (c.setup) c.setup(w);
    // Stops when trust_device failed inside the setup, since the command would then be tested
    // against a half-built World.
    if (::testing::Test::HasFatalFailure()) return;
    auto answer = w.call(c.command, c.args);
    // Must end the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.sentence) << c.name;
    // LAN launches take no server id in their arguments, so their issue is looked up under home,
    // the others' under main.
    const std::string id = c.command == launch_lan_game_command ? "home" : "main";
    EXPECT_EQ(recorded(w.instance(id)), c.code) << c.name;
  }
}

}  // namespace
}  // namespace halvenrod::app
