/*
 * Runs the real download against a fake release service and a fresh launcher folder. The tests
 * sign a draft, turn it into a Release through the real verification, set what the server answers,
 * and compare the outcome, the recorded progress and the files left behind. They cover a full
 * download, addresses refused before any request, replies that differ from the signed release, and
 * a resumed transfer.
 */
#include "core/update_download/update_download.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/release_service_test.hpp"
#include "core/launcher_update/update_files.hpp"

namespace halvenrod::core {
namespace {

namespace fx = fixtures;

// The base fixture supplies service_, which signs, publishes and serves; this class adds the
// launcher folder and a record of progress, both new for each test.
class UpdateDownload : public fx::ReleaseServiceTest {
 protected:
  void SetUp() override {
    ReleaseServiceTest::SetUp();
    ASSERT_TRUE(folder_.created());
  }

  // The release as verification hands it on.
  Release release_for(const fx::ReleaseDraft& draft, std::string_view bytes) {
    // Verified as a launcher at 0.4.19 that has no highest release on record. If verification
    // fails, the test is marked failed and gets an empty Release, because reading the value of a
    // failed result would be undefined.
    auto r = verify_launcher_release(service_->trust(), service_->sign(draft, bytes), "0.4.19", std::nullopt);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Release{};
  }

  CoreResult<std::string> download(const Release& release) {
    // Reports are appended and never cleared here, so a test that downloads more than once has to
    // clear seen_ itself if it looks at a single run.
    return download_launcher_update(release, service_->trust(), folder_.path(),
                                    [this](std::uint64_t done, std::uint64_t total) { seen_.emplace_back(done, total); });
  }

  // Nothing of a download may stay beside the launcher once it is over.
  bool slot_empty() const {
    for (auto rel : {kReleaseDownloadPart, kReleaseDownloadReceipt, kReleaseDownloadNext, kReleaseDownloadFile}) {
      if (std::filesystem::exists(folder_.path() / rel)) return false;
    }
    return true;
  }

  fx::FreshFolder folder_;
  // Pairs of received and total bytes, in the order they were reported.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

TEST_F(UpdateDownload, BringsTheSignedExecutableWithProgress) {
  // 3145733 bytes, so the length is not a round number of kilobytes and the last piece is an odd
  // one.
  const std::string bytes = fx::fake_launcher_bytes(3 * 1024 * 1024 + 5);
  service_->publish({.version = "0.5.0"}, bytes);
  auto got = download(release_for({.version = "0.5.0"}, bytes));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, bytes);
  ASSERT_FALSE(seen_.empty());
  EXPECT_GT(seen_.front().first, 0u);  // nothing is reported before bytes arrive
  EXPECT_EQ(seen_.back(), std::make_pair(std::uint64_t(bytes.size()), std::uint64_t(bytes.size())));
  // Equal neighbours are allowed: the count may repeat but must not go back.
  for (std::size_t i = 1; i < seen_.size(); ++i) EXPECT_LE(seen_[i - 1].first, seen_[i].first);
  EXPECT_TRUE(slot_empty());
}

TEST_F(UpdateDownload, RefusesAddressesOutsideTheReleaseOrigin) {
  const std::string bytes = fx::fake_launcher_bytes(4096);
  const Release good = release_for({}, bytes);
  struct Case {
    const char* name;
    std::string url;
    std::uint64_t size;
    std::string_view sentence;
  };
  const std::string path = fx::FakeReleaseService::executable_path(good.version, good.sha256);
  // Each row spoils one property of a good release. The oversized one gets the source message, not
  // a size message, because the limit is part of the source check; plain http has its own sentence
  // because the scheme is tested before the source.
  const Case cases[] = {
      {"other port", "https://files.halvenrod.test:8443" + path, good.size, kUntrustedReleaseSourceMessage},
      {"other host", "https://cdn.halvenrod.test" + path, good.size, kUntrustedReleaseSourceMessage},
      {"query", service_->origin() + path + "?x=1", good.size, kUntrustedReleaseSourceMessage},
      {"path in other case", service_->origin() + "/Launcher/releases/0.5.0-" + good.sha256 + ".exe", good.size,
       kUntrustedReleaseSourceMessage},
      {"over 128 MiB", service_->origin() + path, kReleaseMaxSize + 1, kUntrustedReleaseSourceMessage},
      {"plain http", "http://files.halvenrod.test" + path, good.size, "Для сервера требуется защищённое HTTPS-соединение"},
  };
  for (const auto& c : cases) {
    Release r = good;
    r.url = *url::parse(c.url);
    r.size = c.size;
    auto got = download(r);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().is_invalid(c.sentence)) << c.name << ": " << got.error().message;
  }
  // The server saw nothing, which proves that the refusals come before any network traffic.
  EXPECT_TRUE(service_->server().requests().empty());
}

TEST_F(UpdateDownload, WhatTheServerSendsIsCheckedAgainstTheRelease) {
  const std::string bytes = fx::fake_launcher_bytes(70000);
  const Release release = release_for({}, bytes);
  const std::string path = fx::FakeReleaseService::executable_path(release.version, release.sha256);
  auto reply = [](std::string body) {
    testsupport::Reply r;
    r.body = std::move(body);
    return r;
  };
  // The header promises 70001 bytes where 70000 were signed.
  testsupport::Reply stated_longer = reply(bytes);
  stated_longer.content_length = bytes.size() + 1;
  // A chunked reply states no length, so the four extra bytes can be noticed only by counting what
  // arrives.
  testsupport::Reply unstated_longer = reply(bytes + "tail");
  unstated_longer.chunked = true;
  // The connection ends after 20000 of 70000 bytes. This reply carries no etag, unlike the one in
  // the resume test, and the slot is expected to be empty afterwards.
  testsupport::Reply cut = reply(bytes);
  cut.cut_after = 20000;
  // Breaks the second byte of the ELF magic. The changed bytes are signed below, so size and
  // digest agree and the program check alone can refuse them.
  std::string elf_free = bytes;
  elf_free[1] = 'X';

  struct Case {
    const char* name;
    testsupport::Reply reply;
    std::string_view sentence;  // empty: Network kind
  };
  const Case cases[] = {
      {"stated length differs", stated_longer, kReleaseSizeMismatchMessage},
      {"more bytes than signed", unstated_longer, kReleaseTooLargeMessage},
      {"exactly the size, other bytes", reply(fx::fake_launcher_bytes(70000, 'z')), kReleaseDamagedMessage},
      {"body cut short", cut, ""},
      {"failed status", testsupport::Reply::text(404, "gone"), ""},
  };
  for (const auto& c : cases) {
    service_->server().on("GET", path, c.reply);
    // Without this, reports from the previous case would be judged as this one's.
    seen_.clear();
    auto got = download(release);
    ASSERT_FALSE(got) << c.name;
    if (c.sentence.empty()) {
      EXPECT_EQ(got.error().kind, CoreErrorKind::Network) << c.name << ": " << got.error().message;
    } else {
      EXPECT_TRUE(got.error().is_invalid(c.sentence)) << c.name << ": " << got.error().message;
    }
    // Holds for the overlong reply too: bytes beyond the signed size are never reported as
    // progress.
    for (const auto& [done, total] : seen_) EXPECT_LE(done, total) << c.name;
    if (c.sentence == kReleaseDamagedMessage) {
      // Every byte arrived (and was reported) before the file failed its check.
      ASSERT_FALSE(seen_.empty()) << c.name;
      EXPECT_EQ(seen_.back().first, release.size) << c.name;
    }
    EXPECT_TRUE(slot_empty()) << c.name;
  }

  // The signed size and digest, but not a program for this machine.
  const Release foreign = release_for({.version = "0.5.1"}, elf_free);
  service_->publish({.version = "0.5.1"}, elf_free);
  auto got = download(foreign);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_invalid("Обновление не является лаунчером для Linux x64")) << got.error().message;
  EXPECT_TRUE(slot_empty());
}

TEST_F(UpdateDownload, AnInterruptedDownloadContinuesWhereItStopped) {
  const std::string bytes = fx::fake_launcher_bytes(200000);
  const Release release = release_for({}, bytes);
  const std::string path = fx::FakeReleaseService::executable_path(release.version, release.sha256);
  testsupport::Reply file;
  file.body = bytes;
  file.resource = true;
  file.etag = "\"r1\"";
  testsupport::Reply cut = file;
  cut.cut_after = 120000;
  // Answers go out in order: the first request is cut at 120000 bytes, the second can be served
  // from the full file. Both carry the same etag, so the server offers the same file both times.
  service_->server().on("GET", path, std::vector<testsupport::Reply>{cut, file});

  auto first = download(release);
  ASSERT_FALSE(first);
  // Here the failed attempt must leave its part behind, since the next one builds on it.
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / kReleaseDownloadPart));
  auto second = download(release);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, bytes);
  const auto requests = service_->server().requests_for(path);
  ASSERT_EQ(requests.size(), 2u);
  // Range offsets count from zero: with bytes 0 to 119999 on disk, the next one needed is 120000.
  // Two requests in total also show that a failed download does not retry by itself.
  EXPECT_EQ(requests[1].header("Range"), std::optional<std::string_view>("bytes=120000-"));
  EXPECT_TRUE(slot_empty());
}

}  // namespace
}  // namespace halvenrod::core
