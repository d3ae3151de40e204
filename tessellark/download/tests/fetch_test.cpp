/*
 * Runs the download engine end to end against the fixture's local HTTPS server. A test sets the
 * server's replies, downloads through the blocking form or a client of its own, then checks the
 * result, the files on disk and often the requests the server saw. The cache tests first fill the
 * URL cache with a good copy, then change or stop the server and download the same entry again, so
 * the order of these steps matters. What they watch is the pair of cached file and sidecar, which
 * must keep describing the same bytes.
 */
#include "tessellark/download/fetch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "connect_proxy.hpp"
#include "network_fixture.hpp"
#include "tessellark/download/blocking.hpp"
#include "tessellark/download/cache_meta.hpp"
#include "tessellark/download/test_hooks.hpp"

namespace tessellark {
namespace {

using namespace std::chrono_literals;
using halvenrod::testsupport::CutMode;
using halvenrod::testsupport::Reply;
using test::names_in;
using test::read_file;
using test::RecordingHandler;
using test::ScopedEnv;
using test::sha1_of;
using Tag = EntryErrorKind::Tag;

// The quotes belong to the ETag value itself, so they come back in If-None-Match and appear
// escaped in the sidecar's JSON.
constexpr const char* kEtag = "\"v1\"";
constexpr const char* kDate = "Wed, 21 Oct 2015 07:28:00 GMT";

// Adds to the network fixture a reply that carries validators and a recorder for progress. The
// recorder lives as long as the test, so calls from several downloads pile up in it unless
// cleared.
class FetchTest : public test::NetworkTest {
 protected:
  // Builds a reply with both an ETag and a date. Repeat downloads in the tests below count on the
  // server answering 304 while the validators still match; another etag makes it send the body.
  Reply resource(std::string body, std::string etag = kEtag) {
    Reply r;
    r.body = std::move(body);
    r.resource = true;
    r.etag = std::move(etag);
    r.last_modified = kDate;
    return r;
  }
  EntryResult download(const Entry& e) { return download_entry_blocking(e, handler); }
  RecordingHandler handler;
};

TEST_F(FetchTest, FirstDownloadWritesFileAndExactSidecarInAPrivateCache) {
  const std::string body = body_of(5000);
  server->on("GET", "/meta.json", resource(body));
  Entry e = cached_entry_for_url(server->url("/meta.json"));
  auto r = download(e);
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->inner.size, body.size());
  EXPECT_EQ(r->inner.sha1, sha1_of(body));
  EXPECT_EQ(read_file(e.core.file), body);
  // Compares the full text, so key order, spacing and escaping are all fixed, not just the values.
  EXPECT_EQ(read_file(sidecar_path(e.core.file)),
            R"({"url":")" + e.core.url + R"(","size":5000,"sha1":")" + encode_hex_bytes(sha1_of(body)) +
                R"(","etag":"\"v1\"","last_modified":")" + kDate + R"("})");
  // Nothing but the file and its sidecar, in a folder only this user can enter.
  const std::string name = e.core.file.filename().string();
  // The list is sorted, and a name sorts before the same name with a suffix. A leftover temporary
  // file would show up as a third element.
  EXPECT_EQ(names_in(e.core.file.parent_path()), (std::vector<std::string>{name, name + ".cache"}));
  struct stat st{};
  ASSERT_EQ(::stat(e.core.file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Progress of a single entry: (0,1,0,0) first, (1,1,bytes,0) last.
  ASSERT_GE(handler.calls.size(), 3u);
  EXPECT_EQ(handler.calls.front(), test::Progress(0, 1, 0, 0));
  EXPECT_EQ(handler.calls.back(), test::Progress(1, 1, 5000, 0));
}

TEST_F(FetchTest, TheUrlCacheFolderMustBeTheUsersOwnAndNoLink) {
  server->on("GET", "/m", resource("x"));
  Entry e = cached_entry_for_url(server->url("/m"));
  const auto cache_dir = e.core.file.parent_path();
  const auto elsewhere = folder.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(cache_dir.parent_path());
  // The link sits exactly where the cache folder belongs. Its target is the user's own folder, yet
  // the download must fail and write nothing through the link.
  std::filesystem::create_directory_symlink(elsewhere, cache_dir);
  auto linked = download(e);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind.tag(), Tag::Internal);
  EXPECT_TRUE(names_in(elsewhere).empty());

  std::filesystem::remove(cache_dir);
  std::filesystem::create_directory(cache_dir);
  // Set explicitly because the umask would trim the mode given at creation. A folder open to
  // everyone is refused with an error, not quietly tightened and used.
  std::filesystem::permissions(cache_dir, std::filesystem::perms::all);
  auto shared = download(e);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().kind.tag(), Tag::Internal);
  EXPECT_TRUE(names_in(cache_dir).empty());
}

TEST_F(FetchTest, NotModifiedKeepsFileAndSidecarUntouched) {
  server->on("GET", "/meta.json", resource("version one"));
  Entry e = cached_entry_for_url(server->url("/meta.json"));
  ASSERT_TRUE(download(e));
  // Inode and modification time together catch both ways of rewriting: replacing the file would
  // give a new inode, writing in place would move the time.
  struct stat before{};
  ASSERT_EQ(::stat(e.core.file.c_str(), &before), 0);
  const std::string sidecar = read_file(sidecar_path(e.core.file));

  // A 304 has no body, so the handle has to be opened on the cached file for the caller to read
  // anything.
  e.keep_open = true;
  auto r = download(e);
  ASSERT_TRUE(r) << to_string(r.error());
  auto requests = server->requests_for("/meta.json");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("if-none-match"), kEtag);
  EXPECT_EQ(requests[1].header("if-modified-since"), kDate);
  EXPECT_EQ(requests[1].header("user-agent"), "tessellark/5.0.5");
  ASSERT_TRUE(r->inner.handle);
  EXPECT_EQ(test::read_all(*r->inner.handle), "version one");
  struct stat after{};
  ASSERT_EQ(::stat(e.core.file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(sidecar_path(e.core.file)), sidecar);
}

TEST_F(FetchTest, ServerDownServesTheVerifiedCopyAndTracesOnlyForOne) {
  server->on("GET", "/meta.json", resource("cached body"));
  Entry e = cached_entry_for_url(server->url("/meta.json"));
  ASSERT_TRUE(download(e));
  const std::string path = "/meta.json";
  // The entry already holds its URL, so the next downloads go to a port where the connection is
  // refused.
  server.reset();  // nothing listens on the port any more

  {
    ScopedEnv trace("HALVENROD_VERIFY_HTTP", "1");
    ::testing::internal::CaptureStderr();
    auto r = download(e);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->inner.sha1, sha1_of("cached body"));
    std::vector<std::string> phases;
    std::regex line(R"(HALVENROD_VERIFY_HTTP phase=(\w+) host=127\.0\.0\.1 path=/meta\.json validated_cache=(true|false) elapsed_ms=\d+\n)");
    // Collects each trace line as "phase:validated". The flag turns true at cache_checked, once
    // the copy has been verified, and stays true through the fallback.
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
      phases.push_back((*it)[1].str() + ":" + (*it)[2].str());
    EXPECT_EQ(phases, (std::vector<std::string>{"client_start:false", "client_ready:false", "cache_checked:true",
                                                "request_start:true", "verified_cache_fallback:true"}))
        << err;
    EXPECT_NE(err.find("phase=client_start host=127.0.0.1 path=/meta.json validated_cache=false elapsed_ms=0\n"),
              std::string::npos);
  }
  // Entries outside the URL cache and batches write no client lines.
  {
    ScopedEnv trace("HALVENROD_VERIFY_HTTP", "1");
    ::testing::internal::CaptureStderr();
    // A plain entry has no cached copy to fall back on, so it fails. The check for request_failed
    // below shows that this failure leaves no such line either, while the batch still reports its
    // fallback.
    EXPECT_FALSE(download(new_entry(e.core.url, folder.path() / "plain")));
    DownloadBatch batch;
    batch.entries.push_back(e);
    auto r = download_batch_blocking(batch, handler);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->failed.empty());
    EXPECT_EQ(err.find("client_"), std::string::npos) << err;
    EXPECT_NE(err.find("phase=verified_cache_fallback"), std::string::npos) << err;
    EXPECT_EQ(err.find("phase=request_failed"), std::string::npos) << err;
  }
  // Only the exact value "1" switches tracing on; "true", "1 " with a trailing space, an empty
  // value and an unset variable do not. The download itself succeeds from the cache in each case.
  for (std::optional<std::string> value : {std::optional<std::string>("0"), std::optional<std::string>("true"),
                                           std::optional<std::string>("1 "), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
    ScopedEnv trace("HALVENROD_VERIFY_HTTP", value);
    ::testing::internal::CaptureStderr();
    auto r = download(e);
    EXPECT_TRUE(r);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << value.value_or("<unset>");
  }

  // Without a valid copy the same failure is an error, traced as such.
  std::filesystem::remove(sidecar_path(e.core.file));
  ScopedEnv trace("HALVENROD_VERIFY_HTTP", "1");
  ::testing::internal::CaptureStderr();
  auto r = download(e);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind.tag(), Tag::Internal);
  EXPECT_NE(err.find("phase=request_failed host=127.0.0.1 path=/meta.json validated_cache=false"), std::string::npos)
      << err;
}

TEST_F(FetchTest, RefusedStatusesFailWithTheStatusAndLeaveNothing) {
  // A plain entry sends no validators, so a 304 has no copy to stand for and counts as a refused
  // status just like the 404.
  server->on("GET", "/nm", Reply{.status = 304});
  server->on("GET", "/gone", Reply::text(404, "not here"));
  for (const auto& [path, status] : {std::pair{"/nm", 304}, std::pair{"/gone", 404}}) {
    Entry e = new_entry(server->url(path), folder.path() / "out" / "f.bin");
    auto r = download(e);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind.tag(), Tag::InvalidStatus);
    EXPECT_EQ(r.error().kind.status(), status);
    EXPECT_FALSE(std::filesystem::exists(e.core.file));
  }
}

TEST_F(FetchTest, OneChangedByteFailsTheSha1AndLeavesNothingOnDisk) {
  std::string body = body_of(40000);
  const HexBytes good = sha1_of(body);
  // Flips one bit after the good digest was taken. The length stays 40000, so the size check
  // passes and only the digest can catch it.
  body[12345] ^= 1;
  server->on("GET", "/lib.jar", Reply::text(200, body, "application/java-archive"));
  Entry e = new_entry(server->url("/lib.jar"), folder.path() / "libs" / "lib.jar");
  e.expected_size = static_cast<std::uint32_t>(body.size());
  e.expected_sha1 = good;
  auto r = download(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind.tag(), Tag::InvalidSha1);
  // names_in also yields an empty list for a missing folder, so this holds whether or not "libs"
  // was created.
  EXPECT_TRUE(names_in(folder.path() / "libs").empty());
}

TEST_F(FetchTest, BodyBrokenTwiceThenWholeSucceedsAfterThreeRequests) {
  // One body small enough to be written on the runtime's thread, one large enough for the pool.
  for (std::size_t size : {std::size_t{100000}, std::size_t{400000}}) {
    const std::string body = body_of(size);
    Reply whole = Reply::text(200, body);
    Reply reset = whole;
    // For a size of 100000 the three attempts send up to 30000, 50000 and 100000 bytes. The
    // progress total therefore lies between 150000, if the reset lost everything, and 180000.
    reset.cut_after = size * 3 / 10;
    reset.cut_mode = CutMode::Reset;
    Reply closed = whole;
    closed.cut_after = size / 2;
    const std::string path = "/big" + std::to_string(size);
    // The replies are used up one per request. The default of two retries allows exactly the three
    // requests needed to reach the whole one.
    server->on("GET", path, std::vector<Reply>{reset, closed, whole});
    Entry e = new_entry(server->url(path), folder.path() / path.substr(1));
    e.expected_size = static_cast<std::uint32_t>(body.size());
    e.expected_sha1 = sha1_of(body);
    handler.calls.clear();
    auto r = download(e);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(server->requests_for(path).size(), 3u);
    EXPECT_EQ(read_file(e.core.file), body);
    // The abandoned attempts stay counted in the single form's progress. A reset may drop
    // bytes still in flight, so the first attempt counts at most what the server sent.
    const auto [count, total, bytes, total_bytes] = handler.calls.back();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(total_bytes, static_cast<std::uint32_t>(size));
    EXPECT_LE(bytes, static_cast<std::uint32_t>(size * 3 / 10 + size / 2 + size));
    EXPECT_GE(bytes, static_cast<std::uint32_t>(size / 2 + size));
  }
}

TEST_F(FetchTest, LargeBodyStreamsThroughTheDiskQueueIntact) {
  const std::string body = body_of(12 << 20);
  server->on("GET", "/client.jar", Reply::text(200, body));
  Entry e = new_entry(server->url("/client.jar"), folder.path() / "versions" / "client.jar");
  e.expected_size = static_cast<std::uint32_t>(body.size());
  e.expected_sha1 = sha1_of(body);
  e.keep_open = true;
  auto r = download(e);
  ASSERT_TRUE(r) << to_string(r.error());
  ASSERT_TRUE(r->inner.handle);
  // Reading the handle gives the whole body, so it must be positioned at the start and not where
  // the last write ended.
  EXPECT_EQ(test::read_all(*r->inner.handle), body);
  EXPECT_EQ(names_in(folder.path() / "versions"), std::vector<std::string>{"client.jar"});
}

TEST_F(FetchTest, FailedRefreshServesTheGoodCachedCopy) {
  server->on("GET", "/meta.json", resource("good old copy"));
  Entry e = cached_entry_for_url(server->url("/meta.json"));
  ASSERT_TRUE(download(e));
  const std::string sidecar = read_file(sidecar_path(e.core.file));

  // A 200 whose body breaks on every restart: the still-valid copy serves, as when the
  // server is unreachable.
  Reply changed = resource(body_of(60000), "\"v2\"");
  changed.cut_after = 20000;
  changed.cut_mode = CutMode::Reset;
  server->on("GET", "/meta.json", changed);
  e.keep_open = true;
  auto r = download(e);
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(server->requests_for("/meta.json").size(), 4u);  // the first, then three broken bodies
  EXPECT_EQ(r->inner.sha1, sha1_of("good old copy"));
  ASSERT_TRUE(r->inner.handle);
  EXPECT_EQ(test::read_all(*r->inner.handle), "good old copy");
  EXPECT_EQ(read_file(e.core.file), "good old copy");
  // The sidecar must not pick up "v2" from the broken reply. It would then pair the new etag with
  // the old bytes, and a later 304 would confirm the wrong content.
  EXPECT_EQ(read_file(sidecar_path(e.core.file)), sidecar);
  const std::string name = e.core.file.filename().string();
  EXPECT_EQ(names_in(e.core.file.parent_path()), (std::vector<std::string>{name, name + ".cache"}));
}

TEST_F(FetchTest, OnlineTheCachedCopyMustMatchTheEntryAsOffline) {
  // A copy cached without expectations, then asked for by entries that expect other bytes:
  // neither a 304 nor an unreachable server may serve it.
  server->on("GET", "/meta.json", resource("cached bytes"));
  Entry plain = cached_entry_for_url(server->url("/meta.json"));
  ASSERT_TRUE(download(plain));
  // A bare 304 for every request, whether or not the client sent validators.
  Reply not_modified;
  not_modified.status = 304;
  server->on("GET", "/meta.json", not_modified);

  Entry other_sha1 = plain;
  other_sha1.expected_sha1 = sha1_of("fresh bytes");
  Entry other_size = plain;
  other_size.expected_size = 5;
  // The cached copy is 12 bytes with another digest, so it fails one entry's SHA-1 and the other's
  // size of 5. With no usable copy the request goes out unconditional, and the 304 becomes an
  // InvalidStatus error.
  for (const Entry* e : {&other_sha1, &other_size}) {
    auto r = download(*e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind.tag(), Tag::InvalidStatus) << to_string(r.error().kind);
    // The copy was not offered for revalidation either.
    EXPECT_EQ(server->requests_for("/meta.json").back().header("if-none-match"), std::nullopt);
  }
  // The entry the copy does match is still served on a 304.
  ASSERT_TRUE(download(plain));
}

TEST_F(FetchTest, ANewBodyWithoutValidatorsRemovesTheOldSidecar) {
  server->on("GET", "/meta.json", resource("with validators"));
  Entry e = cached_entry_for_url(server->url("/meta.json"));
  ASSERT_TRUE(download(e));
  ASSERT_TRUE(std::filesystem::exists(sidecar_path(e.core.file)));
  server->on("GET", "/meta.json", Reply::text(200, "no validators now"));
  ASSERT_TRUE(download(e));
  EXPECT_EQ(read_file(e.core.file), "no validators now");
  // The old sidecar holds the size, digest and etag of the replaced body, so keeping it would
  // describe bytes that are gone.
  EXPECT_FALSE(std::filesystem::exists(sidecar_path(e.core.file)));
}

TEST_F(FetchTest, BehindAProxyOnlyTheServersAnswerCounts) {
  // The proxy's own "200 Connection established" must not pass for the server's answer:
  // a 500 is no content, and a 304 still serves the good copy.
  test::ConnectProxy proxy;
  // Declared after the proxy, so the variable is restored before the proxy shuts down.
  ScopedEnv https_proxy("https_proxy", proxy.url());
  server->on("GET", "/broken", Reply::text(500, "server error page"));
  server->on("GET", "/meta.json", resource("good copy"));
  Entry e = cached_entry_for_url(server->url("/meta.json"));
  ASSERT_TRUE(download(e));
  const std::string sidecar = read_file(sidecar_path(e.core.file));

  Entry broken = new_entry(server->url("/broken"), folder.path() / "broken");
  auto failed = download(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind.status(), 500);
  // Only the cache folder from the first download remains: neither the error page nor a temporary
  // file was left behind.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"cache"});

  e.keep_open = true;
  auto r = download(e);
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(server->requests_for("/meta.json").back().header("if-none-match"), kEtag);
  ASSERT_TRUE(r->inner.handle);
  EXPECT_EQ(test::read_all(*r->inner.handle), "good copy");
  EXPECT_EQ(read_file(e.core.file), "good copy");
  EXPECT_EQ(read_file(sidecar_path(e.core.file)), sidecar);
  ASSERT_FALSE(proxy.tunnels().empty());
  // With the scheme cut off, the server's origin is "host:port", the same form as a CONNECT
  // target. This proves that the requests really went through the proxy.
  EXPECT_EQ(proxy.tunnels().front(), server->origin().substr(std::string_view("https://").size()));
}

#ifdef HALV_TEST_HOOKS
TEST_F(FetchTest, ATransferWaitsForTheDiskAndGoesOnWhenItCatchesUp) {
  // The writer is held back until the queue is full, so the transfer must pause and resume.
  const std::string body = body_of(4 << 20);
  server->on("GET", "/slow-disk", Reply::text(200, body));
  // Each queued write first waits for one transfer pause, with 30 s as the limit. The body must be
  // larger than the queue holds, otherwise no pause would come.
  test_hooks::set_before_queued_write([] { test_hooks::wait_for_pauses(1, 30s); });
  Entry e = new_entry(server->url("/slow-disk"), folder.path() / "slow-disk");
  e.expected_size = static_cast<std::uint32_t>(body.size());
  e.expected_sha1 = sha1_of(body);
  auto r = download(e);
  // Cleared before the first assertion, because a failing ASSERT leaves the test at once and the
  // hook would stay set for later tests.
  test_hooks::set_before_queued_write({});
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_GE(test_hooks::transfer_pauses(), 1u);
  EXPECT_GE(test_hooks::transfer_resumes(), 1u);
  EXPECT_EQ(read_file(e.core.file), body);
  // One request shows that the pause held the same transfer open and did not turn into a retry.
  EXPECT_EQ(server->requests_for("/slow-disk").size(), 1u);
}
#endif

TEST_F(FetchTest, OversizedBodyIsCutOffAsSoonAsItPassesTheExpectedSize) {
  Reply endless = Reply::text(200, body_of(4 << 20));
  // 4 MiB in 16 KiB chunks makes 256 chunks, well over a second with the delays. The first chunk
  // alone already exceeds the expected 100 bytes.
  endless.chunk_size = 16 * 1024;
  endless.delay_between_chunks = 5ms;
  server->on("GET", "/huge", endless);
  Entry e = new_entry(server->url("/huge"), folder.path() / "small");
  e.expected_size = 100;
  auto r = download(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind.tag(), Tag::InvalidSize);
  // Element 2 is the byte count, so even the last report must not include bytes beyond the
  // expected size.
  EXPECT_LE(std::get<2>(handler.calls.back()), 100u);
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST_F(FetchTest, RedirectsAreFollowedOnlyToHttps) {
  server->on("GET", "/data", Reply::text(200, "payload"));
  server->on("GET", "/to-https", Reply::redirect(302, server->url("/data")));
  // Same port and path as the accepted case but with plain http, so it is the scheme that gets the
  // redirect refused.
  server->on("GET", "/to-http", Reply::redirect(302, "http://localhost:" + std::to_string(server->port()) + "/data"));
  auto ok = download(new_entry(server->url("/to-https"), folder.path() / "a"));
  ASSERT_TRUE(ok) << to_string(ok.error());
  EXPECT_EQ(read_file(folder.path() / "a"), "payload");

  auto refused = download(new_entry(server->url("/to-http"), folder.path() / "b"));
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().kind.tag(), Tag::Internal);
  // std::get throws if the internal error holds another alternative, so an I/O error here would
  // fail the test too.
  const auto& err = std::get<halvenrod::http::Error>(*refused.error().kind.internal_error());
  EXPECT_EQ(err.kind, halvenrod::http::ErrorKind::Redirect);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "b"));
}

TEST_F(FetchTest, StalledServerFailsWithATimeoutInsteadOfHanging) {
  Reply stalled = Reply::text(200, body_of(64 * 1024));
  // 1024 bytes every 3 s is about 341 bytes per second, below the limit of 1024 set for a 1 s
  // window. Without the timeout, the 64 chunks would take over three minutes.
  stalled.chunk_size = 1024;
  stalled.delay_between_chunks = 3s;
  server->on("GET", "/slow", stalled);
  auto options = download_client_options();
  options.low_speed_limit = 1024;
  options.low_speed_time = 1s;
  auto client = build_download_client(options);
  ASSERT_TRUE(client);
  Entry e = new_entry(server->url("/slow"), folder.path() / "slow");
  // With retries left, the same stall would be waited out again before the error came back.
  e.retries = 0;
  // Uses the async form because it accepts a client, here the one built with the short limits.
  auto r = block_on_sync([&](Runtime& rt) { return download_entry_async(rt, *client, e, handler); }).value();
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind.tag(), Tag::Internal);
  EXPECT_EQ(std::get<halvenrod::http::Error>(*r.error().kind.internal_error()).kind,
            halvenrod::http::ErrorKind::Timeout);
  EXPECT_FALSE(std::filesystem::exists(e.core.file));
}

TEST_F(FetchTest, ConnectionsAreReusedAcrossCalls) {
  server->on("GET", "/a", Reply::text(200, "a"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(download(new_entry(server->url("/a"), folder.path() / "a")));
  // Three separate blocking calls over one connection mean the connection must outlive the call
  // that opened it.
  EXPECT_EQ(server->connections_accepted(), 1u);
}

}  // namespace
}  // namespace tessellark
