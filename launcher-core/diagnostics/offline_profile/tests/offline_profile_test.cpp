/*
 * Runs the binding of offline progress and the offline profile's storage against real files in a
 * fresh folder. The fixture builds worlds under one instance and calls bind_local_progress through
 * a short helper; the tests then look at the count, the files left on disk and the kind of error.
 * Steps inside a test build on each other, since the owner record and the copies of one bind call
 * shape the answer of the next.
 */
#include "core/offline_profile/offline_profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fixtures/fresh_folder.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::FreshFolder;
using fixtures::read_bytes;
using fixtures::write_bytes;

constexpr std::string_view kAccount = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
constexpr std::string_view kOther = "0b3c1b7e-6c3e-4a52-9e2d-3f2f3c7d1a10";

// Shares one instance folder, "alpha", among the helpers. Worlds are plain directories holding a
// level.dat whose content is arbitrary, because the binding only asks whether that file exists.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.created()); }
  fs::path instance() const { return root_.path() / "alpha"; }
  fs::path world(std::string_view name) const { return instance() / "saves" / name; }
  static std::string offline() { return default_offline_uuid().to_string(); }
  // The two flags choose which progress files the default player has in the world, and so how many
  // files a bind can count: 2 by default, 1 with either flag off.
  void make_world(std::string_view name, bool stats = true, bool advancements = true) {
    write_bytes(world(name) / "level.dat", "level");
    if (stats) write_bytes(world(name) / "stats" / (offline() + ".json"), R"({"stats":{}})");
    if (advancements) write_bytes(world(name) / "advancements" / (offline() + ".json"), R"({"DataVersion":3955})");
  }
  // Only the id matters to the binding; the name "Steve" is filler that the checks never look at.
  CoreResult<std::uint64_t> bind(std::string_view id) { return bind_local_progress(instance(), Profile{std::string(id), "Steve"}); }
  FreshFolder root_;
};

// Pins the exact value because progress files are found by this name. With another UUID bind_one
// would find no source and the binding would quietly count 0.
TEST_F(Progress, DefaultOfflineUuidIsTheGamesOwn) {
  EXPECT_EQ(offline(), "a01e3843-e521-3998-958a-f459800e4d11");
}

TEST_F(Progress, FirstAccountGetsTheDefaultPlayersProgressOnce) {
  make_world("one");
  make_world("two", false, true);
  write_bytes(world("two") / "stats" / (std::string(kAccount) + ".json"), "mine");
  // This directory has a default player's file but no level.dat, so it does not count as a world
  // and its file must not be copied.
  fs::create_directories(world("no-level") / "stats");
  write_bytes(world("no-level") / "stats" / (offline() + ".json"), "{}");
  write_bytes(instance() / "saves" / "a-file", "x");
  fs::create_directory_symlink(world("one"), instance() / "saves" / "linked");

  // Braces, URN and plain digits name the same account.
  auto bound = bind("{F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6}");
  ASSERT_TRUE(bound.has_value()) << bound.error().message;
  // World "one" gives 2 and "two" gives 1, as its only default file is the advancements; the other
  // entries of "saves" add nothing.
  EXPECT_EQ(*bound, 3u) << "two files of \"one\", the advancements of \"two\"";
  EXPECT_EQ(read_bytes(instance() / ".halvenrod/legacy-player-owner.json"),
            R"({"schema":1,"ownerUuid":"f81d4fae-7dec-11d0-a765-00a0c91e6bf6"})");
  EXPECT_EQ(read_bytes(world("one") / "stats" / (std::string(kAccount) + ".json")), R"({"stats":{}})");
  EXPECT_EQ(read_bytes(world("one") / "stats" / (offline() + ".json")), R"({"stats":{}})") << "the source stays";
  EXPECT_EQ(read_bytes(world("two") / "stats" / (std::string(kAccount) + ".json")), "mine") << "never replaced";
  EXPECT_FALSE(fs::exists(world("no-level") / "stats" / (std::string(kAccount) + ".json")));
  for (const auto& entry : fs::recursive_directory_iterator(instance() / "saves")) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file is left";
  }

  // The sources are still in place, but their copies exist by now, so bind_one answers false for
  // each. The id's new spelling also has to match the stored owner.
  EXPECT_EQ(bind("urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6").value(), 0u) << "nothing new to bind";
  make_world("three", true, false);
  EXPECT_EQ(bind("f81d4fae7dec11d0a76500a0c91e6bf6").value(), 1u) << "a world played since";

  // Another account gets nothing, and its own files stay as they are.
  write_bytes(world("three") / "stats" / (std::string(kOther) + ".json"), "theirs");
  // A foreign account is turned away by the owner gate with a plain 0, not an error, even though
  // the sources are there.
  EXPECT_EQ(bind(kOther).value(), 0u);
  EXPECT_EQ(read_bytes(world("three") / "stats" / (std::string(kOther) + ".json")), "theirs");
  EXPECT_FALSE(fs::exists(world("one") / "advancements" / (std::string(kOther) + ".json")));
}

TEST_F(Progress, OwnerRecordAndAccountChecks) {
  EXPECT_TRUE(failure_of(bind("00000000-0000-0000-0000-000000000000")).is_invalid(kBadHalvIdMessage));
  EXPECT_TRUE(failure_of(bind("not-a-uuid")).is_invalid(kBadHalvIdMessage));
  // No record may appear for a refused id, which holds only while the id check runs before the
  // owner gate.
  EXPECT_FALSE(fs::exists(instance() / ".halvenrod/legacy-player-owner.json"));

  // The default player's own UUID as account: nothing to copy, but it becomes the owner.
  EXPECT_EQ(bind(offline()).value(), 0u);
  EXPECT_EQ(deserialize_legacy_owner(read_bytes(instance() / ".halvenrod/legacy-player-owner.json"))->owner_uuid,
            offline());

  struct Case {
    std::string record;
    CoreErrorKind kind;
  };
  // The first three records fit the JSON table and fail on their meaning, so they are Invalid. The
  // other four break the table itself through an extra, repeated or missing field and end as Json
  // errors.
  const Case cases[] = {
      {R"({"schema":2,"ownerUuid":"f81d4fae-7dec-11d0-a765-00a0c91e6bf6"})", CoreErrorKind::Invalid},
      {R"({"schema":1,"ownerUuid":"00000000-0000-0000-0000-000000000000"})", CoreErrorKind::Invalid},
      {R"({"schema":1,"ownerUuid":"nope"})", CoreErrorKind::Invalid},
      {R"({"schema":1,"ownerUuid":"f81d4fae-7dec-11d0-a765-00a0c91e6bf6","extra":1})", CoreErrorKind::Json},
      {R"({"schema":1,"schema":1,"ownerUuid":"f81d4fae-7dec-11d0-a765-00a0c91e6bf6"})", CoreErrorKind::Json},
      {R"({"schema":1})", CoreErrorKind::Json},
      {R"([1])", CoreErrorKind::Json},
  };
  // Each round overwrites the record, so the gate takes its reading branch and never claims the
  // instance anew.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    write_bytes(instance() / ".halvenrod/legacy-player-owner.json", c.record);
    auto refused = bind(kAccount);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    if (c.kind == CoreErrorKind::Invalid) {
      EXPECT_EQ(refused.error().message, kBadLegacyOwnerMessage);
    }
  }
  // The array form fills the fields by position, and "x" passes because the UUID is only parsed
  // later, in the owner gate.
  EXPECT_EQ(deserialize_legacy_owner("[1,\"x\"]"), (LegacyOwner{1, "x"}));
  EXPECT_EQ(failure_of(deserialize_legacy_owner(R"({"a":1})")).message.substr(0, 42),
            "unknown field `a`, expected `schema` or `o");
}

// The first bind fails on the file but has already recorded kAccount as owner, so the following
// calls pass the gate and reach the file again.
TEST_F(Progress, DamagedOrOversizedOldFilesStopTheCall) {
  make_world("a", true, false);
  write_bytes(world("a") / "stats" / (offline() + ".json"), "[1,2]");
  auto damaged = bind(kAccount);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().is_invalid(kProgressDamagedMessage));
  write_bytes(world("a") / "stats" / (offline() + ".json"), "{broken");
  EXPECT_EQ(failure_of(bind(kAccount)).kind, CoreErrorKind::Json);

  // The text around the filling takes 8 bytes, 6 for {"k":" and 2 for "}, so the whole is exactly
  // the limit: 4194296 + 8 = 4194304.
  std::string exact = "{\"k\":\"" + std::string(kMaxProgressFile - 8, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxProgressFile);
  write_bytes(world("a") / "stats" / (offline() + ".json"), exact);
  EXPECT_EQ(bind(kAccount).value(), 1u);
  // The copy has to go first; with the target present bind_one would answer false before reading
  // the oversized source.
  fs::remove(world("a") / "stats" / (std::string(kAccount) + ".json"));
  write_bytes(world("a") / "stats" / (offline() + ".json"), exact + " ");
  EXPECT_TRUE(failure_of(bind(kAccount)).is_invalid(kProgressTooLargeMessage));
  // The added space would be valid JSON whitespace, so this shows the size being refused before
  // the parser runs.
  write_bytes(instance() / ".halvenrod/offline-profile.json", exact + " ");
  EXPECT_TRUE(failure_of(read_offline_profile(instance())).is_invalid(kProgressTooLargeMessage));
}

TEST_F(Progress, OfflineProfileRoundTrip) {
  EXPECT_EQ(read_offline_profile(instance()).value(), std::nullopt);
  ASSERT_TRUE(write_offline_profile(instance(), Profile{"f81d4fae7dec11d0a76500a0c91e6bf6", "Стив \"S\""}));
  EXPECT_EQ(read_bytes(instance() / ".halvenrod/offline-profile.json"),
            R"({"id":"f81d4fae7dec11d0a76500a0c91e6bf6","name":"Стив \"S\""})");
  EXPECT_EQ(read_offline_profile(instance()).value(), (Profile{"f81d4fae7dec11d0a76500a0c91e6bf6", "Стив \"S\""}));
  write_bytes(instance() / ".halvenrod/offline-profile.json", R"({"id":"a","name":"b","skin":1})");
  EXPECT_EQ(read_offline_profile(instance()).value(), (Profile{"a", "b"})) << "unknown keys are skipped";
  // An unknown key is tolerated in a profile, but a missing name is not.
  write_bytes(instance() / ".halvenrod/offline-profile.json", R"({"id":"a"})");
  EXPECT_EQ(failure_of(read_offline_profile(instance())).kind, CoreErrorKind::Json);
}

}  // namespace
}  // namespace halvenrod::core
