/*
 * Runs the capped fetch against a local HTTPS server that logs the requests it gets. SetUp starts
 * a fresh server and client for each fixture test, and the fetch helper turns a path into a full
 * URL. The tests register replies, fetch, and mostly count the logged requests to tell a retried
 * failure from a final one. The last test stands outside the fixture because it needs an address
 * where nothing listens.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/http_fetch/http_fetch.hpp"
#include "testsupport/server.hpp"

namespace halvenrod::core {
namespace {

using testsupport::Reply;
using namespace std::chrono_literals;

class FetchCappedTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    // The skip returns from SetUp, and GoogleTest then leaves out the test body, so the null
    // server_ and client_ are not touched. A failed ASSERT below has the same effect.
    GTEST_SKIP() << "the local HTTPS server is trusted only with the test hooks";
#endif
    auto s = testsupport::Server::start();
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
    auto c = build_http_client();
    ASSERT_TRUE(c) << c.error().message;
    client_ = std::make_unique<http::Client>(std::move(*c));
  }

  CoreResult<std::string> fetch(std::string_view path, const FetchPolicy& policy = {}) {
    auto u = url::parse(server_->url(path));
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_TRUE(u);
    return fetch_capped(*client_, *u, policy);
  }

  // Declared first and therefore destroyed last, so the hooks stay in place until the client and
  // the server are gone.
  testsupport::ScopedTestHooks hooks_;
  std::unique_ptr<testsupport::Server> server_;
  std::unique_ptr<http::Client> client_;
};

TEST_F(FetchCappedTest, ReturnsTheBodyWithTheLauncherIdentity) {
  server_->on("GET", "/catalog.json", Reply::text(200, "{\"a\":1}", "application/json"));
  auto body = fetch("/catalog.json");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "{\"a\":1}");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "HALVENROD/0.1.0");

  // A success without a body must give an empty string, not an error.
  server_->on("GET", "/empty", Reply::text(204, ""));
  auto empty = fetch("/empty");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, "");
}

TEST_F(FetchCappedTest, RetriesATransientStatusOnceAfterAPause) {
  // Two 503 answers use up both attempts, so the caller sees the failure of the second.
  server_->on("GET", "/twice", std::vector<Reply>{Reply::text(503, "busy"), Reply::text(503, "busy")});
  auto u = url::parse(server_->url("/twice"));
  auto failed = fetch_capped_or(*client_, *u, "Не удалось получить каталог сборок. Файловый сервис недоступен");
  ASSERT_FALSE(failed);
  EXPECT_EQ(user_message(failed.error()), "Не удалось получить каталог сборок. Файловый сервис недоступен");
  const auto requests = server_->requests_for("/twice");
  ASSERT_EQ(requests.size(), 2u);
  const auto pause = requests[1].arrived - requests[0].arrived;
  // The lower bound sits 10 ms under the default pause of 350 ms to allow for timing differences;
  // the upper one catches a pause that is far too long.
  EXPECT_GE(pause, 340ms);
  EXPECT_LT(pause, 2000ms);

  server_->on("GET", "/recovers", std::vector<Reply>{Reply::text(502, "bad gateway"), Reply::text(200, "ok")});
  auto recovered = fetch("/recovers");
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ(*recovered, "ok");
  EXPECT_EQ(server_->requests_for("/recovers").size(), 2u);

  // A body that breaks off is fetched again.
  Reply cut = Reply::text(200, std::string(64 * 1024, 'x'));
  // The head with status 200 has already arrived when the body breaks off, so this retry rests on
  // the kind of the transport error and not on the status. Each attempt fills its own string, so
  // nothing of the cut body ends up in the result.
  cut.cut_after = 1000;
  server_->on("GET", "/cut", std::vector<Reply>{cut, Reply::text(200, "whole")});
  auto refetched = fetch("/cut");
  ASSERT_TRUE(refetched) << refetched.error().message;
  EXPECT_EQ(*refetched, "whole");
  EXPECT_EQ(server_->requests_for("/cut").size(), 2u);
}

TEST_F(FetchCappedTest, FinalFailuresAreNotRetried) {
  struct Case {
    std::string path;
    Reply reply;
    std::uint16_t status;
  };
  // 500 and 501 lie just outside the retried range of 502 to 504. The redirect leads from HTTPS to
  // plain HTTP and fails without an error status, since 302 is below 400, so http_status stays 0.
  std::vector<Case> cases = {
      {"/missing", Reply::text(404, "no"), 404},
      {"/broken", Reply::text(500, "oops"), 500},
      {"/unsupported", Reply::text(501, "no"), 501},
      {"/to-http", Reply::redirect(302, "http://127.0.0.1:1/catalog.json"), 0},
  };
  for (auto& c : cases) {
    server_->on("GET", c.path, c.reply);
    auto r = fetch(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, CoreErrorKind::Network) << c.path << ": " << r.error().message;
    EXPECT_EQ(r.error().http_status, c.status) << c.path;
    // One logged request proves that no second attempt was made.
    EXPECT_EQ(server_->requests_for(c.path).size(), 1u) << c.path;
  }
}

TEST_F(FetchCappedTest, AStalledServerGetsTwoAttemptsOfThePolicysDeadline) {
  // The server would answer after both deadlines: a success means a deadline was ignored.
  const FetchPolicy policy{.attempt_timeout = 400ms, .retry_pause = 50ms};
  Reply stalled = Reply::text(200, "late");
  // The headers would come 2.4 s after a request, while both attempts and the pause need only
  // about 0.85 s.
  stalled.delay_before_headers = policy.attempt_timeout + 2s;
  server_->on("GET", "/stalled", stalled);
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch("/stalled", policy);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Network) << r.error().message;
  EXPECT_EQ(server_->requests_for("/stalled").size(), 2u);
  // At least 2 × 400 + 50 = 850 ms; a shorter run means that an attempt or the pause was cut
  // short.
  EXPECT_GE(elapsed, 2 * policy.attempt_timeout + policy.retry_pause);
}

TEST_F(FetchCappedTest, BodyCap) {
  // A body of exactly the limit must pass, which guards the comparison in attempt_once against
  // turning from "greater" into "greater or equal".
  server_->on("GET", "/exact", Reply::text(200, std::string(kFetchBodyLimit, 'a')));
  auto exact = fetch("/exact");
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), kFetchBodyLimit);

  server_->on("GET", "/over", Reply::text(200, std::string(kFetchBodyLimit + 1, 'a')));
  auto over = fetch("/over");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is_invalid("Слишком большой ответ сервера"));
  // Too large is a final failure: a retry would only download the same body again.
  EXPECT_EQ(server_->requests_for("/over").size(), 1u);

  Reply chunked = Reply::text(200, std::string(kFetchBodyLimit + 1, 'b'));
  // A chunked reply announces no total length, so the limit can only be noticed by counting the
  // bytes as they arrive.
  chunked.chunked = true;
  server_->on("GET", "/over-chunked", chunked);
  auto over_chunked = fetch("/over-chunked");
  ASSERT_FALSE(over_chunked);
  EXPECT_TRUE(over_chunked.error().is_invalid("Слишком большой ответ сервера"));
}

TEST(FetchCapped, ConnectionFailuresAreRetriedOnce) {
  testsupport::ScopedTestHooks hooks;
  // Find a port nobody listens on: start a server, note its port, stop it.
  std::uint16_t port = 0;
  {
    // The server lives only in this block; leaving it destroys the server while port keeps the
    // number.
    auto s = testsupport::Server::start();
    ASSERT_TRUE(s);
    port = (*s)->port();
  }
  auto client = build_http_client();
  ASSERT_TRUE(client);
  auto u = url::parse("https://127.0.0.1:" + std::to_string(port) + "/catalog.json");
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch_capped(*client, *u);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Network);
  // No server is left to count requests, so time stands in for the count: the pause comes only
  // between a first and a second attempt.
  EXPECT_GE(elapsed, 340ms);
}

}  // namespace
}  // namespace halvenrod::core
