/*
 * Checks the sentence of each error kind, the cause kept beside it for the developer, and the
 * delivery of progress events. The error tests compare whole strings through case tables, so a
 * change of wording or punctuation fails them. The progress tests use a sink that records what it
 * receives or fails on demand.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/errors/core_error.hpp"
#include "core/errors/progress.hpp"

namespace halvenrod::core {
namespace {

TEST(UserMessage, EveryKindGivesItsSentence) {
  // The expected sentences spell out 13, the value of EACCES on Linux. The generic category is one
  // of the two that get the "os error" suffix.
  const std::error_code denied(EACCES, std::generic_category());
  struct Case {
    CoreError error;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {CoreError::invalid("Сборка отсутствует в каталоге"), "Сборка отсутствует в каталоге"},
      {CoreError::session_expired(), "Вход в HALV ID истёк. Выйди и войди снова"},
      {CoreError::io(denied), "Ошибка файлов установки: " + denied.message() + " (os error 13)"},
      {CoreError::network("connection refused"), "Сервер не ответил или соединение прервано"},
      {CoreError::network("status", 503), "Сервер не ответил или соединение прервано"},
      {CoreError::json("missing field `x` at line 1 column 2"), "Неверный формат данных сервера"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_message(c.error), c.sentence);
  // The table builds its Io sentence from denied.message(); this line pins the literal text, so it
  // also depends on the system's English wording.
  EXPECT_EQ(user_message(CoreError::io(denied)), "Ошибка файлов установки: Permission denied (os error 13)");
}

TEST(UserMessage, CauseStaysApartFromTheSentence) {
  const std::error_code denied(EACCES, std::generic_category());
  // Wording a failure for the player keeps what really went wrong for the developer.
  const CoreError worded = as_user_sentence(CoreError::network("Couldn't connect to server", 0));
  // The kind is Invalid by now, so this sentence comes from message and no longer from the Network
  // branch.
  EXPECT_EQ(user_message(worded), "Сервер не ответил или соединение прервано");
  EXPECT_EQ(worded.detail, "Couldn't connect to server");

  // io has already set detail to the system text with its number, so the new context is put in
  // front of it and the player's sentence stays as it was.
  const CoreError io = CoreError::io(denied).with_detail("writing catalog-state.json");
  EXPECT_EQ(user_message(io), "Ошибка файлов установки: Permission denied (os error 13)");
  EXPECT_EQ(io.detail, "writing catalog-state.json: Permission denied (os error 13)");

  struct Case {
    CoreError error;
    std::string line;
  };
  // The cases run from no cause, which adds no parentheses, to a line break that becomes a space,
  // and a quoted value whose escaped quote must not end the cut early. The last one shows the
  // system text twice, once in the sentence and once in the cause.
  const std::vector<Case> cases = {
      {CoreError::invalid("Каталог недоступен"), "Каталог недоступен"},
      {CoreError::invalid("Каталог недоступен").with_detail("expected value at\nline 1"),
       "Каталог недоступен (expected value at line 1)"},
      {CoreError::json("missing field `x`"), "Неверный формат данных сервера (missing field `x`)"},
      {CoreError::json(R"(invalid type: string "eyJ\"secret", expected u64 at line 1 column 9)"),
       R"(Неверный формат данных сервера (invalid type: string "…", expected u64 at line 1 column 9))"},
      {io, "Ошибка файлов установки: Permission denied (os error 13) (writing catalog-state.json: Permission denied (os error 13))"},
  };
  for (const auto& c : cases) EXPECT_EQ(developer_line(c.error), c.line);
}

// Keeps its own copy of the event name, because a string_view need not outlive the call. With fail
// set it records nothing.
struct RecordingSink : EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  bool fail = false;
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    if (fail) return std::unexpected(std::string("page is reloading"));
    events.emplace_back(std::string(event), std::move(payload));
    return {};
  }
};

TEST(Progress, PayloadKeepsKeyOrderAndZeroTotal) {
  RecordingSink sink;
  emit_installation_progress(sink, {.phase = "verify", .message = "Проверка \"файлов\"", .completed = 3, .total = 0});
  // Fatal on purpose: the checks below index the first event.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "installation-progress");
  EXPECT_EQ(sink.events[0].second,
            R"({"phase":"verify","message":"Проверка \"файлов\"","completed":3,"total":0})");
}

TEST(Progress, FailuresAreReportedButNeverStopTheSender) {
  RecordingSink sink;
  sink.fail = true;
  // This call has no result to check; the test only needs to get past it. The next call shows the
  // same sink's failure text through emit_progress.
  emit_installation_progress(sink, {.phase = "download", .message = "x", .completed = 1, .total = 2});
  auto r = emit_progress(sink, std::string(kLauncherUpdateProgressEvent), {.phase = "restart", .message = "", .completed = 0, .total = 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "page is reloading");
  sink.fail = false;
  // The sink would accept events again here, so the failure can only come from the name check.
  EXPECT_FALSE(emit_progress(sink, "bad event name", {.phase = "verify", .message = "", .completed = 0, .total = 0}));
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace halvenrod::core
