/*
 * Checks the sidecar that describes a cached download, and how cached copies are then used. The
 * first tests fix the sidecar's text form and what its reader accepts. The fixture then writes a
 * data file with a matching sidecar, and its tests spoil one or the other, or the entry itself, to
 * see which error comes back. The last tests cover offline mode, where only cached copies can
 * answer, and the rule that a thread drives one download runtime at a time.
 */
#include "tessellark/download/cache_meta.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "download_test_support.hpp"
#include "tessellark/download/block_on_sync.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark {
namespace {

using test::read_all;
using test::sha1_of;
using test::TempFolder;
using test::write_file;

const std::string kSha1Hex = "a9993e364706816aba3e25717850c26c9cd0d89d";  // SHA-1 of "abc"

TEST(CacheMetaTest, SidecarBytesAreExact) {
  CacheMeta meta{"https://h/a \"q\"", 3, sha1_of("abc"), "\"v1\"", std::nullopt};
  // The comparison is byte for byte: the order of the keys, the absence of spaces, the escaped
  // quotes and the `null` for a missing value all belong to the format.
  EXPECT_EQ(serialize_cache_meta(meta),
            R"({"url":"https://h/a \"q\"","size":3,"sha1":")" + kSha1Hex + R"(","etag":"\"v1\"","last_modified":null})");
  auto back = deserialize_cache_meta(serialize_cache_meta(meta));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, meta);
  // The suffix is added to the full name and does not replace the extension, so "y.jar" and
  // "y.zip" get separate sidecars.
  EXPECT_EQ(sidecar_path("/x/y.jar"), std::filesystem::path("/x/y.jar.cache"));
}

TEST(CacheMetaTest, ReaderAcceptsAndRefuses) {
  const std::string sha = "\"" + kSha1Hex + "\"";
  // The reader allows keys in any order, unknown keys, upper-case hex, white space around the
  // value, and an array of exactly five elements. It refuses a repeated key even when both values
  // are null. Sizes must be integers that fit 32 bits: 4294967295 passes, 4294967296 does not. A
  // hash needs exactly 40 hex digits, so 39, 41 or a "g" fail.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"( {"size":3,"url":"u","sha1":)" + sha + "}\n", true},
      {R"({"url":"u","size":3,"sha1":)" + sha + R"(,"extra":{"a":[1,2]},"etag":null})", true},
      {R"({"url":"u","size":4294967295,"sha1":)" + sha + "}", true},
      {R"({"url":"u","size":3,"sha1":"A9993E364706816ABA3E25717850C26C9CD0D89D"})", true},
      {R"(["u",3,)" + sha + R"(,"e",null])", true},
      {"", false},
      {R"({"url":"u","size":3,"sha1":)" + sha + "} x", false},
      {R"({"url":"u","size":3})", false},
      {R"({"url":"u","size":3,"sha1":)" + sha + R"(,"etag":"a","etag":"b"})", false},
      {R"({"url":"u","size":3,"sha1":)" + sha + R"(,"last_modified":null,"last_modified":null})", false},
      {R"({"url":"u","size":4294967296,"sha1":)" + sha + "}", false},
      {R"({"url":"u","size":-1,"sha1":)" + sha + "}", false},
      {R"({"url":"u","size":3.0,"sha1":)" + sha + "}", false},
      {R"({"url":"u","size":3,"sha1":"a9993e364706816aba3e25717850c26c9cd0d89"})", false},
      {R"({"url":"u","size":3,"sha1":"a9993e364706816aba3e25717850c26c9cd0d89dd"})", false},
      {R"({"url":"u","size":3,"sha1":"g9993e364706816aba3e25717850c26c9cd0d89d"})", false},
      {R"(["u",3,)" + sha + R"(,null])", false},
      {R"(["u",3,)" + sha + R"(,null,null,null])", false},
      {R"("u")", false},
  };
  for (const auto& c : cases) {
    auto r = deserialize_cache_meta(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
  }
}

class CachedCopyTest : public ::testing::Test {
 protected:
  // A data file and its sidecar as a finished download leaves them.
  Entry make_copy(std::string_view content, std::string url = "https://h/f") {
    Entry e = new_entry(url, folder.path() / "f.bin");
    // Without this flag the check answers CacheUnavailable before the copy can count, as the first
    // case of the failure table shows.
    e.use_cache = true;
    write_file(e.core.file, content);
    CacheMeta meta{url, static_cast<std::uint32_t>(content.size()), sha1_of(content), std::nullopt, std::nullopt};
    write_file(sidecar_path(e.core.file), serialize_cache_meta(meta));
    return e;
  }
  TempFolder folder;
};

TEST_F(CachedCopyTest, ValidCopyIsServedWithOrWithoutItsHandle) {
  Entry e = make_copy("abc");
  auto plain = check_cached_entry(e);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->inner.size, 3u);
  EXPECT_EQ(plain->inner.sha1, sha1_of("abc"));
  // The handle is handed out only on request; a caller that leaves `keep_open` off gets just the
  // size and hash.
  EXPECT_FALSE(plain->inner.handle);
  EXPECT_EQ(plain->core, e.core);

  e.keep_open = true;
  e.expected_size = 3;
  e.expected_sha1 = sha1_of("abc");
  auto kept = check_cached_entry(e);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->inner.handle);
  EXPECT_EQ(read_all(*kept->inner.handle), "abc");
}

TEST_F(CachedCopyTest, EveryWayACopyFails) {
  using Tag = EntryErrorKind::Tag;
  // Damage to the copy or a sidecar that does not match yields CacheUnavailable. A sound copy that
  // misses the caller's own expectations yields InvalidSize or InvalidSha1, with the size judged
  // first when both differ. A sidecar that exists but cannot be read is Internal.
  struct Case {
    const char* what;
    std::function<void(Entry&)> spoil;
    Tag expected;
  } cases[] = {
      {"not a cache entry", [](Entry& e) { e.use_cache = false; }, Tag::CacheUnavailable},
      {"no sidecar", [](Entry& e) { std::filesystem::remove(sidecar_path(e.core.file)); }, Tag::CacheUnavailable},
      {"no data file", [](Entry& e) { std::filesystem::remove(e.core.file); }, Tag::CacheUnavailable},
      {"empty sidecar", [](Entry& e) { write_file(sidecar_path(e.core.file), ""); }, Tag::CacheUnavailable},
      {"sidecar padded past its size cap",
       [](Entry& e) {
         // The JSON stays valid, since the reader accepts white space after the object, so the
         // refusal must come from the size of the file: 128 * 1024 = 131072 bytes of padding.
         write_file(sidecar_path(e.core.file), serialize_cache_meta({"https://h/f", 3, sha1_of("abc"), {}, {}}) +
                                                   std::string(128 * 1024, ' '));
       },
       Tag::CacheUnavailable},
      {"one byte longer", [](Entry& e) { write_file(e.core.file, "abcd"); }, Tag::CacheUnavailable},
      {"one byte changed", [](Entry& e) { write_file(e.core.file, "abd"); }, Tag::CacheUnavailable},
      {"url differs in case", [](Entry& e) { e.core.url = "https://h/F"; }, Tag::CacheUnavailable},
      {"url with a trailing slash", [](Entry& e) { e.core.url = "https://h/f/"; }, Tag::CacheUnavailable},
      {"size and sha1 differ", [](Entry& e) { e.expected_size = 4; e.expected_sha1 = sha1_of("x"); }, Tag::InvalidSize},
      {"sha1 differs", [](Entry& e) { e.expected_sha1 = sha1_of("x"); }, Tag::InvalidSha1},
      {"sidecar unreadable", [](Entry& e) { ::chmod(sidecar_path(e.core.file).c_str(), 0); }, Tag::Internal},
  };
  for (const auto& c : cases) {
    // Each round writes both files anew, which undoes the previous damage. The chmod case stands
    // last, so no later round has to rewrite a sidecar whose mode is 0.
    Entry e = make_copy("abc");
    c.spoil(e);
    if (c.expected == Tag::Internal && ::geteuid() == 0) continue;  // root reads every file
    auto r = check_cached_entry(e);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind.tag(), c.expected) << c.what << ": " << to_string(r.error().kind);
    // The error returns the core as it was after the damage, including a changed URL, so a caller
    // can tell which entry failed.
    EXPECT_EQ(r.error().core, e.core);
  }
}

TEST_F(CachedCopyTest, OfflineBatchReportsEachEntryInOrderWithoutProgress) {
  Entry good = make_copy("abc");
  Entry other = cached_entry_for_url("https://h/missing");
  DownloadBatch batch;
  // The same good entry appears twice, so each position must get its own result, and the failure
  // between them must not stop the third.
  batch.entries = {good, other, good};
  test::RecordingHandler handler;
  // The scope lasts to the end of the test, so the empty batch below runs offline as well.
  OfflineModeScope offline;
  auto r = download_batch_blocking(batch, handler);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->results.size(), 3u);
  EXPECT_TRUE(r->results[0]);
  EXPECT_EQ(r->results[1].error().kind.tag(), EntryErrorKind::Tag::CacheUnavailable);
  EXPECT_TRUE(r->results[2]);
  EXPECT_EQ(r->failed, std::vector<std::size_t>{1});
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_TRUE(batch.entries.empty());

  DownloadBatch empty;
  auto none = download_batch_blocking(empty, handler);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->results.empty());
  EXPECT_TRUE(none->failed.empty());
}

TEST_F(CachedCopyTest, OfflineFlagBelongsToItsThreadAndComesBack) {
  // This entry does not use the cache, so offline it has nothing to fall back on and must fail
  // without trying the network.
  Entry plain = new_entry("https://127.0.0.1:1/never", folder.path() / "never");
  test::RecordingHandler handler;
  {
    OfflineModeScope offline;
    auto r = download_entry_blocking(plain, handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind.tag(), EntryErrorKind::Tag::CacheUnavailable);
    // Starts as true so that the check below passes only if the new thread really ran and saw its
    // own flag as off.
    bool other_thread = true;
    std::thread([&] { other_thread = offline_mode(); }).join();
    EXPECT_FALSE(other_thread);
  }
  EXPECT_FALSE(offline_mode());
  EXPECT_TRUE(handler.calls.empty());
}

TEST(BlockOnSyncTest, ANestedCallFailsAndTheProcessLives) {
  bool inner_ran = false;
  auto outer = block_on_sync([&](Runtime&) {
    return block_on_sync([&](Runtime&) {
      inner_ran = true;
      return 1;
    });
  });
  // Two results are nested here: the outer call succeeds, and its value is the failed result of
  // the inner call, whose function is never run.
  ASSERT_TRUE(outer);
  ASSERT_FALSE(*outer);
  EXPECT_FALSE(inner_ran);
  EXPECT_EQ(outer->error().message, "block_on_sync called on a thread that already drives a download runtime");
  // The refused call leaves the thread able to run the next ones, each on its own runtime.
  EXPECT_EQ(block_on_sync([](Runtime&) { return 1; }).value() + block_on_sync([](Runtime&) { return 2; }).value(), 3);
  // The mark that the thread drives a runtime must be cleared when a call returns; left set, it
  // would make every later call look nested.
  EXPECT_FALSE(inside_runtime());
}

}  // namespace
}  // namespace tessellark
