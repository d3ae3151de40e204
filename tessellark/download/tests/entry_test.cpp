/*
 * Checks how entries are built and how errors are rendered, without any network. The builders are
 * compared with their defaults, the URL cache path is recomputed from the URL's digest, and an
 * error is turned into a batch result and into diagnostic text.
 */
#include "tessellark/download/entry.hpp"

#include <gtest/gtest.h>

#include "download_test_support.hpp"

namespace tessellark {
namespace {

using test::TempFolder;

TEST(EntryTest, NewPushedAndCachedEntriesStartFromTheDefaults) {
  TempFolder folder;
  DownloadBatch batch;
  Entry& pushed = push_entry(batch, "https://h/a.jar", "/x/a.jar");
  // The braced list holds copies, so one loop puts the standalone and the pushed entry through the
  // same expectations.
  for (const Entry& e : {new_entry("https://h/a.jar", "/x/a.jar"), pushed}) {
    EXPECT_EQ(e.core.url, "https://h/a.jar");
    EXPECT_EQ(e.core.file, "/x/a.jar");
    EXPECT_FALSE(e.expected_size);
    EXPECT_FALSE(e.expected_sha1);
    EXPECT_FALSE(e.use_cache);
    EXPECT_FALSE(e.keep_open);
    EXPECT_EQ(e.retries, 2);
  }
  Entry& cached = push_cached_entry(batch, "https://h/m.json");
  EXPECT_TRUE(cached.use_cache);
  EXPECT_FALSE(cached.keep_open);
  EXPECT_FALSE(cached.expected_size);
  EXPECT_EQ(cached.retries, 2);
  EXPECT_EQ(batch.entries.size(), 2u);
}

TEST(EntryTest, CachePathIsTheUrlsSha1InThePerUserCacheFolder) {
  TempFolder folder;
  const std::string url = "https://example.com/Meta.json?x=1#f";
  Entry a = cached_entry_for_url(url);
  EXPECT_EQ(a.core.url, url);
  // The digest covers the whole URL string, query and fragment included.
  EXPECT_EQ(a.core.file, folder.path() / "cache" / "tessellark-cache" / halvenrod::crypto::sha1_hex(url));
  // The path depends on the URL alone, so a later call finds what an earlier one stored.
  EXPECT_EQ(cached_entry_for_url(url).core.file, a.core.file);
  // No normalisation: case and a trailing slash make other files.
  EXPECT_NE(cached_entry_for_url("https://example.com/meta.json?x=1#f").core.file, a.core.file);
  EXPECT_NE(cached_entry_for_url("https://example.com/").core.file,
            cached_entry_for_url("https://example.com").core.file);
  const std::string name = a.core.file.filename().string();
  // A SHA-1 is 20 bytes, written as two lowercase hex digits each.
  EXPECT_EQ(name.size(), 40u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(EntryTest, ErrorToBatchAndDiagnosticForms) {
  EntryError error{{"https://h/a", "/x/a"}, EntryErrorKind::invalid_status(404)};
  DownloadBatchResult r = entry_error_to_batch(error);
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_FALSE(r.results[0]);
  // The lone entry has index 0, and that index is what the failed list holds.
  EXPECT_EQ(r.failed, std::vector<std::size_t>{0});
  EXPECT_EQ(to_string(error), R"(EntryError { core: EntryCore { url: "https://h/a", file: "/x/a" }, kind: InvalidStatus(404) })");
  EXPECT_EQ(to_string(EntryErrorKind::cache_unavailable()), "CacheUnavailable");
  // The text form carries the code and message but not the NotFound kind.
  halvenrod::platform::Error io{halvenrod::platform::ErrorKind::NotFound, 2, "No such file or directory"};
  EXPECT_EQ(to_string(EntryErrorKind::from(io)),
            R"(Internal(Io { code: 2, message: "No such file or directory" }))");
}

}  // namespace
}  // namespace tessellark
