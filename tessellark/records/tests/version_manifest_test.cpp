/*
 * Checks the reading of a version manifest, first a good one with varied time spellings and then a
 * table of spoiled ones. Inputs are built as text: manifest_with puts entries into a valid outer
 * object, and most spoiled cases alter or replace its single entry. For those, at_end_of computes
 * the expected position from the finished text, so the sample entry can change length without
 * breaking the columns.
 */
#include "tessellark/records/version_manifest.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

// complianceLevel has to stay last: the missing-field cases search for it together with the
// closing brace to find where the entry ends.
constexpr std::string_view kEntry =
    R"({"id":"1.21.1","type":"release","url":"https://piston-meta.example/v1/packages/ab/1.21.1.json",)"
    R"("time":"2024-08-08T08:24:38+00:00","releaseTime":"2024-08-08T12:24:45+00:00",)"
    R"("sha1":"d2c3e0b5e0d2c3e0b5e0d2c3e0b5e0d2c3e0b5e0","complianceLevel":1})";

std::string manifest_with(std::string_view entries) {
  return R"({"latest":{"release":"1.21.1","snapshot":"26w14a","x":1},"versions":[)" + std::string(entries) + "]}";
}

TEST(MojangManifest, ReadsEntriesInOrder) {
  // A time may have a space in place of the T, and an offset may lack its colon. The text after
  // the closing brace must not matter.
  auto m = deserialize_mojang_manifest(
      manifest_with(
          std::string(kEntry) + "," +
          R"({"id":"26w14a","type":"snapshot","url":"u","time":"2026-04-01 10:00:00Z","releaseTime":"2026-04-01T10:00:00+0000","complianceLevel":null,"nested":{"a":[]}},)" +
          R"({"id":"1.21.1","type":"old_alpha","url":"v","time":"2010-01-01T00:00:00Z","releaseTime":"2010-01-01T00:00:00Z"})") +
      " garbage");
  ASSERT_TRUE(m) << error_text(m);
  EXPECT_EQ(m->latest.release, "1.21.1");
  EXPECT_EQ(m->latest.snapshot, "26w14a");
  ASSERT_EQ(m->versions.size(), 3u);
  EXPECT_EQ(m->versions[0].complianceLevel, 1u);
  // url and sha1 sit beside id in the JSON but land in the nested download.
  EXPECT_EQ(m->versions[0].download.url, "https://piston-meta.example/v1/packages/ab/1.21.1.json");
  EXPECT_TRUE(m->versions[0].download.sha1);
  EXPECT_EQ(format_date_time(m->versions[0].releaseTime), "2024-08-08T12:24:45Z");
  EXPECT_EQ(m->versions[1].type, VersionType::Snapshot);
  EXPECT_EQ(m->versions[1].complianceLevel, std::nullopt);
  EXPECT_EQ(m->versions[1].time, m->versions[1].releaseTime);
  EXPECT_EQ(m->versions[2].type, VersionType::OldAlpha);
  // Repeated ids are kept as separate entries.
  EXPECT_EQ(m->versions[2].id, m->versions[0].id);

  // The array form goes by position: latest first, itself an array of release and snapshot, then
  // versions.
  auto array = deserialize_mojang_manifest(R"([["r","s"],[]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->latest.snapshot, "s");
  EXPECT_TRUE(array->versions.empty());
}

TEST(MojangManifest, OneBadEntrySpoilsTheManifest) {
  // Cuts one member out of the sample entry, from the key's opening quote through the comma after
  // its value, so the rest stays valid JSON. The key must be present and must not be the last
  // member, which has no comma to end at.
  auto entry_without = [](std::string_view key) {
    std::string e(kEntry);
    std::size_t at = e.find(fmt::format("\"{}\"", key));
    std::size_t end = e.find(',', e.find(':', at) + 1);
    if (e.compare(at, 6, "\"time\"") == 0 || e.compare(at, 13, "\"releaseTime\"") == 0) end = e.find("\",", at) + 1;
    e.erase(at, end - at + 1);
    return e;
  };
  struct Case {
    std::string input, expected;
  };
  // Searching with the closing quote finds the value of type and not the key releaseTime.
  // Replacing 7 letters leaves that quote in place.
  const std::string bad_type = std::string(kEntry).replace(std::string(kEntry).find("release\""), 7, "Release");
  using test::at_end_of;
  const std::string no_release_time = manifest_with(entry_without("releaseTime"));
  const std::string no_url = manifest_with(entry_without("url"));
  const std::string wrong_case = manifest_with(bad_type);
  // The releaseTime here is bad too, but time comes first in the text and its fault is the one
  // reported. What time lacks is an offset.
  const std::string short_time =
      manifest_with(R"({"id":"a","type":"release","url":"u","time":"2024-08-08T08:24:38","releaseTime":"x"})");
  const std::string long_time =
      manifest_with(R"({"id":"a","type":"release","url":"u","time":"2024-08-08T08:24:38Z x","releaseTime":"x"})");
  const std::string day_offset =
      manifest_with(R"({"id":"a","type":"release","url":"u","time":"2024-08-08T08:24:38+24:00","releaseTime":"x"})");
  const std::string null_entry = manifest_with("null");
  const Case cases[] = {
      {"[[\"r\",\"s\"]]", "invalid length 1, expected struct MojangManifest with 2 elements at line 1 column 11"},
      {"{}", "missing field `latest` at line 1 column 2"},
      {R"({"latest":{"release":"r"},"versions":[]})", "latest: missing field `snapshot` at line 1 column 25"},
      {no_release_time,
       "versions[0]: missing field `releaseTime`" + at_end_of(no_release_time, "\"complianceLevel\":1}")},
      {no_url, "versions[0]: missing field `url`" + at_end_of(no_url, "\"complianceLevel\":1}")},
      {wrong_case,
       "versions[0].type: unknown variant `Release`, expected one of `release`, `snapshot`, `old_beta`, "
       "`old_alpha`" +
           at_end_of(wrong_case, "\"Release\"")},
      {short_time, "versions[0].time: premature end of input" + at_end_of(short_time, "08:24:38\"")},
      {long_time, "versions[0].time: trailing input" + at_end_of(long_time, "Z x\"")},
      {day_offset, "versions[0].time: input is out of range" + at_end_of(day_offset, "+24:00\"")},
      {null_entry,
       "versions[0]: invalid type: null, expected struct MojangManifestVersion" + at_end_of(null_entry, "[null")},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(deserialize_mojang_manifest(c.input)), c.expected) << c.input;
}

}  // namespace
}  // namespace tessellark
