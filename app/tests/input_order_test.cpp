#include "shell/input_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvenrod::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Events = std::vector<std::string>;

// Plays the window: events given by the player go in through `give`; what reaches the engine is
// recorded in `engine`, replays included (a replay comes back through `admit`, as in GTK).
struct Window {
  std::map<std::string, InputKind> kinds;
  Events engine;
  Clock::time_point now{};
  std::optional<InputOrder<std::string>> order;

  Window() {
    order.emplace([this](std::string& event) { arrive(event); }, 2s);
  }
  void arrive(const std::string& event) {
    if (order->admit(kinds.at(event), now, [&] { return event; })) engine.push_back(event);
  }
  void give(const std::string& event, InputKind kind) {
    kinds[event] = kind;
    arrive(event);
  }
  void keys(const Events& names) {
    for (const auto& name : names) give(name, InputKind::Key);
  }
  void click(const std::string& name) {
    give(name + "-press", InputKind::Button);
    give(name + "-release", InputKind::Button);
  }
  void taken(InputKind kind, int count) {
    for (int i = 0; i < count; ++i) order->taken(kind, now);
  }
};

TEST(InputOrder, AClickWaitsForTheKeysBeforeItAndTheKeysAfterItWaitForTheClick) {
  Window w;
  w.keys({"M", "e", "t", "r", "o"});
  w.taken(InputKind::Key, 2);
  w.click("password");
  w.give("motion", InputKind::Other);
  w.keys({"a", "b"});
  EXPECT_EQ(w.engine, (Events{"M", "e", "t", "r", "o"}));
  EXPECT_TRUE(w.order->holding());

  w.taken(InputKind::Key, 3);
  // The press, the release and the motion go; the keys wait until the page has taken both buttons.
  EXPECT_EQ(w.engine, (Events{"M", "e", "t", "r", "o", "password-press", "password-release", "motion"}));
  w.taken(InputKind::Button, 1);
  EXPECT_EQ(w.engine.size(), 8u);
  w.taken(InputKind::Button, 1);
  EXPECT_EQ(w.engine, (Events{"M", "e", "t", "r", "o", "password-press", "password-release", "motion", "a", "b"}));
  EXPECT_FALSE(w.order->holding());

  // Replayed keys count like any other: the next click waits for them too.
  w.give("press", InputKind::Button);
  EXPECT_EQ(w.engine.back(), "b");
  w.taken(InputKind::Key, 2);
  EXPECT_EQ(w.engine.back(), "press");
}

TEST(InputOrder, NothingWaitsWhenThePageHasTakenEverything) {
  Window w;
  w.give("motion", InputKind::Other);
  w.keys({"a"});
  w.taken(InputKind::Key, 1);
  w.click("field");
  w.taken(InputKind::Button, 2);
  w.keys({"b"});
  // Reports beyond what was sent (a stray one) do not let a later event skip one still owed.
  w.taken(InputKind::Key, 3);
  w.keys({"c"});
  w.give("press", InputKind::Button);
  EXPECT_EQ(w.engine, (Events{"motion", "a", "field-press", "field-release", "b", "c"}));
  w.taken(InputKind::Key, 1);
  EXPECT_EQ(w.engine.back(), "press");
}

TEST(InputOrder, WhatIsNeverReportedHoldsNothingForLongerThanThePatience) {
  Window w;
  w.keys({"a", "b"});
  w.give("press", InputKind::Button);
  w.now += 1500ms;
  w.order->tick(w.now);
  w.taken(InputKind::Key, 1);  // progress: the patience counts from here
  w.now += 1500ms;
  w.order->tick(w.now);
  EXPECT_EQ(w.engine, (Events{"a", "b"}));
  w.now += 500ms;
  w.order->tick(w.now);
  EXPECT_EQ(w.engine, (Events{"a", "b", "press"}));

  // A new document: nothing is owed any more, and counting starts again from nothing.
  w.keys({"c"});
  w.order->reset(w.now);
  w.keys({"d"});
  w.give("press2", InputKind::Button);
  EXPECT_EQ(w.engine, (Events{"a", "b", "press", "c", "d"}));
  w.taken(InputKind::Key, 2);
  EXPECT_EQ(w.engine.back(), "press2");
}

}  // namespace
}  // namespace halvenrod::app
