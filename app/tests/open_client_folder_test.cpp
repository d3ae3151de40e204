#include "commands/open_client_folder.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "app_test_support_config.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;
namespace fs = std::filesystem;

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
  fs::create_directory_symlink(data.path() / "outside", instances / "linked");
  fs::create_directories(instances / "loglink");
  fs::create_directory_symlink(data.path() / "outside/logs", instances / "loglink/logs");

  struct Case {
    std::string id;
    bool logs;
    std::string error;  // empty: opened
  };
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
    services.opened.clear();
    auto result = open_client_folder(state, services, c.id, c.logs);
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
  services.refuse_open = true;
  EXPECT_EQ(failure_of(open_client_folder(state, services, "ready", false)), "Не удалось открыть папку");
}
