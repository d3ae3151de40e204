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

// The display gives a double click as press, release, press, repeat, release (a triple adds
// press, repeat, release); the engine drops a plain press with its repeat queued behind it.
void double_click(Window& w, const std::string& name) {
  w.click(name + "-1");
  w.give(name + "-2-press", InputKind::Button);
  w.give(name + "-2-repeat", InputKind::RepeatPress);
  w.give(name + "-2-release", InputKind::Button);
}

TEST(InputOrder, ADoubleClickHeldBehindKeysReachesTheEngineAsTheDisplayGaveIt) {
  Window w;
  w.keys({"a", "b"});
  double_click(w, "word");
  w.give("word-3-press", InputKind::Button);
  w.give("word-3-repeat", InputKind::RepeatPress);
  w.give("word-3-release", InputKind::Button);
  w.keys({"c"});
  EXPECT_EQ(w.engine, (Events{"a", "b"}));

  // Each repeat goes in place of its plain press: the engine counts two and three clicks, not
  // three and five.
  w.taken(InputKind::Key, 2);
  EXPECT_EQ(w.engine, (Events{"a", "b", "word-1-press", "word-1-release", "word-2-repeat", "word-2-release",
                              "word-3-repeat", "word-3-release"}));
  // Six buttons reached the page; the key waits for the sixth.
  w.taken(InputKind::Button, 5);
  EXPECT_EQ(w.engine.back(), "word-3-release");
  w.taken(InputKind::Button, 1);
  EXPECT_EQ(w.engine.back(), "c");
}

TEST(InputOrder, ADoubleClickLetThroughCountsTheButtonsThePageReports) {
  Window w;
  double_click(w, "word");
  // All five go on; the page reports four (the plain second press never reaches it).
  EXPECT_EQ(w.engine.size(), 5u);
  w.taken(InputKind::Button, 3);
  w.keys({"a"});
  EXPECT_EQ(w.engine.back(), "word-2-release");
  w.taken(InputKind::Button, 1);
  EXPECT_EQ(w.engine.back(), "a");
}

TEST(InputOrder, ButtonsTheEngineDropsHoldNoKey) {
  Window w;
  w.click("menu");
  w.taken(InputKind::Button, 1);
  w.keys({"Escape"});
  EXPECT_EQ(w.engine, (Events{"menu-press", "menu-release"}));
  // The context menu took the release: the key goes on at once.
  w.order->dropped(InputKind::Button, w.now);
  EXPECT_EQ(w.engine.back(), "Escape");
  EXPECT_FALSE(w.order->holding());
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
