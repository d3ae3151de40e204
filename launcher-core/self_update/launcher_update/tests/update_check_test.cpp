/*
 * Runs the whole check against a test release service and a fresh launcher folder, then compares
 * the stored highest document byte for byte. A publish or serve_document call sets what the next
 * fetch receives, and the stored file carries over between fetches within one test, so the order
 * of steps matters. Accepted documents replace it, while refusals and a failed server leave it as
 * it was.
 */
#include "core/launcher_update/update_check.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/release_service_test.hpp"
#include "core/launcher_update/update_files.hpp"

namespace halvenrod::core {
namespace {

namespace fx = fixtures;

class UpdateCheck : public fx::ReleaseServiceTest {
 protected:
  void SetUp() override {
    ReleaseServiceTest::SetUp();
    ASSERT_TRUE(folder_.created());
  }

  CoreResult<FetchedRelease> fetch(std::string_view running = "0.4.19") {
    // A pause of 1 ms keeps repeated attempts from slowing the 503 case.
    return fetch_launcher_release(service_->trust(), folder_.path(), running, {.retry_pause = std::chrono::milliseconds(1)});
  }
  std::filesystem::path highest() const { return folder_.path() / kHighestReleaseFile; }

  fx::FreshFolder folder_;
};

TEST_F(UpdateCheck, KeepsEachAcceptedDocumentByteForByte) {
  const std::string own = service_->publish({.version = "0.4.19", .sequence = 20}, fx::fake_launcher_bytes(4096));
  auto first = fetch();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->release.version, "0.4.19");
  EXPECT_EQ(first->text, own);
  EXPECT_EQ(fx::read_bytes(highest()), own);

  const std::string newer = service_->publish({.version = "0.5.0", .sequence = 30, .notes = "Новое"},
                                              fx::fake_launcher_bytes(5000, 'q'));
  // The document stored by the first fetch is now the highest to beat: 0.5.0 at sequence 30
  // follows 0.4.19 at 20.
  auto second = fetch();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->release.notes, "Новое");
  EXPECT_EQ(fx::read_bytes(highest()), newer);

  // The same document again is accepted and written again.
  std::filesystem::remove(highest());
  fx::write_bytes(highest(), newer);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(fx::read_bytes(highest()), newer);
}

TEST_F(UpdateCheck, RefusalsLeaveTheHighestDocumentAlone) {
  const std::string accepted = service_->publish({.version = "0.5.0", .sequence = 30}, fx::fake_launcher_bytes(4096));
  ASSERT_TRUE(fetch());

  struct Case {
    const char* name;
    std::string document;
    std::string sentence;  // empty: the Network kind
  };
  // Measured against the stored 0.5.0 at sequence 30. Version 0.4.2 at 31 is behind the stored
  // version as well, but it is also older than the running 0.4.19, and the stale-release message
  // shows that this check answers first. 2097153 is 2 MiB (2097152) plus one byte, refused for its
  // size before its content is looked at.
  const Case cases[] = {
      {"lower sequence", service_->sign({.version = "0.5.1", .sequence = 29}, fx::fake_launcher_bytes(4096)),
       std::string(kReleaseRollbackMessage)},
      {"re-signed at the same sequence", service_->sign({.version = "0.5.0", .sequence = 30, .notes = "другое"},
                                                         fx::fake_launcher_bytes(4096)),
       std::string(kReleaseRollbackMessage)},
      {"older than this build", service_->sign({.version = "0.4.2", .sequence = 31}, fx::fake_launcher_bytes(4096)),
       std::string(kStaleReleaseMessage)},
      {"over 2 MiB", std::string(2097153, ' '), "Слишком большой ответ сервера"},
  };
  for (const auto& c : cases) {
    service_->serve_document(c.document);
    auto r = fetch();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is_invalid(c.sentence)) << c.name << ": " << r.error().message;
    EXPECT_EQ(fx::read_bytes(highest()), accepted) << c.name;
  }

  service_->server().on("GET", "/launcher/latest.json", testsupport::Reply::text(503, "busy"));
  auto down = fetch();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, CoreErrorKind::Network);
  EXPECT_EQ(fx::read_bytes(highest()), accepted);
}

TEST_F(UpdateCheck, RefusesALinkedLauncherFolder) {
  service_->publish({.version = "0.5.0"}, fx::fake_launcher_bytes(4096));
  // Both names lead to the same directory and the published release is good, so the refusal has to
  // come from the link.
  std::filesystem::create_directory(folder_.path() / "real");
  std::filesystem::create_directory_symlink(folder_.path() / "real", folder_.path() / "linked");
  auto r = fetch_launcher_release(service_->trust(), folder_.path() / "linked", "0.4.19");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_invalid(kFolderIsLinkMessage) || r.error().is_invalid(kLinkAncestorMessage))
      << r.error().message;
  // Looks through the real path: nothing may have been written by way of the link.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "real" / kHighestReleaseFile));
}

}  // namespace
}  // namespace halvenrod::core
