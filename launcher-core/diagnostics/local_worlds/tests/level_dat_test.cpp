/*
 * Checks the tag scanner and the gzip reader separately, on documents built in memory. The scanner
 * tests cover entry order, a table of accepted and refused shapes, and each possible truncation of
 * a nested document. The gzip test covers the output cap, extra bytes, cut input and a damaged
 * checksum. Many cases come in pairs on either side of a limit, so a change to a constant or a
 * comparison should show up here.
 */
#include "core/local_worlds/level_dat.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/local_worlds/gzip_member.hpp"
#include "nbt_builder.hpp"

namespace halvenrod::core {
namespace {

using testing::gzip;
using testing::level_dat;
using testing::Nbt;

// A level document whose "Data" holds the three values plus `extra` tags, and optionally
// something after the root.
std::string data_with(std::string_view extra) { return level_dat("World", 1700000000000, 3955, extra); }

// `levels` compounds nested inside one another; the innermost holds `inner`.
std::string nested_compounds(int levels, std::string_view inner) {
  Nbt n;
  for (int i = 0; i < levels; ++i) n.tag(10, "c");
  // The inner bytes go into the deepest compound, before the End tags that close the levels.
  n.raw(inner);
  for (int i = 0; i < levels; ++i) n.end();
  return n.bytes();
}

// The count is written as given and never compared with the payload, so a test can declare a false
// length; -1 becomes the bytes FF FF FF FF.
std::string list_of(std::uint8_t element, std::int32_t count, std::string_view payload) {
  Nbt n;
  n.tag(9, "list").u8(element).be(static_cast<std::uint32_t>(count), 4).raw(payload);
  return n.bytes();
}

TEST(LevelDatScanner, ReadsTheThreeValuesInAnyOrderAmongOtherTags) {
  Nbt n;
  // A string named "Data" comes before the real compound and must be skipped without being counted
  // as a first "Data".
  n.tag(10, "").int_tag("Before", 1).tag(8, "Data").str("not the compound");
  n.tag(10, "Data").long_tag("LastPlayed", 42).tag(7, "Bytes").be(3, 4).raw("abc");
  n.string_tag("LevelName", "Мой мир").raw(list_of(3, 2, std::string(8, '\1')));
  n.int_tag("DataVersion", 3955).tag(10, "Player").int_tag("x", 1).end().end();
  n.tag(12, "After").be(1, 4).be(7, 8).end();
  const auto summary = scan_level_dat(n.bytes());
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->level_name, "Мой мир");
  EXPECT_EQ(summary->last_played, 42u);

  // The largest permitted time is itself accepted; the table in the next test has the value one
  // above it.
  const auto max = scan_level_dat(level_dat("W", 8'640'000'000'000'000));
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(max->last_played, kMaxLastPlayed);
}

TEST(LevelDatScanner, RefusesDocumentsOfAnyOtherShape) {
  // One element over the nested limit, yet accepted, because ints are skipped by multiplication
  // and not one by one.
  const std::string int_list_over_limit = list_of(3, kNbtMaxNestedListLength + 1, std::string(4 * 262145, '\0'));
  // Each zero byte is an End tag and so a complete empty compound: 262144 bytes make 262144
  // elements.
  const std::string compounds_at_limit = list_of(10, kNbtMaxNestedListLength, std::string(262144, '\0'));
  const std::string compounds_over_limit = list_of(10, kNbtMaxNestedListLength + 1, std::string(262145, '\0'));
  struct Case {
    std::string name;
    std::string doc;
    bool accepted;
  };
  Nbt two_data;
  // Cuts the three-byte root header and the closing End off a whole document, leaving just its
  // "Data" compound, so that two of them can share one root.
  two_data.tag(10, "").raw(level_dat("A", 1).substr(3, level_dat("A", 1).size() - 4));
  two_data.raw(level_dat("B", 2).substr(3, level_dat("B", 2).size() - 4)).end();
  Nbt int_last_played;
  // The other two values are valid, so only the type of "LastPlayed" can cause the refusal.
  int_last_played.tag(10, "").tag(10, "Data").int_tag("DataVersion", 3955).string_tag("LevelName", "W");
  int_last_played.int_tag("LastPlayed", 5).end().end();
  Nbt no_name;
  no_name.tag(10, "").tag(10, "Data").int_tag("DataVersion", 3955).long_tag("LastPlayed", 5).end().end();
  // For the nesting cases, entries of "Data" start at depth 2, so 47 compounds reach depth 48, the
  // limit. A byte tag in the innermost one would be at depth 49, as would a 48th compound.
  const Case cases[] = {
      {"data version 3954", level_dat("W", 1, 3954), false},
      {"data version 3956", level_dat("W", 1, 3956), false},
      {"last played 0", level_dat("W", 0), false},
      {"last played negative", level_dat("W", -1), false},
      {"last played over the limit", level_dat("W", 8'640'000'000'000'001), false},
      {"last played as an int", int_last_played.bytes(), false},
      {"last played twice", data_with(Nbt().long_tag("LastPlayed", 7).bytes()), false},
      {"data version as a long", data_with(Nbt().long_tag("DataVersion", 3955).bytes()), false},
      {"missing level name", no_name.bytes(), false},
      {"byte after the root", level_dat("W", 1) + std::string(1, '\0'), false},
      {"two data compounds", two_data.bytes(), false},
      {"root not a compound", "\x09\x00\x00\x00", false},
      {"shorter than three bytes", "\x0a\x00", false},
      {"47 nested compounds, innermost empty", data_with(nested_compounds(47, "")), true},
      {"47 nested compounds, innermost not empty", data_with(nested_compounds(47, Nbt().tag(1, "b").u8(1).bytes())),
       false},
      {"48 nested compounds", data_with(nested_compounds(48, "")), false},
      {"int list over the nested limit", data_with(int_list_over_limit), true},
      {"empty compounds at the limit", data_with(compounds_at_limit), true},
      {"empty compounds over the limit", data_with(compounds_over_limit), false},
      {"list of End with one element", data_with(list_of(0, 1, "")), false},
      {"list of End, empty", data_with(list_of(0, 0, "")), true},
      {"list of type 13", data_with(list_of(13, 0, "")), false},
      {"negative list count", data_with(list_of(3, -1, "")), false},
      {"negative array count", data_with(Nbt().tag(11, "a").be(0xFFFFFFFF, 4).bytes()), false},
      {"array count past the end", data_with(Nbt().tag(12, "a").be(0x7FFFFFFF, 4).bytes()), false},
      {"unknown tag type", data_with(Nbt().tag(13, "x").bytes()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_level_dat(c.doc).has_value(), c.accepted);
  }
}

TEST(LevelDatScanner, EveryTruncationIsRefused) {
  // The extra tags put a list of strings inside three compounds, so the cuts also fall inside
  // nested names, counts and lengths.
  const std::string doc = data_with(nested_compounds(3, list_of(8, 2, Nbt().str("a").str("bc").bytes())));
  ASSERT_TRUE(scan_level_dat(doc).has_value());
  // Stops one byte short of the full document, which was accepted above; even the last prefix
  // lacks the root's End.
  for (std::size_t cut = 0; cut < doc.size(); ++cut) {
    // A copy of exactly `cut` bytes, so a read past it is caught by the sanitizers.
    const std::string prefix = doc.substr(0, cut);
    EXPECT_FALSE(scan_level_dat(prefix).has_value()) << cut;
  }
}

TEST(GzipMember, OneWholeMemberUnderTheCap) {
  const std::string data = "level data level data level data";
  const std::string packed = gzip(data);
  EXPECT_EQ(inflate_gzip_member(packed, 1024), data);
  // The data is 32 bytes long: a cap of 32 accepts it and a cap of 31 does not.
  EXPECT_EQ(inflate_gzip_member(packed, data.size()), data);
  EXPECT_EQ(inflate_gzip_member(packed, data.size() - 1), std::nullopt);
  // An empty member is a success with an empty string, distinct from nullopt, even under a cap of
  // 0.
  EXPECT_EQ(inflate_gzip_member(gzip(""), 0), std::string());

  EXPECT_EQ(inflate_gzip_member(packed + packed, 1024), std::nullopt) << "a second member";
  EXPECT_EQ(inflate_gzip_member(packed + std::string(1, '\0'), 1024), std::nullopt) << "a trailing byte";
  // The cuts leave nothing, part of the ten-byte header, a little past the header, a trailer
  // without its length field, and a trailer short of one byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{12}, packed.size() - 4, packed.size() - 1}) {
    EXPECT_EQ(inflate_gzip_member(packed.substr(0, cut), 1024), std::nullopt) << cut;
  }
  std::string bad_crc = packed;
  // The trailer is a four-byte CRC-32 and then a four-byte length, so the sixth byte from the end
  // belongs to the checksum.
  bad_crc[bad_crc.size() - 6] ^= 1;
  EXPECT_EQ(inflate_gzip_member(bad_crc, 1024), std::nullopt);
  EXPECT_EQ(inflate_gzip_member("plain text, not gzip", 1024), std::nullopt);

  // A few kilobytes that would inflate to 8 MiB stop at the cap.
  const std::string bomb = gzip(std::string(8u << 20, '\0'));
  // Makes sure the input really is small, so that the refusal below comes from the output cap.
  ASSERT_LT(bomb.size(), 100u * 1024);
  EXPECT_EQ(inflate_gzip_member(bomb, 4u << 20), std::nullopt);
}

}  // namespace
}  // namespace halvenrod::core
