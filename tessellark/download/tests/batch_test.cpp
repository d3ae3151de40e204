/*
 * Runs download batches against a local test server and checks the results, the files on disk, the
 * requests the server saw and the progress reports. The fixture's handler records each report as a
 * tuple of finished entries, total entries, bytes and total bytes. Results are matched to entries
 * by index, whatever order the transfers ran in. Two tests give several entries one target file,
 * where the number of requests shows which entries were served by an earlier fetch.
 */
#include "tessellark/download/batch.hpp"

#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark {
namespace {

using halvenrod::testsupport::Reply;
using test::read_file;
using test::RecordingHandler;
using test::sha1_of;
using Tag = EntryErrorKind::Tag;

class BatchTest : public test::NetworkTest {
 protected:
  DownloadClientHandle client() {
    auto c = shared_download_client();
    EXPECT_TRUE(c);
    return *c;
  }
  RecordingHandler handler;
};

TEST_F(BatchTest, EntriesStartUnsizedFirstThenLargestFirst) {
  // Indexes 1 and 4 have no size, and 0 and 3 tie at 10 bytes, so the list covers both the sorting
  // rule and the order among equals.
  const std::optional<std::uint32_t> sizes[] = {10, std::nullopt, 30, 10, std::nullopt};
  std::vector<Entry> entries;
  for (int i = 0; i < 5; ++i) {
    const std::string path = "/" + std::to_string(i);
    server->on("GET", path, Reply::text(200, body_of(sizes[i].value_or(5))));
    Entry e = new_entry(server->url(path), folder.path() / std::to_string(i));
    e.expected_size = sizes[i];
    entries.push_back(std::move(e));
  }
  // One at a time, so arrival order at the server is start order.
  auto r = block_on_sync([&](Runtime& rt) { return download_batch(rt, entries, client(), handler, 1); }).value();
  EXPECT_TRUE(r.failed.empty());
  std::vector<std::string> order;
  for (const auto& req : server->requests()) order.push_back(req.path);
  // Among equals the later entry goes first: 4 before 1 for the unsized, then 2 with 30 bytes,
  // then 3 before 0 with 10 each.
  EXPECT_EQ(order, (std::vector<std::string>{"/4", "/1", "/2", "/3", "/0"}));
  // The first total is 10 + 30 + 10 = 50: entries without a size add nothing to it, though their
  // bodies have 5 bytes each.
  EXPECT_EQ(handler.calls.front(), test::Progress(0, 5, 0, 50));
  EXPECT_EQ(std::get<0>(handler.calls.back()), 5u);
}

TEST_F(BatchTest, ManyEntriesWithFailuresKeepBatchOrderAndProgressRules) {
  constexpr int kCount = 90;
  DownloadBatch batch;
  std::uint32_t total = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string path = "/f" + std::to_string(i);
    // Lengths grow by 37 per entry, so no two bodies are alike and a body delivered to the wrong
    // entry would fail its SHA-1 check.
    const std::string body = body_of(1000 + i * 37, static_cast<char>('a' + i % 5));
    server->on("GET", path, i == 7 ? Reply::text(404, "no") : Reply::text(200, body));
    Entry& e = push_entry(batch, server->url(path), folder.path() / "files" / ("f" + std::to_string(i)));
    e.expected_size = static_cast<std::uint32_t>(body.size());
    // Entry 2 gets a good reply but expects another hash, while entry 7 fails at the server with
    // 404. The two failures thus arise at different stages.
    e.expected_sha1 = sha1_of(i == 2 ? std::string("other") : body);
    total += *e.expected_size;
  }
  auto r = download_batch_blocking(batch, handler);
  ASSERT_TRUE(r);
  EXPECT_TRUE(batch.entries.empty());
  ASSERT_EQ(r->results.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(r->failed, (std::vector<std::size_t>{2, 7}));
  EXPECT_EQ(r->results[2].error().kind.tag(), Tag::InvalidSha1);
  EXPECT_EQ(r->results[7].error().kind.status(), 404);
  for (int i = 0; i < kCount; ++i) {
    // A failed result carries its entry's core as well, so the position in `results` can be
    // checked for failures and successes alike.
    const EntryCore& core = r->results[i] ? r->results[i]->core : r->results[i].error().core;
    EXPECT_EQ(core.file, folder.path() / "files" / ("f" + std::to_string(i)));
  }
  // 90 - 2 = 88 names: the folder holds neither a file for a failed entry nor any leftover
  // temporary file.
  EXPECT_EQ(test::names_in(folder.path() / "files").size(), static_cast<std::size_t>(kCount - 2));
  EXPECT_LE(server->connections_accepted(), kBatchConcurrency);

  // First report before anything, last one with every entry counted; counts never go back
  // and there is one forced report per finished entry.
  EXPECT_EQ(handler.calls.front(), test::Progress(0, kCount, 0, total));
  EXPECT_EQ(std::get<0>(handler.calls.back()), static_cast<std::uint32_t>(kCount));
  std::uint32_t last_count = 0;
  int count_changes = 0;
  for (const auto& [count, total_count, size, total_size] : handler.calls) {
    EXPECT_GE(count, last_count);
    count_changes += count != last_count;
    last_count = count;
    EXPECT_EQ(total_count, static_cast<std::uint32_t>(kCount));
    EXPECT_EQ(total_size, total);
  }
  // Counts start at 0, never fall and end at 90. With exactly 90 changes each step must be 1, so
  // no finished entry, failed ones included, is skipped or merged into another's report.
  EXPECT_EQ(count_changes, kCount);
}

TEST_F(BatchTest, ATargetNamedTwiceIsFetchedOnce) {
  const std::string body = body_of(3000);
  server->on("GET", "/same", Reply::text(200, body));
  DownloadBatch batch;
  for (int i = 0; i < 3; ++i) {
    // The path through "dir/.." names the same file as the plain path given to entry 0 below, so
    // the entries match only if targets are compared in normalised form.
    Entry& e = push_entry(batch, server->url("/same"), folder.path() / "dir" / ".." / "same.bin");
    if (i == 1) e.keep_open = true;
    if (i == 2) e.expected_sha1 = sha1_of("something else");
  }
  batch.entries[0].core.file = folder.path() / "same.bin";
  auto r = download_batch_blocking(batch, handler);
  ASSERT_TRUE(r);
  EXPECT_EQ(server->requests_for("/same").size(), 1u);
  ASSERT_TRUE(r->results[0]);
  ASSERT_TRUE(r->results[1]);
  // Entry 1 asked for an open handle and gets one, even though a single request served all three
  // entries.
  ASSERT_TRUE(r->results[1]->inner.handle);
  EXPECT_EQ(test::read_all(*r->results[1]->inner.handle), body);
  EXPECT_EQ(r->results[2].error().kind.tag(), Tag::InvalidSha1);
  EXPECT_EQ(r->failed, std::vector<std::size_t>{2});
  // The wrong hash expected by entry 2 fails that entry alone; the file the other two accepted
  // stays in place.
  EXPECT_EQ(read_file(folder.path() / "same.bin"), body);
}

TEST_F(BatchTest, EachEntryOfOneTargetIsJudgedByItsOwnExpectations) {
  // The first entry expects other bytes; the second has the right ones and is fetched for
  // itself; the third expects what the first did, the fourth a wrong size: neither is fetched.
  const std::string body = body_of(3000);
  server->on("GET", "/same", Reply::text(200, body));
  DownloadBatch batch;
  for (int i = 0; i < 4; ++i) {
    Entry& e = push_entry(batch, server->url("/same"), folder.path() / "same.bin");
    // Entries 1 and 3 expect the hash of the real body, 0 and 2 a different one. Entry 3 also
    // expects 5 bytes where the body has 3000, so only its size is wrong.
    e.expected_sha1 = sha1_of(i == 1 || i == 3 ? body : std::string("something else"));
    if (i == 3) e.expected_size = 5;
  }
  batch.entries[1].keep_open = true;
  auto r = download_batch_blocking(batch, handler);
  ASSERT_TRUE(r);
  EXPECT_EQ(server->requests_for("/same").size(), 2u);
  EXPECT_EQ(r->failed, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(r->results[0].error().kind.tag(), Tag::InvalidSha1);
  ASSERT_TRUE(r->results[1]);
  ASSERT_TRUE(r->results[1]->inner.handle);
  EXPECT_EQ(test::read_all(*r->results[1]->inner.handle), body);
  EXPECT_EQ(r->results[2].error().kind.tag(), Tag::InvalidSha1);
  EXPECT_EQ(r->results[3].error().kind.tag(), Tag::InvalidSize);
  // The failures of entries 2 and 3 come after a good fetch in batch order and must not remove or
  // replace its file.
  EXPECT_EQ(read_file(folder.path() / "same.bin"), body);
  // All four entries count as finished, although only two requests were made.
  EXPECT_EQ(std::get<0>(handler.calls.back()), 4u);
}

TEST_F(BatchTest, EmptyBatchReportsOnceAndReturnsNothing) {
  DownloadBatch batch;
  auto r = download_batch_blocking(batch, handler);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->results.empty());
  EXPECT_TRUE(r->failed.empty());
  // Even with nothing to do the handler hears one report, so a progress display gets a first and
  // final state.
  EXPECT_EQ(handler.calls, std::vector<test::Progress>{test::Progress(0, 0, 0, 0)});
}

}  // namespace
}  // namespace tessellark
