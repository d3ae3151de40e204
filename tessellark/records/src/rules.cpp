/*
 * Reads and writes the rules that allow or disallow something by operating system and feature
 * flags. Version patterns are compiled while the JSON is read, so a bad regex fails the document
 * at once and an OsVersionPattern in memory is ready to match. The original pattern text is kept
 * beside the compiled form and is what gets written back. Evaluating a rule is left to callers,
 * who can use find_in for the version test.
 */
#include "tessellark/records/rules.hpp"

#include <re2/re2.h>

#include "common/json/fields.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

// Reading, writing and rule_action_text share these names, and the last indexes them by enum
// value, so their order must follow RuleAction.
constexpr std::string_view kActionNames[] = {"allow", "disallow"};
constexpr json::UnitVariants kActions{kActionNames};

json::Result<OsVersionPattern> read_version_pattern(json::Reader& r) {
  auto text = r.read_string_view("a string regex");
  if (!text) return std::unexpected(std::move(text.error()));
  // The view is copied because the pattern keeps its source text. A compile failure is a plain
  // string, which r.custom turns into a JSON error.
  auto pattern = OsVersionPattern::compile(std::string(*text));
  if (!pattern) return std::unexpected(r.custom(pattern.error()));
  return std::move(*pattern);
}

void write_version_pattern(json::Writer& w, const OsVersionPattern& pattern) { w.string(pattern.source()); }

using Features = std::unordered_map<std::string, bool>;

// Values must be booleans; a repeated feature name takes the last value.
json::Result<Features> read_features(json::Reader& r) {
  Features out;
  auto ok = json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto enabled = v.read_bool();
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    out.insert_or_assign(std::move(name), *enabled);
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

void write_features(json::Writer& w, const Features& features) {
  w.begin_object();
  for (const auto& [name, enabled] : features) w.key(name).boolean(enabled);
  w.end_object();
}

constexpr auto kRuleOsTable = json::table<RuleOs>(
    "RuleOs", {},
    json::field<&RuleOs::name>("name", json::Presence::Optional),
    json::field<&RuleOs::arch>("arch", json::Presence::Optional),
    json::field<&RuleOs::version,
                json::OptionalOf<OsVersionPattern, json::Via<read_version_pattern, write_version_pattern>>>(
        "version", json::Presence::Optional));

// Only action is required. The other two are written even when empty: {"action":"allow"} comes
// back with an os object of nulls and an empty features object.
constexpr auto kRuleTable = json::table<Rule>(
    "Rule", {},
    json::field<&Rule::action, json::Enum<RuleAction, kActions>>("action"),
    json::field<&Rule::os, json::Nested<kRuleOsTable>>("os", json::Presence::Defaulted),
    json::field<&Rule::features, json::Via<read_features, write_features>>("features", json::Presence::Defaulted));

using RuleListCodec = json::ListOf<Rule, json::Nested<kRuleTable>>;

}  // namespace

std::string_view rule_action_text(RuleAction a) noexcept { return kActionNames[static_cast<std::size_t>(a)]; }

std::expected<OsVersionPattern, std::string> OsVersionPattern::compile(std::string source) {
  // Patterns come from downloaded documents: a few short ones are all a real rule needs,
  // and a hostile one must not cost seconds and hundreds of megabytes to compile.
  constexpr std::size_t kMaxPatternBytes = 256;
  // The limit counts bytes, not characters: 256 pass and 257 are refused before RE2 sees the
  // pattern.
  if (source.size() > kMaxPatternBytes) {
    return std::unexpected("os version pattern of " + std::to_string(source.size()) + " bytes, at most " +
                           std::to_string(kMaxPatternBytes));
  }
  RE2::Options options;  // UTF-8, case-sensitive, no anchors added
  // The error text is returned to the caller, so RE2 need not log it too.
  options.set_log_errors(false);
  // This is 1,048,576 bytes. A short pattern with large repeat counts can still exceed it, and RE2
  // then reports not ok below.
  options.set_max_mem(1 << 20);
  // RE2 objects cannot be copied, so copies of a pattern share one constant compiled regex. The
  // source is moved only afterwards, as RE2 must read it here.
  auto regex = std::make_shared<const RE2>(source, options);
  if (!regex->ok()) return std::unexpected(regex->error());
  return OsVersionPattern(std::move(source), std::move(regex));
}

// A match anywhere in the text counts: "10" is found in both "10.0" and "6.10", while "^10"
// accepts just the first.
bool OsVersionPattern::find_in(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *regex_);
}

json::Result<Rule> deserialize_rule(json::Reader& r) { return json::read(r, kRuleTable); }

json::Result<std::optional<RuleList>> deserialize_rule_list(json::Reader& r) {
  return json::OptionalOf<RuleList, RuleListCodec>::read(r);
}

// Takes a whole list and writes an array; write_rule_list differs by accepting an empty optional,
// written as null.
void write_rule(json::Writer& w, const RuleList& rules) { (void)RuleListCodec::write(w, rules); }

void write_rule_list(json::Writer& w, const std::optional<RuleList>& rules) {
  (void)json::OptionalOf<RuleList, RuleListCodec>::write(w, rules);
}

}  // namespace tessellark
