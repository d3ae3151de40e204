/*
 * Exercises verification of signed release documents at a fixed moment, without a server. A Draft
 * starts as an acceptable release; a test changes some fields, has the fixture's signer wrap the
 * JSON in an envelope and passes it to verify_launcher_release. The refusals are told apart by
 * their errors: content and floor, rollback against a stored document, JSON shape, signature. The
 * last test covers the version parser alone.
 */
#include "core/launcher_update/release.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/envelope/envelope.hpp"
#include "core/fixtures/fake_release_service.hpp"

namespace halvenrod::core {
namespace {

// The clock of the checks here and the base of the expiry drafts, so one-second boundaries don't
// depend on real time.
constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kDigest(64, 'a');

struct Draft {
  std::uint64_t schema = 1;
  std::string product = "halvenrod-launcher";
  std::string platform = "linux-x86_64";
  std::string channel = "stable";
  std::string version = "0.5.0";
  std::uint64_t sequence = 21;
  std::uint64_t expires_at = kNow + 86400;
  std::string url;  // empty: the release's own fixed address
  std::uint64_t size = 1'000'000;
  std::string sha256 = kDigest;
  std::string notes = "Исправления";
  std::string extra;  // appended members

  std::string json() const {
    // Built from the draft's current version and digest, so changing either keeps the address in
    // step and the refusal comes from the rule under test. A draft that sets url has it used
    // unchanged.
    std::string address =
        url.empty() ? fmt::format("https://files.example.test/launcher/releases/{}-{}.exe", version, sha256) : url;
    // Doubled braces are fmt's escape for a literal brace. Values go in without JSON escaping, so
    // the texts can't hold quotes or backslashes, and extra has to bring its own leading comma
    // because it lands right after notes.
    return fmt::format(
        R"({{"schema":{},"product":"{}","platform":"{}","channel":"{}","version":"{}","sequence":{},)"
        R"("expiresAt":{},"url":"{}","size":{},"sha256":"{}","notes":"{}"{}}})",
        schema, product, platform, channel, version, sequence, expires_at, address, size, sha256, notes, extra);
  }
};

class ReleaseTest : public ::testing::Test {
 protected:
  // The signer and its trust; the drafts here write their own documents.
  fixtures::FakeReleaseService releases = fixtures::FakeReleaseService::offline("files.example.test");
  UpdaterTrust trust() const { return releases.trust(); }
  // Signs the draft with the trusted key, so a refusal comes from the release's content or from
  // highest, not from the signature.
  CoreResult<Release> verify(const Draft& d, std::optional<std::string> highest = std::nullopt,
                             std::string_view running = "0.4.19") {
    std::optional<std::string_view> h;
    if (highest) h = *highest;
    return verify_launcher_release(trust(), releases.signer.envelope(d.json()), running, h, [] { return kNow; });
  }
};

TEST_F(ReleaseTest, AcceptsTheSignedReleaseAndReadsEveryMember) {
  auto r = verify(Draft{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->version, "0.5.0");
  EXPECT_EQ(r->sequence, 21u);
  EXPECT_EQ(r->url.pathname(), "/launcher/releases/0.5.0-" + kDigest + ".exe");
  EXPECT_EQ(r->notes, "Исправления");
}

TEST_F(ReleaseTest, ChannelExpiryFloorsAndAddressRules) {
  auto with = [](auto change) {
    Draft d;
    change(d);
    return d;
  };
  std::string cyrillic1000;
  // The letter takes two bytes in UTF-8, so a thousand of them make 2000 bytes and one more makes
  // 2002.
  for (int i = 0; i < 1000; ++i) cyrillic1000 += "ж";
  struct Case {
    const char* name;
    Draft draft;
    bool accepted;
  };
  // Expiry must lie after the clock and at most 45 days ahead: 45 * 86400 = 3888000 is accepted,
  // 3888001 is not. Sequence 19 is below the floor; 20 passes for the running version 0.4.19 but
  // not for the newer 0.5.0. Version 0.4.2 is older than 0.4.19 because 2 is less than 19, though
  // it sorts later as text. 128 MiB is 134217728 bytes.
  const std::vector<Case> cases = {
      {"schema 2", with([](Draft& d) { d.schema = 2; }), false},
      {"windows platform", with([](Draft& d) { d.platform = "windows-x86_64"; }), false},
      {"channel case", with([](Draft& d) { d.channel = "Stable"; }), false},
      {"expires this second", with([](Draft& d) { d.expires_at = kNow; }), false},
      {"expires at the 45-day limit", with([](Draft& d) { d.expires_at = kNow + 3888000; }), true},
      {"expires one second later", with([](Draft& d) { d.expires_at = kNow + 3888001; }), false},
      {"below the build floor", with([](Draft& d) { d.sequence = 19; }), false},
      {"running version at the floor", with([](Draft& d) { d.version = "0.4.19"; d.sequence = 20; }), true},
      {"newer version at the floor", with([](Draft& d) { d.sequence = 20; }), false},
      {"older by numeric order", with([](Draft& d) { d.version = "0.4.2"; d.sequence = 30; }), false},
      {"size 4096", with([](Draft& d) { d.size = 4096; }), true},
      {"size 4095", with([](Draft& d) { d.size = 4095; }), false},
      {"size 128 MiB", with([](Draft& d) { d.size = 134217728; }), true},
      {"size over 128 MiB", with([](Draft& d) { d.size = 134217729; }), false},
      {"upper-case digest", with([](Draft& d) { d.sha256 = std::string(64, 'A'); }), false},
      {"63-digit digest", with([](Draft& d) { d.sha256 = std::string(63, 'a'); }), false},
      {"65-digit digest", with([](Draft& d) { d.sha256 = std::string(65, 'a'); }), false},
      {"notes of 2000 bytes", with([&](Draft& d) { d.notes = cyrillic1000; }), true},
      {"notes of 2002 bytes", with([&](Draft& d) { d.notes = cyrillic1000 + "ж"; }), false},
      {"another port",
       with([](Draft& d) { d.url = "https://files.example.test:8443/launcher/releases/0.5.0-" + kDigest + ".exe"; }),
       false},
      {"plain http",
       with([](Draft& d) { d.url = "http://files.example.test/launcher/releases/0.5.0-" + kDigest + ".exe"; }), false},
      {"explicit default port",
       with([](Draft& d) { d.url = "https://files.example.test:443/launcher/releases/0.5.0-" + kDigest + ".exe"; }),
       true},
      {"path case",
       with([](Draft& d) { d.url = "https://files.example.test/Launcher/releases/0.5.0-" + kDigest + ".exe"; }), false},
      {"query",
       with([](Draft& d) { d.url = "https://files.example.test/launcher/releases/0.5.0-" + kDigest + ".exe?x=1"; }),
       false},
  };
  for (const auto& c : cases) {
    auto r = verify(c.draft);
    if (c.accepted) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      // Has to be fatal: error() must not be called on a result that holds a value, so a wrongly
      // accepted case ends the test here.
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().is_invalid(kStaleReleaseMessage)) << c.name << ": " << r.error().message;
    }
  }
}

// The table's drafts clear the floor, so a refusal carries the rollback message: the stored
// release is 0.6.0 at sequence 25, and a new document must not fall behind it.
TEST_F(ReleaseTest, NoStepBackFromTheHighestAcceptedRelease) {
  Draft stored_draft;
  stored_draft.version = "0.6.0";
  stored_draft.sequence = 25;
  const std::string stored = releases.signer.envelope(stored_draft.json());
  auto with = [&](auto change) {
    Draft d = stored_draft;
    change(d);
    return d;
  };
  struct Case {
    const char* name;
    Draft draft;
    bool accepted;
  };
  // Sequence and version count separately: 0.7.0 at 24 fails on its sequence, 0.5.9 at 27 on its
  // version. At the same sequence, changed notes are enough for a refusal. Version 0.6.0 may come
  // again at sequence 26 with the same digest, but not with another one.
  const std::vector<Case> cases = {
      {"lower sequence", with([](Draft& d) { d.sequence = 24; d.version = "0.7.0"; }), false},
      {"same sequence, re-signed with other notes", with([](Draft& d) { d.notes = "другое"; }), false},
      {"same version, another digest", with([](Draft& d) { d.sequence = 26; d.sha256 = std::string(64, 'b'); }),
       false},
      {"lower version, higher sequence", with([](Draft& d) { d.sequence = 27; d.version = "0.5.9"; }), false},
      {"higher sequence and version", with([](Draft& d) { d.sequence = 26; d.version = "0.6.1"; }), true},
      {"same version and digest, higher sequence", with([](Draft& d) { d.sequence = 26; }), true},
  };
  for (const auto& c : cases) {
    auto r = verify(c.draft, stored);
    if (c.accepted) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().is_invalid(kReleaseRollbackMessage)) << c.name << ": " << r.error().message;
    }
  }
  // The very document already accepted is accepted again; without a stored one only the floor counts.
  auto same = verify_launcher_release(trust(), stored, "0.4.19", std::string_view(stored), [] { return kNow; });
  EXPECT_TRUE(same) << same.error().message;
  Draft old = with([](Draft& d) { d.sequence = 21; d.version = "0.5.0"; });
  EXPECT_TRUE(verify(old));
  // A damaged stored document fails the check rather than being ignored.
  EXPECT_FALSE(verify(stored_draft, std::string("{}")));
}

TEST_F(ReleaseTest, EnvelopeAndRecordShapeFailures) {
  Draft twelfth;
  // The draft already writes eleven members, so this is the twelfth.
  twelfth.extra = R"(,"mirror":"x")";
  twelfth.schema = 9;  // the shape is refused before any content rule
  auto r = verify(twelfth);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Json);

  // A second signer with its own key: the release inside is acceptable, but trust() names the
  // other key.
  fixtures::TestSigner catalog_key;
  auto foreign = verify_launcher_release(trust(), catalog_key.envelope(Draft{}.json()), "0.4.19", std::nullopt,
                                         [] { return kNow; });
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().is_invalid(kSignatureRejectedMessage)) << foreign.error().message;

  auto bad_trust = trust();
  // The release and its signature stay good here; only the address in the trust record has another
  // path, and verification refuses that too.
  bad_trust.metadata_url = *url::parse("https://files.example.test/launcher/update/stable/release-meta.json");
  auto wrong_path = verify_launcher_release(bad_trust, releases.signer.envelope(Draft{}.json()), "0.4.19", std::nullopt,
                                            [] { return kNow; });
  ASSERT_FALSE(wrong_path);
  EXPECT_TRUE(wrong_path.error().is_invalid(kStaleReleaseMessage));
}

TEST(LauncherVersionTest, StableCanonicalVersionsOnly) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // Two messages tell the refusals apart: text that isn't a full canonical version (two parts,
  // leading zero, trailing space, v prefix, bare hyphen) gets the first, a well-formed version
  // with a pre-release or build part the second.
  const Case cases[] = {
      {"0.4.19", nullptr},
      {"10.0.0", nullptr},
      {"0.4", "Неверная версия лаунчера"},
      {"01.4.19", "Неверная версия лаунчера"},
      {"0.4.19 ", "Неверная версия лаунчера"},
      {"v0.4.19", "Неверная версия лаунчера"},
      {"0.4.19-", "Неверная версия лаунчера"},
      {"0.4.19-rc.1", "Неверная версия стабильного лаунчера"},
      {"0.4.19+build.5", "Неверная версия стабильного лаунчера"},
  };
  for (const auto& c : cases) {
    auto v = parse_launcher_version(c.text);
    if (!c.error) {
      EXPECT_TRUE(v) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().message, c.error) << c.text;
    }
  }
  EXPECT_LT(*parse_launcher_version("0.4.2"), *parse_launcher_version("0.4.19"));
}

}  // namespace
}  // namespace halvenrod::core
