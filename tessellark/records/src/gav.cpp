/*
 * Parses, builds and takes apart coordinates of the form
 * group:artifact:version[:classifier][@extension], and turns them into file and URL paths. A
 * coordinate is one text plus five 16-bit lengths, and the accessors work out positions from those
 * lengths and cut views out of the text. Both parsing and building from parts therefore check
 * size, characters and separators before they create a Gav. The extension "jar" is the default and
 * is not stored, so "a:b:1@jar" and "a:b:1" end up with the same text.
 */
#include "tessellark/records/gav.hpp"

#include <array>
#include <limits>

namespace tessellark {
namespace {

// The whole text is held to this size, so the length of any part fits in 16 bits.
constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();  // 65535
constexpr std::string_view kGavExpected = "a string gav (group:artifact:version[:classifier][@extension])";
constexpr std::string_view kGavInvalid = "invalid string gav (group:artifact:version[:classifier][@extension])";

constexpr std::array<bool, 256> make_allowed() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (char c : std::string_view("*+-.:@_")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
// One entry for each value of an unsigned char. Lookups must cast first, since a negative char
// would index in front of the table.
constexpr std::array<bool, 256> kAllowed = make_allowed();

// Together with the splitting this keeps every file-path segment free of "/", "\" and "..".
bool keeps_character_rule(std::string_view text) {
  char previous = '\0';
  for (char c : text) {
    if (!kAllowed[static_cast<unsigned char>(c)]) return false;
    if (c == '.' && previous == '.') return false;
    previous = c;
  }
  return true;
}

// Cuts off silently, so callers check the total against kMaxText beforehand.
std::uint16_t len16(std::size_t n) { return static_cast<std::uint16_t>(n); }

}  // namespace

namespace {

// Where the parts of a coordinate text lie, and how much of the text is kept (an "@jar"
// suffix is not).
struct Layout {
  // A length of 0 means no classifier or no extension. For "org.example:lib:1.0:natives@zip" the
  // lengths are 11, 3, 3, 7 and 3.
  std::array<std::uint16_t, 5> lengths{};  // group, artifact, version, classifier, extension
  std::size_t kept = 0;
};

std::optional<Layout> split_gav(std::string_view text) {
  if (text.size() > kMaxText) return std::nullopt;
  if (!keeps_character_rule(text)) return std::nullopt;

  Layout layout;
  layout.kept = text.size();
  std::string_view view = text;
  std::size_t at = view.find('@');
  if (at != std::string_view::npos) {
    std::string_view ext = view.substr(at + 1);
    // An "@" with nothing after it, or a second "@", is refused.
    if (ext.empty() || ext.find('@') != std::string_view::npos) return std::nullopt;
    if (ext == "jar") {
      // Drops the suffix from the kept text and leaves its length at 0, which gav_extension reads
      // as "jar".
      layout.kept = at;
    } else {
      layout.lengths[4] = len16(ext.size());
    }
    view = view.substr(0, at);
  }

  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = view.find(':', start);
    std::size_t end = colon == std::string_view::npos ? view.size() : colon;
    // Refuses an empty part, as in "a::1", and a fifth part. The count test also keeps the write
    // below out of the extension's slot.
    if (end == start || count == 4) return std::nullopt;
    layout.lengths[count++] = len16(end - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 3) return std::nullopt;
  return layout;
}

}  // namespace

std::optional<Gav> parse_gav(std::string text) {
  auto layout = split_gav(text);
  if (!layout) return std::nullopt;
  // Only ever shortens, to cut off "@jar". The layout holds lengths and not views, so changing and
  // moving the text does not disturb it.
  text.resize(layout->kept);
  text.shrink_to_fit();
  const auto& l = layout->lengths;
  return Gav(std::move(text), l[0], l[1], l[2], l[3], l[4]);
}

std::optional<Gav> parse_gav(std::string_view text) {
  auto layout = split_gav(text);
  if (!layout) return std::nullopt;
  const auto& l = layout->lengths;
  return Gav(std::string(text.substr(0, layout->kept)), l[0], l[1], l[2], l[3], l[4]);
}

std::optional<Gav> gav_from_parts(std::string_view group, std::string_view artifact, std::string_view version,
                                  std::optional<std::string_view> classifier_in,
                                  std::optional<std::string_view> extension_in) {
  // Plain views: an empty classifier or extension means "none" from here on.
  if (classifier_in && classifier_in->empty()) return std::nullopt;
  if (extension_in && extension_in->empty()) return std::nullopt;
  const std::string_view classifier = classifier_in.value_or(std::string_view());
  const std::string_view extension = extension_in && *extension_in != "jar" ? *extension_in : std::string_view();
  if (group.empty() || artifact.empty() || version.empty()) return std::nullopt;
  // A separator inside a part would read back as another coordinate.
  for (std::string_view part : {group, artifact, version, classifier, extension}) {
    if (part.find_first_of(":@") != std::string_view::npos) return std::nullopt;
  }

  // The 2 counts the colons around the artifact. The example parts org.example, lib, 1.0, natives
  // and zip add up to 19, then 8 and 4 more, which makes 31.
  std::size_t size = group.size() + artifact.size() + version.size() + 2;
  if (!classifier.empty()) size += classifier.size() + 1;
  if (!extension.empty()) size += extension.size() + 1;
  // Must come before len16, which would cut a longer part without notice.
  if (size > kMaxText) return std::nullopt;

  std::string text;
  text.reserve(size);
  text.append(group).append(1, ':').append(artifact).append(1, ':').append(version);
  if (!classifier.empty()) text.append(1, ':').append(classifier);
  if (!extension.empty()) text.append(1, '@').append(extension);
  if (!keeps_character_rule(text)) return std::nullopt;
  return Gav(std::move(text), len16(group.size()), len16(artifact.size()), len16(version.size()),
             len16(classifier.size()), len16(extension.size()));
}

// Builds a new coordinate and leaves gav as it is. gav_extension gives "jar" when none is stored,
// and gav_from_parts drops it again. The result is empty if the new version breaks a rule.
std::optional<Gav> gav_with_version(const Gav& gav, std::string_view version) {
  return gav_from_parts(gav_group(gav), gav_artifact(gav), version, gav_classifier(gav), gav_extension(gav));
}

// Passing no classifier removes the present one; passing an empty text fails.
std::optional<Gav> gav_with_classifier(const Gav& gav, std::optional<std::string_view> classifier) {
  return gav_from_parts(gav_group(gav), gav_artifact(gav), gav_version(gav), classifier, gav_extension(gav));
}

// The accessors return views into the Gav's own text, so they must not outlive it or a change to
// it.
std::string_view gav_group(const Gav& gav) noexcept { return std::string_view(gav.text_).substr(0, gav.group_); }

std::string_view gav_artifact(const Gav& gav) noexcept {
  return std::string_view(gav.text_).substr(gav.group_ + 1u, gav.artifact_);
}

std::string_view gav_version(const Gav& gav) noexcept {
  // Skips two parts and two colons: in "org.example:lib:1.0" the version starts at 11 + 3 + 2 =
  // 16.
  return std::string_view(gav.text_).substr(gav.group_ + gav.artifact_ + 2u, gav.version_);
}

std::optional<std::string_view> gav_classifier(const Gav& gav) noexcept {
  if (gav.classifier_ == 0) return std::nullopt;
  return std::string_view(gav.text_).substr(gav.group_ + gav.artifact_ + gav.version_ + 3u, gav.classifier_);
}

std::string_view gav_extension(const Gav& gav) noexcept {
  if (gav.extension_ == 0) return "jar";
  // Counted from the end, so it does not matter whether a classifier is present.
  return std::string_view(gav.text_).substr(gav.text_.size() - gav.extension_);
}

std::filesystem::path gav_file_path(const Gav& gav) {
  std::string_view group = gav_group(gav);
  std::string_view artifact = gav_artifact(gav);
  std::string_view version = gav_version(gav);
  std::optional<std::string_view> classifier = gav_classifier(gav);
  std::string_view extension = gav_extension(gav);
  constexpr char sep = std::filesystem::path::preferred_separator;

  std::string out;
  // The 5 covers the separators after group, artifact and version, the hyphen before the version
  // and the dot before the extension. The example becomes org/example/lib/1.0/lib-1.0-natives.zip,
  // 39 characters.
  out.reserve(group.size() + 2 * artifact.size() + 2 * version.size() + (classifier ? classifier->size() + 1 : 0) +
              extension.size() + 5);
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = group.find('.', start);
    std::string_view segment = group.substr(start, dot == std::string_view::npos ? group.npos : dot - start);
    // An empty segment (leading or trailing dot) adds no folder.
    if (!segment.empty()) out.append(segment).push_back(sep);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out.append(artifact).push_back(sep);
  out.append(version).push_back(sep);
  out.append(artifact).append(1, '-').append(version);
  if (classifier) out.append(1, '-').append(*classifier);
  out.append(1, '.').append(extension);
  return std::filesystem::path(std::move(out));
}

// Appends to out without clearing it, so a caller can put a prefix there first. It uses "/" on
// every platform and, unlike gav_file_path, keeps empty group segments: a group "org." gives
// "org//".
void gav_url_path(const Gav& gav, std::string& out) {
  std::string_view group = gav_group(gav);
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = group.find('.', start);
    out.append(group.substr(start, dot == std::string_view::npos ? group.npos : dot - start)).push_back('/');
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string_view artifact = gav_artifact(gav);
  std::string_view version = gav_version(gav);
  out.append(artifact).append(1, '/').append(version).append(1, '/');
  out.append(artifact).append(1, '-').append(version);
  if (auto classifier = gav_classifier(gav)) out.append(1, '-').append(*classifier);
  out.append(1, '.').append(gav_extension(gav));
}

halvenrod::json::Result<Gav> read_gav_value(halvenrod::json::Reader& r) {
  auto text = r.read_string_view(kGavExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  // The view overload parses without copying; the text is copied only once the coordinate has been
  // accepted.
  if (auto gav = parse_gav(*text)) return std::move(*gav);
  return std::unexpected(r.custom(kGavInvalid));
}

void write_gav(halvenrod::json::Writer& w, const Gav& gav) { w.string(gav.text()); }

}  // namespace tessellark
