#pragma once
// Maven coordinate "group:artifact:version[:classifier][@extension]".
//
// Kept as its exact text plus five 16-bit part lengths, so accessors are views that never
// search the text again. An extension of exactly "jar" is never stored: it reads as the
// default, so "a:b:1@jar" and "a:b:1" are the same value.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tessellark {

class Gav {
 public:
  // Only the factory functions below make coordinates.
  Gav() = delete;

  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  friend bool operator==(const Gav&, const Gav&) = default;
  friend std::strong_ordering operator<=>(const Gav& a, const Gav& b) noexcept { return a.text_ <=> b.text_; }

 private:
  friend std::optional<Gav> parse_gav(std::string text);
  friend std::optional<Gav> parse_gav(std::string_view text);
  friend std::optional<Gav> gav_from_parts(std::string_view, std::string_view, std::string_view,
                                           std::optional<std::string_view>, std::optional<std::string_view>);
  friend std::string_view gav_group(const Gav&) noexcept;
  friend std::string_view gav_artifact(const Gav&) noexcept;
  friend std::string_view gav_version(const Gav&) noexcept;
  friend std::optional<std::string_view> gav_classifier(const Gav&) noexcept;
  friend std::string_view gav_extension(const Gav&) noexcept;

  Gav(std::string text, std::uint16_t g, std::uint16_t a, std::uint16_t v, std::uint16_t c, std::uint16_t e)
      : text_(std::move(text)), group_(g), artifact_(a), version_(v), classifier_(c), extension_(e) {}

  std::string text_;
  std::uint16_t group_;
  std::uint16_t artifact_;
  std::uint16_t version_;
  std::uint16_t classifier_;  // 0: none
  std::uint16_t extension_;   // 0: the default "jar"
};

// Parses the text form; none when it breaks a rule. An owned text is taken over without
// copying; a borrowed one is copied once, exactly sized.
std::optional<Gav> parse_gav(std::string text);
std::optional<Gav> parse_gav(std::string_view text);
inline std::optional<Gav> parse_gav(const char* text) { return parse_gav(std::string_view(text)); }

// Builds a coordinate from its parts; none when the result breaks a rule or a part holds
// ':' or '@' (which would read back as another coordinate).
std::optional<Gav> gav_from_parts(std::string_view group, std::string_view artifact, std::string_view version,
                                  std::optional<std::string_view> classifier = std::nullopt,
                                  std::optional<std::string_view> extension = std::nullopt);

// New coordinate with another version (classifier and extension kept), or none.
std::optional<Gav> gav_with_version(const Gav& gav, std::string_view version);
// New coordinate with another classifier (none removes it), or none.
std::optional<Gav> gav_with_classifier(const Gav& gav, std::optional<std::string_view> classifier);

std::string_view gav_group(const Gav& gav) noexcept;
std::string_view gav_artifact(const Gav& gav) noexcept;
std::string_view gav_version(const Gav& gav) noexcept;
std::optional<std::string_view> gav_classifier(const Gav& gav) noexcept;
// The stored extension, or "jar".
std::string_view gav_extension(const Gav& gav) noexcept;
// The text form (what a library record writes as its "name").
inline const std::string& gav_text(const Gav& gav) noexcept { return gav.text(); }

// Relative file path under a libraries folder: group segments as folders, then artifact,
// version and "artifact-version[-classifier].extension".
std::filesystem::path gav_file_path(const Gav& gav);
// Appends the repository URL path ("a/b/c/1.0/c-1.0.jar", no leading "/") to `out`.
void gav_url_path(const Gav& gav, std::string& out);

// Reads a JSON string as a coordinate.
halvenrod::json::Result<Gav> read_gav_value(halvenrod::json::Reader& r);
// Writes the text form as a JSON string.
void write_gav(halvenrod::json::Writer& w, const Gav& gav);

}  // namespace tessellark

template <>
struct std::hash<tessellark::Gav> {
  std::size_t operator()(const tessellark::Gav& g) const noexcept { return std::hash<std::string>{}(g.text()); }
};
