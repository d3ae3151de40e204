/*
 * Tests the command that opens a server's instance folder, or its logs folder, on the desktop. One
 * test calls open_client_folder directly with fake services and walks through accepted and refused
 * ids. The other sends the command through the dispatcher to a DesktopOpener whose program is a
 * script that hangs until told to stop. Outcomes arrive through callbacks, so when an answer comes
 * matters as much as what it says.
 */
#include "commands/open_client_folder.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_test_support.hpp"
#include "app_test_support_config.hpp"
#include "common/json/reader.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The outcome of a folder command whose opener answers while it is asked (the stand-in's).
std::expected<void, std::string> open_now(AppState& state, FakeServices& services, std::string_view id, bool logs) {
  // Stays empty until the callback runs, which tells a command that never answered from one that
  // answered with an error.
  std::optional<std::expected<void, std::string>> outcome;
  // The callback writes to a local by reference, so this helper only suits services that answer
  // before the call returns.
  open_client_folder(state, services, id, logs, [&outcome](std::expected<void, std::string> r) { outcome = r; });
  EXPECT_TRUE(outcome) << id;
  return outcome.value_or(std::unexpected(std::string("not answered")));
}

}  // namespace

TEST(OpenClientFolder, Cases) {
  TempDir data;
  FakeServices services;
  AppState state;
  state.config = test_config();
  state.data_dir = data.path();
  const fs::path instances = data.path() / "instances";
  fs::create_directories(instances / "ready/logs");
  fs::create_directories(instances / "fresh");
  fs::create_directories(data.path() / "outside/logs");
  // Here the instance folder itself is the link; below, a real instance folder holds a linked logs
  // folder. The two are refused with different sentences.
  fs::create_directory_symlink(data.path() / "outside", instances / "linked");
  fs::create_directories(instances / "loglink");
  fs::create_directory_symlink(data.path() / "outside/logs", instances / "loglink/logs");

  struct Case {
    std::string id;
    bool logs;
    std::string error;  // empty: opened
  };
  // An id that differs from an accepted one only by a capital letter is refused. "missing" gets
  // the same sentence with and without logs, while "fresh" has an instance folder but no logs yet
  // and gets its own.
  const Case cases[] = {
      {"ready", false, ""},
      {"ready", true, ""},
      {"Ready", false, "Неверный идентификатор сервера"},
      {"a_b", true, "Неверный идентификатор сервера"},
      {std::string(65, 'a'), false, "Неверный идентификатор сервера"},
      {"missing", false, "Сначала установи сборку"},
      {"missing", true, "Сначала установи сборку"},
      {"fresh", true, "Папка логов появится после первого запуска"},
      {"linked", false, "Папка установки или её родитель не должны быть ссылкой"},
      {"loglink", true, "Ссылка в управляемой папке: установка остановлена"},
  };
  for (const auto& c : cases) {
    // The services are shared by all cases; without this, the count of one below would include
    // folders opened by earlier cases.
    services.opened.clear();
    auto result = open_now(state, services, c.id, c.logs);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.id << ": " << result.error();
      ASSERT_EQ(services.opened.size(), 1u);
      EXPECT_EQ(services.opened[0], (c.logs ? instances / c.id / "logs" : instances / c.id).string());
    } else {
      ASSERT_FALSE(result) << c.id;
      EXPECT_EQ(result.error(), c.error) << c.id << " logs=" << c.logs;
      EXPECT_TRUE(services.opened.empty()) << c.id;
    }
  }
  // Set after the table because it stays on. "ready" passed every check above, so this failure can
  // only come from the opener.
  services.refuse_open = true;
  EXPECT_EQ(failure_of(open_now(state, services, "ready", false)), "Не удалось открыть папку");
}

// Openers that hang hold no command worker: more of them than there are workers, and Play
// still answers at once; each folder command answers when its own opener fails.
TEST(OpenClientFolder, HungOpenersLeaveTheWorkersFree) {
  // Three times the two workers created below. If an opener held its worker, only two scripts
  // would start and the count would never reach six.
  constexpr int kFolderPresses = 6;
  TempDir data;
  TempDir stand_in;
  const fs::path started = stand_in.path() / "started";
  const fs::path release = stand_in.path() / "release";
  fs::create_directory(started);
  const fs::path script = stand_in.path() / "xdg-open";
  // Each script leaves a file named after its own process id, so the number of files is the number
  // of scripts started. It then polls for the release file and exits with 3, a failure status.
  write_file(script, "#!/bin/sh\n: > '" + started.string() + "/'$$\nwhile [ ! -e '" + release.string() +
                         "' ]; do sleep 0.02; done\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);

  // One promise for each folder press and a last one for the launch. The replies keep references
  // to these elements, so the vector is declared before the opener and the runtime and is
  // destroyed after them.
  std::vector<std::promise<CommandAnswer>> answers(kFolderPresses + 1);
  FakeServices services;
  auto state = std::make_shared<AppState>();
  state->config = test_config();
  state->data_dir = data.path();
  fs::create_directories(data.path() / "instances/ready/logs");
  platform::DesktopOpener opener(script);
  services.folder_opener = [&opener](const fs::path& folder, AppServices::FolderOpened done) {
    opener.open(folder.string(), 60s, [done = std::move(done)](platform::Result<void> r) {
      if (!r) return done(std::unexpected(r.error().message));
      done({});
    });
  };
  TaskRuntime runtime(2);

  auto send = [&](std::string_view command, std::string_view args, std::promise<CommandAnswer>& answer) {
    // A promise accepts one value; a second answer to the same command would throw here.
    Reply reply = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
    ASSERT_TRUE(
        dispatch_command(CommandContext{state, &services}, runtime, command, *json::parse(args), reply));
  };
  for (int i = 0; i < kFolderPresses; ++i) {
    send("open_client_folder", i % 2 ? R"({"serverId":"ready","logs":true})" : R"({"serverId":"ready","logs":false})",
         answers[i]);
  }
  // Every opener is running at once, though only two workers exist.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto running = [&] { return std::distance(fs::directory_iterator(started), fs::directory_iterator()); };
  while (running() < kFolderPresses && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(running(), kFolderPresses);

  // The launch is refused, which is enough: what counts is that any answer arrives while all six
  // scripts still hang.
  send("launch_game", R"({"serverId":"ready"})", answers[kFolderPresses]);
  auto play = answers[kFolderPresses].get_future();
  ASSERT_EQ(play.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(failure_of(play.get()), "Дождись завершения запуска лаунчера");

  std::vector<std::future<CommandAnswer>> folders;
  for (int i = 0; i < kFolderPresses; ++i) folders.push_back(answers[i].get_future());
  // A wait of zero only polls. A timeout shows that no folder command answered before its opener
  // ended.
  for (auto& f : folders) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  // Creating this one file ends the loop of every script.
  write_file(release, "");
  for (auto& f : folders) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(failure_of(f.get()), "Не удалось открыть папку");
  }
}
