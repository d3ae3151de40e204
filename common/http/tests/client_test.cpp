/*
 * Drives the HTTP client end to end against scripted loopback servers, then checks both the result
 * the caller gets and the requests the server logged. Tests on the shared fixture are skipped when
 * the test hooks are not compiled in, because the server's certificate comes from a test CA. The
 * hooks work through environment variables that are read while options are applied to a curl
 * handle, so they must be in place before that happens. The last test feeds the head parser
 * directly, without a network.
 */
#include "common/http/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "common/http/curl_setup.hpp"
#include "testsupport/server.hpp"

namespace halvenrod::http {
namespace {

using namespace std::chrono_literals;
using testsupport::CutMode;
using testsupport::Reply;
using testsupport::ScopedTestHooks;
using testsupport::Server;
using testsupport::ServerOptions;

std::unique_ptr<Server> start_server(ServerOptions options = {}) {
  auto server = Server::start(std::move(options));
  // The streamed error is evaluated only when this check fails. A failed start then comes back as
  // a null pointer, which callers check before they go on.
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

Client make_client(ClientOptions options = {}) {
  auto client = Client::create(std::move(options));
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

std::expected<Response, Error> get(const Client& client, const std::string& url) {
  Request request;
  request.url = url;
  return client.perform(request);
}

// A loopback port with nothing listening: connecting is refused at once.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero from the initialiser, so bind lets the kernel pick a free one and
  // getsockname reads it back. Without a call to listen, the number belongs to nobody once the
  // socket is closed.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each test gets a new fixture object and so its own server, which lets tests count connections
// and index the request log from zero.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks to trust the test CA";
#endif
    server = start_server();
    ASSERT_NE(server, nullptr);
  }
  // Declared before the server: the hooks exist before SetUp starts it, and members are destroyed
  // in reverse order, so the server goes first.
  ScopedTestHooks hooks;
  std::unique_ptr<Server> server;
};

TEST_F(ClientTest, MethodsHeadersAndBodiesTravelBothWays) {
  Reply hello = Reply::text(200, "hello");
  // One name in two spellings must come back from a single lookup as two values, in the order they
  // were sent.
  hello.headers.emplace_back("Set-Cookie", "a=1");
  hello.headers.emplace_back("set-cookie", "b=2");
  hello.headers.emplace_back("ETag", "\"v1\"");
  server->on("GET", "/doc", hello);
  server->on("POST", "/doc", Reply::text(201, "made"));
  server->on("PUT", "/doc", Reply::text(200, "put"));
  server->on("DELETE", "/doc", Reply{.status = 204});

  ClientOptions options;
  options.user_agent = "HALVENROD/0.1.0";
  Client client = make_client(options);

  // The route is registered as "/doc", so the query plays no part in matching, while the log keeps
  // the full target.
  Request get_request{.url = server->url("/doc?x=1")};
  get_request.headers.add("If-None-Match", "\"v0\"");
  auto got = client.perform(get_request);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->headers.get("etag"), "\"v1\"");
  EXPECT_EQ(got->headers.get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(got->headers.get_all("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_EQ(got->effective_url, server->url("/doc?x=1"));

  struct Case {
    Method method;
    std::string body;
    int status;
    std::string response_body;
  };
  // The PUT body holds a NUL after "raw". The explicit length of 9 (3 + 1 + 5) keeps the string
  // from ending there and shows that bodies travel by length.
  const Case cases[] = {
      {Method::Post, R"({"a":1})", 201, "made"},
      {Method::Put, std::string("raw\0bytes", 9), 200, "put"},
      {Method::Delete, "", 204, ""},
      {Method::Head, "", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.method)));
    Request request{.method = c.method, .url = server->url("/doc"), .body = c.body};
    if (!c.body.empty()) request.headers.add("Content-Type", "application/json");
    auto answer = client.perform(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.response_body);
  }
  // HEAD falls back to the GET route and announces the body's length without sending it.
  auto head = client.perform({.method = Method::Head, .url = server->url("/doc")});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.get("Content-Length"), "5");

  auto log = server->requests();
  // One GET, four table cases and the extra HEAD make six entries, in sending order.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/doc?x=1");
  EXPECT_EQ(log[0].header("If-None-Match"), "\"v0\"");
  EXPECT_EQ(log[0].header("User-Agent"), "HALVENROD/0.1.0");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, R"({"a":1})");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  // libcurl can add an Expect header to uploads by itself; none may reach the server here.
  EXPECT_FALSE(log[1].header("Expect"));
  EXPECT_EQ(log[2].method, "PUT");
  EXPECT_EQ(log[2].body, std::string("raw\0bytes", 9));
  EXPECT_EQ(log[3].method, "DELETE");
  EXPECT_EQ(log[4].method, "HEAD");
  // One client keeps its connection alive across requests.
  EXPECT_EQ(server->connections_accepted(), 1u);
}

TEST_F(ClientTest, NoUserAgentUnlessConfigured) {
  server->on("GET", "/", Reply::text(200, "x"));
  ASSERT_TRUE(get(make_client(), server->url("/")));
  // Without the option, apply_options leaves the user agent unset, and libcurl sends no such
  // header by default.
  EXPECT_FALSE(server->requests().at(0).header("User-Agent"));
}

TEST_F(ClientTest, StatusErrorsAreResponsesNotFailures) {
  server->on("GET", "/missing", Reply::text(404, "nope"));
  server->on("GET", "/busy", Reply::text(503, "later"));
  Client client = make_client();
  // A 404 or 503 is still a completed transfer, so the result holds a response and callers must
  // look at its status themselves.
  auto missing = get(client, server->url("/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
  auto busy = get(client, server->url("/busy"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
}

TEST_F(ClientTest, RedirectsFollowHttpsOnlyAndRespectTheLimit) {
  auto plain = start_server({.tls = false});
  ASSERT_NE(plain, nullptr);
  plain->on("GET", "/target", Reply::text(200, "plain"));
  server->on("GET", "/final", Reply::text(200, "arrived"));
  server->on("GET", "/one", Reply::redirect(302, "/final"));
  // An absolute location here and relative ones in the neighbouring routes cover both forms.
  server->on("GET", "/two", Reply::redirect(301, server->url("/one")));
  server->on("GET", "/three", Reply::redirect(307, "/two"));
  server->on("GET", "/down", Reply::redirect(302, plain->url("/target")));

  ClientOptions two;
  // From "/two" the chain is "/one", then "/final": two hops, just within the limit. Starting at
  // "/three" adds a third hop, which ends in an error.
  two.max_redirects = 2;
  Client client = make_client(two);

  auto followed = get(client, server->url("/two"));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->effective_url, server->url("/final"));

  auto too_many = get(client, server->url("/three"));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, ErrorKind::Redirect);

  // The target is plain http, which the redirect policy refuses as an unsupported protocol.
  // classify_failure reports that as Redirect only if a redirect was seen; otherwise it would be
  // Other. The empty log below shows that the plain server was never asked.
  auto downgrade = get(client, server->url("/down"));
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error().kind, ErrorKind::Redirect) << downgrade.error().message;
  EXPECT_TRUE(plain->requests().empty());

  ClientOptions none;
  // Zero turns following off, so the 302 itself becomes the answer, and its Location is left for
  // the caller.
  none.max_redirects = 0;
  auto unfollowed = get(make_client(none), server->url("/one"));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(unfollowed->headers.get("Location"), "/final");
}

// Requests that cannot be built never reach the server and never count as network trouble.
TEST_F(ClientTest, UnbuildableRequestsFailAsOther) {
  // The route exists so that a request slipping through would succeed and show up in the log.
  server->on("GET", "/", Reply::text(200, "x"));
  struct Case {
    const char* name;
    std::string url;
    http::Headers headers;
  };
  // The first four entries break valid_header_value or valid_header_name. The explicit length of 3
  // keeps the byte after the NUL in the second value. The last two have a URL without a host and a
  // scheme outside http and https.
  const Case cases[] = {
      {"CR LF in a value", server->url("/"), {{"If-None-Match", "\"a\"\r\nX-Injected: 1"}}},
      {"NUL in a value", server->url("/"), {{"If-Modified-Since", std::string("a\0b", 3)}}},
      {"space in a name", server->url("/"), {{"Bad Name", "v"}}},
      {"empty name", server->url("/"), {{"", "v"}}},
      {"malformed URL", "https://", {}},
      {"not http", "ftp://127.0.0.1/", {}},
  };
  Client client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client.perform({.url = c.url, .headers = c.headers});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Other) << answer.error().message;
  }
  EXPECT_TRUE(server->requests().empty());
  // Tabs and non-ASCII bytes are legal in values.
  auto fine = client.perform({.url = server->url("/"), .headers = {{"X-Note", "a\tb \xc3\xa9"}}});
  ASSERT_TRUE(fine) << fine.error().message;
}

TEST_F(ClientTest, ConnectFailuresAreConnectKind) {
  // The refusal happens at the TCP level, before any TLS handshake, so an https URL still gives
  // Connect and not Tls.
  auto refused = get(make_client(), "https://127.0.0.1:" + std::to_string(closed_port()) + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Connect);
  EXPECT_FALSE(refused.error().message.empty());
}

TEST_F(ClientTest, TimeLimitsEndATransferAsTimeout) {
  Reply slow_head = Reply::text(200, "late");
  // Three seconds is far beyond the 250 ms and 200 ms limits below, so no head can arrive before
  // either of them runs out.
  slow_head.delay_before_headers = 3s;
  server->on("GET", "/slow", slow_head);
  Reply stalled = Reply::text(200, std::string(64 * 1024, 'x'));
  stalled.chunk_size = 1024;
  // One 1024-byte chunk every 5 s averages about 205 bytes a second, well under the 4096 demanded
  // below, though the head and first chunk arrive normally.
  stalled.delay_between_chunks = 5s;
  server->on("GET", "/stall", stalled);

  Client client = make_client({.total_timeout = 250ms});
  auto by_client = get(client, server->url("/slow"));
  ASSERT_FALSE(by_client);
  EXPECT_EQ(by_client.error().kind, ErrorKind::Timeout);

  // The request's own limit replaces the client's.
  Client patient = make_client({.total_timeout = 60s});
  // If the client's 60 s still applied, the reply would arrive after 3 s and the request would
  // succeed.
  auto by_request = patient.perform({.url = server->url("/slow"), .timeout = 200ms});
  ASSERT_FALSE(by_request);
  EXPECT_EQ(by_request.error().kind, ErrorKind::Timeout);

  ClientOptions stall;
  // Both low-speed values must be above zero, or apply_options leaves the check out altogether.
  stall.low_speed_limit = 4096;
  stall.low_speed_time = 1s;
  auto stalled_body = get(make_client(stall), server->url("/stall"));
  ASSERT_FALSE(stalled_body);
  EXPECT_EQ(stalled_body.error().kind, ErrorKind::Timeout);
  // The head came before the stall, so the error still carries its status; the kind alone does not
  // tell how far a transfer got.
  EXPECT_EQ(stalled_body.error().response_status, 200);
}

TEST_F(ClientTest, BodyThatBreaksOffIsBodyRead) {
  struct Case {
    const char* name;
    bool chunked;
    CutMode mode;
  };
  const Case cases[] = {
      {"length, close", false, CutMode::Close},
      {"length, reset", false, CutMode::Reset},
      {"chunked, close", true, CutMode::Close},
      {"chunked, reset", true, CutMode::Reset},
  };
  Client client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply cut = Reply::text(200, std::string(100000, 'b'));
    cut.chunked = c.chunked;
    cut.chunk_size = 10000;
    // Half of the 100000 bytes get through, so the response has started. The same curl errors
    // before any head would be classified as SendFailed.
    cut.cut_after = 50000;
    cut.cut_mode = c.mode;
    server->on("GET", "/cut", cut);
    auto answer = get(client, server->url("/cut"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::BodyRead) << answer.error().message;
    EXPECT_EQ(answer.error().response_status, 200);
  }
  // A declared length the body never reaches.
  Reply short_body = Reply::text(200, "12345");
  // The head announces 10 bytes but only 5 follow, so the body counts as broken off even though
  // nothing was reset.
  short_body.content_length = 10;
  server->on("GET", "/short", short_body);
  auto answer = get(client, server->url("/short"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::BodyRead);
}

// A peer that reads the request and hangs up without any answer.
TEST(ClientSendTest, ConnectionClosedBeforeAnyAnswerIsSendFailed) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The peer needs its own thread, because the request below blocks until the connection is
  // closed.
  std::thread hang_up([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    // The request is read before closing, since closing with unread data can make TCP send a reset
    // instead of an orderly end.
    char buf[4096];
    (void)::recv(c, buf, sizeof buf, 0);
    ::close(c);
  });
  // Plain http keeps TLS out of it: a hang-up during a handshake could be reported as Tls instead.
  auto answer =
      get(make_client(), "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  // Joined before the socket is closed and before the assertions, because a failed ASSERT returns
  // at once and destroying a joinable thread ends the process.
  hang_up.join();
  ::close(fd);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::SendFailed) << answer.error().message;
  EXPECT_EQ(answer.error().response_status, 0);
}

TEST_F(ClientTest, CallbacksStreamTheBodyAndCanStopIt) {
  const std::string big(300000, 'z');
  Reply reply = Reply::text(200, big);
  reply.chunk_size = 8192;
  server->on("GET", "/big", reply);
  Client client = make_client();

  std::string streamed;
  int head_status = 0;
  auto whole = client.perform({.url = server->url("/big"),
                               .on_head =
                                   [&](const ResponseHead& head) {
                                     head_status = head.status;
                                     return true;
                                   },
                               .on_body =
                                   [&](std::string_view chunk) {
                                     streamed.append(chunk);
                                     return true;
                                   }});
  ASSERT_TRUE(whole);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(streamed, big);
  // With a body callback set, the chunks go only there and the response's own body stays empty.
  EXPECT_TRUE(whole->body.empty());

  std::size_t seen = 0;
  auto stopped =
      client.perform({.url = server->url("/big"), .on_body = [&](std::string_view chunk) {
                        seen += chunk.size();
                        // The chunk that reaches 20000 is still counted before false is returned.
                        // With 8192-byte chunks the totals would be 8192, 16384 and 24576,
                        // stopping at the third, far short of 300000.
                        return seen < 20000;
                      }});
  ASSERT_FALSE(stopped);
  // curl itself only sees a failed callback; classify_failure checks the caller's abort before it
  // looks at the curl code.
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
  EXPECT_LT(seen, big.size());

  server->on("GET", "/gone", Reply::text(410, "body never read"));
  bool body_called = false;
  auto refused =
      client.perform({.url = server->url("/gone"),
                      .on_head = [](const ResponseHead& head) { return head.status < 400; },
                      .on_body =
                          [&](std::string_view) {
                            body_called = true;
                            return true;
                          }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Aborted);
  // The refused status stays in the error, so a caller can still learn why its head callback said
  // no.
  EXPECT_EQ(refused.error().response_status, 410);
  EXPECT_FALSE(body_called);
}

// The test CA is trusted only through the test hook, and a certificate must name the host.
TEST(ClientTlsTest, CertificatesAreVerified) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks to trust the test CA";
#endif
  // The certificate gets the cdn name but not the other one that is routed below.
  auto server = start_server({.extra_names = {"cdn.halvenrod.test"}});
  ASSERT_NE(server, nullptr);
  server->on("GET", "/", Reply::text(200, "ok"));
  {
    // Lives only in this block, so its settings end before the next set of hooks is made.
    ScopedTestHooks without_ca({}, /*trust_test_ca=*/false);
    auto untrusted = get(make_client(), server->url("/"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, ErrorKind::Tls) << untrusted.error().message;
  }
  {
    // A route changes only where the connection goes. The URL, the Host header and the name
    // checked against the certificate stay as they were.
    ScopedTestHooks hooks({ScopedTestHooks::route("cdn.halvenrod.test", 443, *server),
                           ScopedTestHooks::route("other.halvenrod.test", 443, *server)});
    auto trusted = get(make_client(), server->url("/"));
    ASSERT_TRUE(trusted) << trusted.error().message;
    auto named = get(make_client(), "https://cdn.halvenrod.test/");
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(server->requests().back().header("Host"), "cdn.halvenrod.test");
    // Server and CA are the same as in the request before, so only the host name check can make
    // this one fail.
    auto wrong_name = get(make_client(), "https://other.halvenrod.test/");
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind, ErrorKind::Tls) << wrong_name.error().message;
  }
}

TEST(ClientPinningTest, PinnedHostGoesToItsAddressWithoutDnsOrProxy) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "needs the test hooks to trust the test CA";
#endif
  ScopedTestHooks hooks;
  auto server = start_server({.extra_names = {"home.lan.test"}});
  ASSERT_NE(server, nullptr);
  server->on("POST", "/lan/v1/challenge", Reply::text(200, "{}", "application/json"));

  // A proxy in the environment must not catch a client that refuses proxies. The hooks
  // put the original proxy variables back afterwards.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  // Nothing listens on that port, so a request that does go through the proxy fails to connect.
  setenv("https_proxy", dead_proxy.c_str(), 1);

  ClientOptions lan;
  lan.max_redirects = 0;
  lan.proxy = ProxyPolicy::None;
  lan.connect_timeout = 4s;
  lan.total_timeout = 12s;
  // apply_options turns this into a host:port:address entry for curl, so the name needs no DNS
  // lookup. An address containing a colon would get square brackets.
  lan.pinned.push_back({"home.lan.test", server->port(), "127.0.0.1"});
  const std::string url =
      "https://home.lan.test:" + std::to_string(server->port()) + "/lan/v1/challenge";
  auto answer = make_client(lan).perform({.method = Method::Post, .url = url, .body = "{}"});

  // The counter-check: only the proxy policy differs. Its failure proves that the proxy variable
  // was in force while the first request got past it.
  ClientOptions through_proxy = lan;
  through_proxy.proxy = ProxyPolicy::System;
  auto proxied =
      make_client(through_proxy).perform({.method = Method::Post, .url = url, .body = "{}"});

  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  // The port appears in Host because it is not the https default, unlike the 443 case in the
  // certificate test.
  EXPECT_EQ(server->requests().at(0).header("Host"),
            "home.lan.test:" + std::to_string(server->port()));
  ASSERT_FALSE(proxied);
  EXPECT_EQ(proxied.error().kind, ErrorKind::Connect);
}

#ifndef HALV_TEST_HOOKS
// A release build reads no test variable: the test CA stays untrusted and no route applies.
TEST(ClientReleaseTest, TestHooksAreCompiledOut) {
  auto server = start_server();
  ASSERT_NE(server, nullptr);
  server->on("GET", "/", Reply::text(200, "ok"));
  // The same kind of hooks as in test builds, set on purpose to show that they change nothing
  // here.
  ScopedTestHooks hooks({ScopedTestHooks::route("cdn.halvenrod.test", 443, *server)});
  auto untrusted = get(make_client(), server->url("/"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::Tls);
  // The handshake fails before any HTTP request is sent, so the log stays empty.
  EXPECT_TRUE(server->requests().empty());
}
#endif

TEST(ResponseHeadParserTest, KeepsOnlyTheLastHead) {
  // Three heads arrive in a row, and each status line clears the status, fields and completion of
  // the one before. The last status line has no reason phrase, only a trailing space, and "two" is
  // padded on both sides to exercise the trimming.
  ResponseHeadParser parser;
  for (std::string_view line :
       {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n", "HTTP/1.1 100 Continue\r\n", "\r\n",
        "HTTP/2 200 \r\n", "etag: \"a\"\r\n", "Vary: one\r\n", "vary:  two \r\n", "\r\n"})
    parser.feed(line);
  EXPECT_TRUE(parser.complete());
  // This flag is set at the blank line that ends the 302 head, and unlike the fields it outlives
  // the later heads.
  EXPECT_TRUE(parser.redirect_seen());
  EXPECT_EQ(parser.head().status, 200);
  EXPECT_FALSE(parser.head().headers.get("Location"));
  EXPECT_EQ(parser.head().headers.get("ETag"), "\"a\"");
  EXPECT_EQ(parser.head().headers.get_all("vary"), (std::vector<std::string_view>{"one", "two"}));
}

}  // namespace
}  // namespace halvenrod::http
