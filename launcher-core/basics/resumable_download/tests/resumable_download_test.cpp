/*
 * Runs the resumable download against a local test server and a fresh folder on disk, checking
 * what lands, what stays for a resume and which requests were sent. The fixture's `SetUp` starts
 * the server, opens the folder and builds the client. A test then programs a reply for `/f.jar`,
 * may seed the slot with a part and a receipt, and calls `download`, which records the progress
 * reports. The expected size and digest come from a body chosen by the test, apart from what the
 * server sends, so a reply can be wrong on purpose. Saved receipts, entity tags and response
 * headers are also checked directly, without a request.
 */
#include "core/resumable_download/resumable_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/digest/sha256.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "testsupport/server.hpp"
#include "platform/testing/failure.hpp"
#ifdef HALV_TEST_HOOKS
#include "platform/file_flush_observer.hpp"
#endif

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

using fixtures::read_bytes;
using fixtures::write_bytes;
namespace fs = std::filesystem;

// All three names share one folder, which lets `download_resumable` take its short cut: while
// `pending` does not exist, it treats the slot as empty after a single look. Clearing the slot
// removes the files but not the folder, so later downloads in the same test take the longer way.
const PendingSlot kSlot{"pending/download.part", "pending/download.json", "pending/download.next"};
constexpr std::string_view kDestination = "cache/file";
// The double quotes are part of the tag. `is_valid_etag` rejects the text without them, and then
// no receipt would be written.
constexpr std::string_view kTag = "\"v1\"";

// The letters repeat only every 26 bytes, since 7 and 26 share no factor, so a tail joined at
// offset 400 instead of 410 would show. A shorter content is a prefix of a longer one:
// `content(999) + "!"` has the length of `content(1000)` and differs from it in the last byte
// alone.
std::string content(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// `body` as a file under the strong tag: ranges and conditions answered as a file server does.
testsupport::Reply tagged_resource(const std::string& body) {
  testsupport::Reply reply;
  reply.body = body;
  reply.resource = true;
  reply.etag = std::string(kTag);
  return reply;
}

// Members are destroyed in reverse order of declaration: the client goes before the server it
// talks to, and the test hooks, declared first, outlast everything else. The server, folder and
// client start empty because each is made by a step in `SetUp` that can fail.
class ResumableDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    // The macro returns from `SetUp`, and GoogleTest then does not run the test body, so no test
    // dereferences the members left empty here.
    GTEST_SKIP() << "the local HTTPS server is trusted only with the test hooks";
#endif
    ASSERT_TRUE(dir_.created());
    auto server = testsupport::Server::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto folder = open_install_folder(dir_.path());
    ASSERT_TRUE(folder);
    folder_.emplace(std::move(*folder));
    auto client = build_http_client();
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
  }

  // Size and digest describe `body`, whatever the server is set to send. Calling this twice with
  // the same body gives the same digest and URL, which is what lets a receipt from one call match
  // the next. The handover of whole bodies stays off until a test sets `take_whole`.
  DownloadSource source_for(const std::string& body) {
    auto url = url::parse(server_->url("/f.jar"));
    return DownloadSource{*url, ExpectedContent{body.size(), crypto::DigestAlgorithm::Sha256, sha256_hex(body)}};
  }

  // A part of `prefix` with a receipt for `source` under `tag`.
  void seed_part(const DownloadSource& source, std::string_view prefix, std::string_view tag = kTag) {
    // The prefix is not checked against the source: `load_resume_state` looks only at the part's
    // length and at the receipt. Tests use this to plant wrong bytes that still qualify for a
    // resume.
    write_bytes(dir_.path() / kSlot.part, prefix);
    write_bytes(dir_.path() / kSlot.receipt,
                write_resume_receipt({source.expected.digest_hex, hash_download_url(source.url), std::string(tag)}));
  }

  CoreResult<void> download(const DownloadSource& source) {
    // Cleared for each call, so the first and last events belong to this download alone.
    events_.clear();
    return download_resumable(*folder_, *client_, kSlot, source, kDestination,
                              [this](std::uint64_t done, std::uint64_t total) { events_.emplace_back(done, total); });
  }

  bool exists(const PendingSlot& slot, const std::string PendingSlot::*member) const {
    return fs::exists(dir_.path() / (slot.*member));
  }
  // Looks at the three files only; the folder around them may remain.
  bool slot_empty() const {
    return !exists(kSlot, &PendingSlot::part) && !exists(kSlot, &PendingSlot::receipt) &&
           !exists(kSlot, &PendingSlot::next);
  }

  testsupport::ScopedTestHooks hooks_;
  fixtures::FreshFolder dir_;
  std::unique_ptr<testsupport::Server> server_;
  std::optional<InstallFolder> folder_;
  std::optional<http::Client> client_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events_;
};

TEST_F(ResumableDownloadTest, FreshDownloadLandsVerifiedAndEmptiesTheSlot) {
  // 300000 bytes exceed the write block of 262144, so at least one write happens while the body is
  // still arriving, and not only in the final flush.
  const std::string body = content(300000);
  testsupport::Reply reply = testsupport::Reply::text(200, body, "application/java-archive");
  reply.etag = std::string(kTag);
  server_->on("GET", "/f.jar", reply);

  ASSERT_TRUE(download(source_for(body)));
  EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
  EXPECT_TRUE(slot_empty());
  auto requests = server_->requests_for("/f.jar");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(requests[0].header("Range"));
  ASSERT_GE(events_.size(), 2U);
  // The report of 0 bytes comes from the response head, before any body. The full count is
  // reported on the last chunk and again once the digest matches, so the last event is the
  // complete size either way.
  EXPECT_EQ(events_.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{body.size()}));
  EXPECT_EQ(events_.back(), std::make_pair(std::uint64_t{body.size()}, std::uint64_t{body.size()}));

  // A receipt and a scratch copy left without their part are cleared by the next fresh download.
  fs::remove(dir_.path() / kDestination);
  // These leftovers must go before the new receipt is made: it is opened as a file that must not
  // exist yet, so a stale one would make the download fail.
  write_bytes(dir_.path() / kSlot.receipt, "{}");
  write_bytes(dir_.path() / kSlot.next, "stale");
  ASSERT_TRUE(download(source_for(body)));
  EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
  EXPECT_TRUE(slot_empty());

  // The digest is the caller's choice: the same bytes checked as SHA-1 land as well, and a
  // SHA-256 text where SHA-1 is expected does not.
  DownloadSource sha1 = source_for(body);
  sha1.expected.algorithm = crypto::DigestAlgorithm::Sha1;
  sha1.expected.digest_hex = crypto::sha1_hex(body);
  fs::remove(dir_.path() / kDestination);
  ASSERT_TRUE(download(sha1));
  EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
  fs::remove(dir_.path() / kDestination);
  // A SHA-1 digest has 40 hex digits and this text has 64, so the comparison fails after the whole
  // body has arrived. This was not a resumed attempt, so the error is returned at once with no
  // second request.
  sha1.expected.digest_hex = sha256_hex(body);
  EXPECT_TRUE(failure_of(download(sha1)).is_invalid(kDownloadMismatchMessage));
}

// A caller that takes whole bodies gets only a small, complete, matching one, and nothing of it
// touches the disk; anything else takes the usual road.
TEST_F(ResumableDownloadTest, OnlyASmallBodyThatCameWholeAndMatchesIsHandedOver) {
  const std::string small = content(1000);
  // The limit is exclusive: one byte below it is still held in memory, while a body of exactly
  // `kWholeBodyLimit` goes through a part on disk.
  const std::string blocks = content(kWholeBodyLimit - 1);  // many write blocks, still held whole
  const std::string large = content(kWholeBodyLimit);
  testsupport::Reply cut = testsupport::Reply::text(200, small.substr(0, 400));
  cut.etag = std::string(kTag);
  // A chunked body carries no Content-Length. With a length of 400 against the expected 1000, the
  // head itself would be refused and the short body would not be tested.
  cut.chunked = true;
  testsupport::Reply cut_blocks = tagged_resource(blocks);
  cut_blocks.chunk_size = 100'000;
  // The cut comes after several write blocks, yet nothing was written while they arrived, because
  // the body was held for the taker. All 1,200,000 bytes reach the part in one flush after the
  // transfer ends, which is the count the case expects to find.
  cut_blocks.cut_after = 1'200'000;
  struct Case {
    const char* name;
    testsupport::Reply reply;
    const std::string& expected;
    bool taken;
    bool lands;
    std::size_t kept = 0;  // bytes left in the part for a resume
  };
  const std::vector<Case> cases = {
      {"small", tagged_resource(small), small, true, false},
      {"below the limit", tagged_resource(blocks), blocks, true, false},
      {"large", tagged_resource(large), large, false, true},
      {"wrong bytes", tagged_resource(content(999) + "!"), small, false, false},
      {"cut short", cut, small, false, false},
      {"below the limit, cut short", cut_blocks, blocks, false, false, 1'200'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that was cut short leaves its part and receipt behind, so each case begins by
    // clearing them.
    ASSERT_TRUE(discard_pending_download(*folder_, kSlot));
    fs::remove(dir_.path() / kDestination);
    server_->on("GET", "/f.jar", c.reply);
    std::optional<std::string> taken;
    DownloadSource source = source_for(c.expected);
    source.take_whole = [&](std::string body) -> CoreResult<void> {
      taken = std::move(body);
      return {};
    };
    const bool done = download(source).has_value();
    // Success means exactly one of two things here: the taker got the body, or the file landed at
    // the destination. A body handed over does not also land.
    EXPECT_EQ(done, c.taken || c.lands);
    EXPECT_EQ(taken.has_value(), c.taken);
    if (taken) {
      EXPECT_EQ(*taken, c.expected);
      EXPECT_TRUE(slot_empty());
    }
    EXPECT_EQ(fs::exists(dir_.path() / kDestination), c.lands);
    if (c.kept > 0) {
      EXPECT_EQ(read_bytes(dir_.path() / kSlot.part), c.expected.substr(0, c.kept));
      EXPECT_TRUE(fs::exists(dir_.path() / kSlot.receipt));
    }
  }

  // A taker's failure is the download's.
  server_->on("GET", "/f.jar", tagged_resource(small));
  DownloadSource source = source_for(small);
  // The last case left a part of 1,200,000 bytes in the slot. It is longer than this 1000-byte
  // file, so it is neither promoted nor resumed, and the download starts afresh and reaches the
  // taker.
  source.take_whole = [](std::string) -> CoreResult<void> { return std::unexpected(CoreError::invalid("full")); };
  EXPECT_TRUE(failure_of(download(source)).is_invalid("full"));
}

// The saved 400 bytes are copied to the scratch file and fed to the hasher before the remaining
// 600 arrive, so the final digest covers the whole file. The copy then takes the part's name.
// Progress therefore starts at 400, not at 0.
TEST_F(ResumableDownloadTest, ResumeAsksForTheRestUnderTheSameTag) {
  const std::string body = content(1000);
  const DownloadSource source = source_for(body);
  seed_part(source, std::string_view(body).substr(0, 400));
  server_->on("GET", "/f.jar", tagged_resource(body));

  ASSERT_TRUE(download(source));
  EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
  EXPECT_TRUE(slot_empty());
  auto requests = server_->requests_for("/f.jar");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("Range"), "bytes=400-");
  EXPECT_EQ(requests[0].header("If-Range"), kTag);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), std::make_pair(std::uint64_t{400}, std::uint64_t{1000}));
  EXPECT_EQ(events_.back(), std::make_pair(std::uint64_t{1000}, std::uint64_t{1000}));
}

TEST_F(ResumableDownloadTest, RefusedRangeStartsOverInTheSameCall) {
  const std::string body = content(1000);
  struct Case {
    const char* name;
    testsupport::Reply first;
    std::size_t requests;
  };
  // A 200 in answer to a range request means the whole file is coming. The same attempt drops the
  // saved part and takes this body from its first byte, hence one request in this case.
  testsupport::Reply whole = testsupport::Reply::text(200, body);
  whole.headers.emplace_back("ETag", std::string(kTag));
  testsupport::Reply open_range = testsupport::Reply::text(206, body.substr(400));
  // The range must read exactly `bytes 400-999/1000`. An unknown total written as `*` does not
  // match, so the slot is cleared and a second request goes out without a range.
  open_range.headers = {{"Content-Range", "bytes 400-999/*"}, {"ETag", std::string(kTag)}};
  testsupport::Reply other_tag = testsupport::Reply::text(206, body.substr(400));
  other_tag.headers = {{"Content-Range", "bytes 400-999/1000"}, {"ETag", "\"v2\""}};
  testsupport::Reply unsatisfiable = testsupport::Reply::text(416, "");
  const std::vector<Case> cases = {{"whole file", whole, 1},
                                   {"open-ended range", open_range, 2},
                                   {"other tag", other_tag, 2},
                                   {"416", unsatisfiable, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "cache");
    const DownloadSource source = source_for(body);
    // The saved prefix is wrong: only a download from the start can produce the file.
    seed_part(source, std::string(400, 'x'));
    server_->clear_requests();
    // The replies are meant to be used in order: the first answers the range request, the second
    // the request from the start, if there is one.
    server_->on("GET", "/f.jar", std::vector<testsupport::Reply>{c.first, whole});
    ASSERT_TRUE(download(source));
    EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
    EXPECT_TRUE(slot_empty());
    auto requests = server_->requests_for("/f.jar");
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].header("Range"), "bytes=400-");
    if (c.requests == 2) { EXPECT_FALSE(requests[1].header("Range")); }
  }
}

// The receipt holds the digest of the whole file, not of the saved prefix, so damage in the prefix
// shows only when all 1000 bytes have been hashed. A resumed attempt that fails this way clears
// the slot and is repeated without a range; the repeat is not a resume, so its own mismatch would
// be final.
TEST_F(ResumableDownloadTest, ResumedBytesThatDoNotMatchAreFetchedOnceMoreFromTheStart) {
  const std::string body = content(1000);
  const DownloadSource source = source_for(body);
  seed_part(source, std::string(400, 'x'));
  server_->on("GET", "/f.jar", tagged_resource(body));

  ASSERT_TRUE(download(source));
  EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
  auto requests = server_->requests_for("/f.jar");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].header("Range"), "bytes=400-");
  EXPECT_FALSE(requests[1].header("Range"));
}

TEST_F(ResumableDownloadTest, FailuresOfADownloadFromTheStart) {
  const std::string body = content(1000);
  struct Case {
    const char* name;
    testsupport::Reply reply;
    std::string sentence;  // empty: a Network error
    bool part_kept;
  };
  // The reply is taken by value, so each case gets its own copy. The default tag is strong; a weak
  // one, starting with `W/`, counts as no tag, so no receipt is written and a cut part is
  // discarded.
  auto with_tag = [&](testsupport::Reply r, std::string tag = std::string(kTag)) {
    r.headers.emplace_back("ETag", std::move(tag));
    return r;
  };
  testsupport::Reply gzip = with_tag(testsupport::Reply::text(200, body));
  // This reply, the one with a Content-Range and the 204 are turned down by their heads, before a
  // part is created, which is why the slot stays empty.
  gzip.headers.emplace_back("Content-Encoding", "gzip");
  testsupport::Reply ranged = with_tag(testsupport::Reply::text(200, body));
  ranged.headers.emplace_back("Content-Range", "bytes 0-999/1000");
  testsupport::Reply short_clean = with_tag(testsupport::Reply::text(200, body.substr(0, 400)));
  short_clean.chunked = true;
  testsupport::Reply short_weak = with_tag(testsupport::Reply::text(200, body.substr(0, 400)), "W/\"v1\"");
  short_weak.chunked = true;
  testsupport::Reply broken = with_tag(testsupport::Reply::text(200, body));
  broken.cut_after = 400;
  broken.chunk_size = 400;
  broken.cut_mode = testsupport::CutMode::Reset;
  testsupport::Reply wrong = with_tag(testsupport::Reply::text(200, content(999) + "!"));
  testsupport::Reply longer = with_tag(testsupport::Reply::text(200, body + "tail"));
  // Chunked again, so that the surplus is found by counting. With a Content-Length of 1004 the
  // head would be refused and the message would be a different one.
  longer.chunked = true;

  const std::vector<Case> cases = {
      {"gzip", gzip, std::string(kBadRangeMessage), false},
      {"content-range on 200", ranged, std::string(kBadRangeMessage), false},
      {"clean short end, strong tag", short_clean, std::string(kDownloadCutMessage), true},
      {"clean short end, weak tag", short_weak, std::string(kDownloadCutMessage), false},
      {"broken body, strong tag", broken, "", true},
      {"wrong bytes", wrong, std::string(kDownloadMismatchMessage), false},
      {"too many bytes", longer, std::string(kDownloadMismatchMessage), false},
      {"404", testsupport::Reply::text(404, "no"), "", false},
      {"503", testsupport::Reply::text(503, "busy"), "", false},
      {"204", testsupport::Reply::text(204, ""), std::string(kBadRangeMessage), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(discard_pending_download(*folder_, kSlot));
    server_->on("GET", "/f.jar", c.reply);
    auto result = download(source_for(body));
    ASSERT_FALSE(result);
    if (c.sentence.empty()) {
      EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
    } else {
      EXPECT_TRUE(result.error().is_invalid(c.sentence)) << result.error().message;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / kDestination));
    if (c.part_kept) {
      // An upper bound only: when the connection is reset, bytes already sent may not have been
      // delivered.
      EXPECT_LE(fs::file_size(dir_.path() / kSlot.part), 400U);
      EXPECT_TRUE(exists(kSlot, &PendingSlot::receipt));
    } else {
      EXPECT_TRUE(slot_empty());
    }
  }
}

// The first call ends cleanly but short and keeps its part and receipt; the second finds them and
// asks only for the rest. In the larger case 700000 bytes pass the 262144-byte block, so the part
// is built from writes made during the stream plus the final flush.
TEST_F(ResumableDownloadTest, AKeptPartIsContinuedByTheNextCall) {
  // A small file, and one whose blocks are written while the body still streams.
  for (const auto& [size, cut] : {std::pair<std::size_t, std::size_t>{1000, 400}, {900000, 700000}}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(discard_pending_download(*folder_, kSlot));
    fs::remove(dir_.path() / kDestination);
    server_->clear_requests();
    const std::string body = content(size);
    testsupport::Reply short_clean = testsupport::Reply::text(200, body.substr(0, cut));
    short_clean.chunked = true;
    short_clean.headers.emplace_back("ETag", std::string(kTag));
    server_->on("GET", "/f.jar", std::vector<testsupport::Reply>{short_clean, tagged_resource(body)});

    auto first = download(source_for(body));
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is_invalid(kDownloadCutMessage));
    EXPECT_EQ(read_bytes(dir_.path() / kSlot.part), body.substr(0, cut));
    ASSERT_TRUE(download(source_for(body)));
    EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
    auto requests = server_->requests_for("/f.jar");
    // The list was cleared before the first call, so it spans both: index 0 is the short download
    // and index 1 the resume.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(requests[1].header("If-Range"), kTag);
  }
}

#ifdef HALV_TEST_HOOKS
// Whatever of a part a power cut keeps, the receipt it is continued by is kept too: the receipt
// is written whole, flushed and closed before any byte of the body is read. Only a body that a
// caller takes whole from memory has none then; when it does not come whole, its receipt still
// reaches the disk before a byte of the part.
TEST_F(ResumableDownloadTest, TheReceiptIsOnTheDiskBeforeTheBody) {
  // The links under `/proc/self/fd` name resolved paths, so the folder is resolved too or the
  // comparison could miss. Only the folder is, because `canonical` needs an existing path and the
  // receipt is not there yet.
  const fs::path receipt = fs::canonical(dir_.path()) / kSlot.receipt;
  const fs::path part = fs::canonical(dir_.path()) / kSlot.part;
  struct Flush {
    std::string text;
    std::uintmax_t part_bytes;
  };
  std::vector<Flush> flushes;
  platform::set_file_flush_observer([&](platform::NativeHandle fd) {
    std::error_code ec;
    // The observer sees flushes of other files as well; only those of the receipt are recorded. If
    // the link cannot be read, the path is empty and the flush is skipped.
    if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) != receipt) return;
    const auto part_bytes = fs::file_size(part, ec);
    // The size call reports a missing part through `ec` and returns a huge value, so an error is
    // stored as 0 bytes.
    flushes.push_back({read_bytes(receipt), ec ? 0 : part_bytes});
  });
  // The observer refers to local variables. Removing it in a destructor also covers an early
  // return from a failed assertion, and `unset` is destroyed before `flushes` because it is
  // declared later.
  struct Unset {
    ~Unset() { platform::set_file_flush_observer({}); }
  } unset;
  // Looks for the receipt among the process's open descriptors, which shows whether it was closed
  // and not merely flushed.
  const auto receipt_open = [&] {
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) == receipt) return true;
    }
    return false;
  };

  const std::string large = content(kWholeBodyLimit);
  const std::string small = content(1000);
  testsupport::Reply cut = testsupport::Reply::text(200, small.substr(0, 400));
  cut.headers.emplace_back("ETag", std::string(kTag));
  cut.chunked = true;
  struct Case {
    const char* name;
    const std::string& body;
    testsupport::Reply reply;
    bool take_whole;
    bool before_body;  // the receipt is there when the head has come, before the body
  };
  // The first case offers a taker, but its body is exactly at the limit and so is not held in
  // memory. In the third, the part and receipt are created only after the short body has ended, so
  // neither is there at the head.
  const std::vector<Case> cases = {
      {"large", large, tagged_resource(large), true, true},
      {"small, not taken whole", small, tagged_resource(small), false, true},
      {"small, taken whole but cut short", small, cut, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(discard_pending_download(*folder_, kSlot));
    fs::remove(dir_.path() / kDestination);
    flushes.clear();
    server_->on("GET", "/f.jar", c.reply);
    DownloadSource source = source_for(c.body);
    if (c.take_whole) source.take_whole = [](std::string) -> CoreResult<void> { return {}; };
    const std::string expected = write_resume_receipt({source.expected.digest_hex, hash_download_url(source.url), std::string(kTag)});
    std::optional<bool> ready_at_head;
    (void)download_resumable(*folder_, *client_, kSlot, source, kDestination, [&](std::uint64_t written, std::uint64_t) {
      // Only the first report counts: it is made when the head has been handled and before any
      // body byte.
      if (ready_at_head) return;
      ASSERT_EQ(written, 0U);
      // The order of the conditions matters. With no flush recorded the expression stops at once,
      // and `fs::file_size`, which throws for a missing file, is not reached while the third case
      // has no part.
      ready_at_head = flushes.size() == 1 && flushes[0].text == expected && !receipt_open() &&
                      fs::file_size(part) == 0;
    });
    EXPECT_EQ(ready_at_head, c.before_body);
    ASSERT_EQ(flushes.size(), 1U);
    EXPECT_EQ(flushes[0].text, expected);
    // Holds for the body that was cut short too: its 400 bytes were already in memory, but the
    // receipt was flushed before they were written.
    EXPECT_EQ(flushes[0].part_bytes, 0U);
  }
}
#endif

// A part with the right size and digest is moved into place even without a receipt, since its
// content is the proof. No attempt is started, so there is neither a request nor a progress
// report.
TEST_F(ResumableDownloadTest, AFinishedPartIsPromotedWithoutARequest) {
  const std::string body = content(1000);
  write_bytes(dir_.path() / kSlot.part, body);
  ASSERT_TRUE(download(source_for(body)));
  EXPECT_EQ(read_bytes(dir_.path() / kDestination), body);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(slot_empty());
}

TEST_F(ResumableDownloadTest, WhenASavedPartCanBeResumed) {
  const std::string body = content(1000);
  const DownloadSource source = source_for(body);
  const std::string good = write_resume_receipt({source.expected.digest_hex, hash_download_url(source.url), "\"v1\""});
  // Padding inside the object keeps the receipt valid JSON of an exact length.
  auto padded = [&](std::size_t length) {
    std::string r = good;
    // The spaces go in right after the opening brace. `length` must be at least the size of
    // `good`, or the unsigned subtraction would wrap.
    r.insert(1, std::string(length - good.size(), ' '));
    return r;
  };
  struct Case {
    const char* name;
    std::string part;
    std::string receipt;
    bool resumable;
  };
  // Just one thing is wrong in each rejected case. The array form lists the values in the order of
  // the receipt's fields. The extra-key cases drop the closing brace and append another member. A
  // part of 100 letters qualifies although it is no prefix of the body, because only its length is
  // judged: it must be above 0 and below 1000.
  const std::vector<Case> cases = {
      {"valid", std::string(100, 'a'), good, true},
      {"array form", std::string(100, 'a'),
       "[\"" + source.expected.digest_hex + "\",\"" + hash_download_url(source.url) + "\",\"\\\"v1\\\"\"]", true},
      {"receipt of 1024 bytes", std::string(100, 'a'), padded(1024), true},
      {"receipt of 1025 bytes", std::string(100, 'a'), padded(1025), false},
      {"fourth key", std::string(100, 'a'), good.substr(0, good.size() - 1) + ",\"x\":\"y\"}", false},
      {"repeated key", std::string(100, 'a'), good.substr(0, good.size() - 1) + ",\"etag\":\"\\\"v1\\\"\"}", false},
      {"another file", std::string(100, 'a'),
       write_resume_receipt({std::string(64, '0'), hash_download_url(source.url), "\"v1\""}), false},
      {"another url", std::string(100, 'a'),
       write_resume_receipt({source.expected.digest_hex, std::string(64, '0'), "\"v1\""}), false},
      {"weak tag", std::string(100, 'a'),
       write_resume_receipt({source.expected.digest_hex, hash_download_url(source.url), "W/\"v1\""}), false},
      {"empty part", "", good, false},
      {"part as long as the file", std::string(1000, 'a'), good, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir_.path() / kSlot.part, c.part);
    write_bytes(dir_.path() / kSlot.receipt, c.receipt);
    auto state = load_resume_state(*folder_, kSlot, source);
    // An unusable receipt or part is not an error: the call succeeds with an empty state, and the
    // caller then downloads from the start.
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->has_value(), c.resumable);
    if (c.resumable) { EXPECT_EQ((*state)->offset, c.part.size()); }
  }
}

TEST(ResumeChecks, EntityTagsAndRanges) {
  EXPECT_TRUE(is_valid_etag("\"\""));
  EXPECT_TRUE(is_valid_etag("\"abc-123!#~\""));
  // In turn: text before the opening quote, a space, a quote inside, no quotes, a single
  // character, a control character, and bytes above the ASCII range.
  for (std::string_view bad : {"W/\"a\"", "\"a b\"", "\"a\"b\"", "abc", "\"", "\"\x01\"", "\"\xc3\xa9\""}) {
    EXPECT_FALSE(is_valid_etag(bad)) << bad;
  }
  // 255 letters and two quotes make 257 characters, one over the accepted 256.
  EXPECT_FALSE(is_valid_etag("\"" + std::string(255, 'a') + "\""));

  // Bytes 100 to 999 are 900 bytes, so the Content-Length must be that of the rest, not of the
  // whole file. Asking with offset 200 expects 800 and fails.
  http::Headers ok{{"Content-Range", "bytes 100-999/1000"}, {"ETag", "\"t\""}, {"Content-Length", "900"}};
  EXPECT_TRUE(check_resume_response(ok, 100, 1000, "\"t\""));
  EXPECT_FALSE(check_resume_response(ok, 100, 1000, "\"u\""));
  EXPECT_FALSE(check_resume_response(ok, 200, 1000, "\"t\""));
  http::Headers wrong_length = ok;
  wrong_length.set("Content-Length", "1000");
  EXPECT_FALSE(check_resume_response(wrong_length, 100, 1000, "\"t\""));
  http::Headers encoded = ok;
  encoded.set("Content-Encoding", "br");
  EXPECT_FALSE(check_resume_response(encoded, 100, 1000, "\"t\""));
  // The coding's name is compared without regard to case, and a missing Content-Length is
  // accepted.
  EXPECT_TRUE(check_identity_encoding(http::Headers{{"Content-Encoding", "Identity"}}, 5));
}

}  // namespace
}  // namespace halvenrod::core
