#pragma once
// The three values the launcher needs from a world's inflated "level.dat" (the game's binary
// tag format): one forward pass, no allocation, nothing read outside the input, and anything
// unusual refused rather than guessed at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvenrod::core {

inline constexpr std::int32_t kLevelDataVersion = 3955;  // the game version worlds are read for
inline constexpr std::uint64_t kMaxLastPlayed = 8'640'000'000'000'000;
inline constexpr int kNbtMaxDepth = 48;
inline constexpr std::int32_t kNbtMaxNestedListLength = 0x40000;

struct LevelSummary {
  std::string_view level_name;  // raw modified-UTF-8 bytes, a view into the input
  std::uint64_t last_played = 0;  // Unix milliseconds
};

// Reads the world's "Data" compound: "DataVersion" (must be the supported one), "LastPlayed"
// and "LevelName", each exactly once. Nothing when the document has any other shape.
std::optional<LevelSummary> scan_level_dat(std::string_view inflated);

// A position in the input; skips refuse rather than step past the end.
struct NbtCursor {
  std::string_view input;
  std::size_t pos = 0;
};

// Moves over one payload of tag type `type` found at nesting `depth`; false when it is
// malformed, truncated or deeper than the limit.
bool skip_nbt_value(NbtCursor& cursor, std::uint8_t type, int depth);

}  // namespace halvenrod::core
