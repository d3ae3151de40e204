#include "core/game/runtime_install_handler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvenrod::core {
namespace {

// Counts what it is asked to send and refuses every event, as a closed page would.
class ClosedPage final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    sent.emplace_back(std::string(event), std::move(payload_json));
    return std::unexpected(std::string("the page is gone"));
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

template <std::size_t... I>
std::vector<tessellark::InstallEvent> every_event(std::index_sequence<I...>) {
  return {tessellark::InstallEvent(std::in_place_index<I>)...};
}

TEST(RuntimeInstallHandler, OnlyDownloadProgressAndProcessorStartsReachThePage) {
  ClosedPage page;
  RuntimeInstallHandler handler("/nonexistent/runtime", page);
  auto events = every_event(std::make_index_sequence<std::variant_size_v<tessellark::InstallEvent>>());
  events.emplace_back(tessellark::event::DownloadProgress{0, 12, 0, 4096});
  events.emplace_back(tessellark::event::DownloadProgress{12, 12, 4096, 4096});
  for (const auto& event : events) handler.on_event(event);  // a refused send never stops the install

  EXPECT_EQ(page.sent, (std::vector<std::pair<std::string, std::string>>{
      {"installation-progress", R"({"phase":"runtime","message":"Загружаем игровые компоненты","completed":0,"total":0})"},
      {"installation-progress", R"({"phase":"runtime","message":"Устанавливаем NeoForge","completed":0,"total":0})"},
      {"installation-progress", R"({"phase":"runtime","message":"Загружаем игровые компоненты","completed":0,"total":12})"},
      {"installation-progress", R"({"phase":"runtime","message":"Загружаем игровые компоненты","completed":12,"total":12})"},
  }));
}

TEST(RuntimeInstallHandler, OtherProcessorsAreLeftToTheInstaller) {
  ClosedPage page;
  RuntimeInstallHandler handler("/nonexistent/runtime", page);
  auto done = handler.on_processor({"--clean", "a.jar", "--output", "b.jar"});
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
  auto refused = handler.on_processor({"--task", "DOWNLOAD_MOJMAPS", "--version", "1.20.1", "--side", "client"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unexpected mappings task");
  ASSERT_TRUE(handler.mappings_failure());
  EXPECT_FALSE(handler.mappings_failure()->cause);
}

}  // namespace
}  // namespace halvenrod::core
