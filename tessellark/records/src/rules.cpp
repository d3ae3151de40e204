#include "tessellark/records/rules.hpp"

#include <re2/re2.h>

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr std::string_view kActionNames[] = {"allow", "disallow"};

constexpr json::Field kRuleFields[] = {
    {"action", json::Presence::Required},
    {"os", json::Presence::Defaulted},
    {"features", json::Presence::Defaulted},
};
constexpr json::RecordSpec kRule{"Rule", kRuleFields};

constexpr json::Field kRuleOsFields[] = {
    {"name", json::Presence::Optional},
    {"arch", json::Presence::Optional},
    {"version", json::Presence::Optional},
};
constexpr json::RecordSpec kRuleOs{"RuleOs", kRuleOsFields};

json::Result<OsVersionPattern> read_version_pattern(json::Reader& r) {
  auto text = r.read_string_view("a string regex");
  if (!text) return std::unexpected(std::move(text.error()));
  auto pattern = OsVersionPattern::compile(std::string(*text));
  if (!pattern) return std::unexpected(r.custom(pattern.error()));
  return std::move(*pattern);
}

json::Result<RuleOs> read_rule_os(json::Reader& r) {
  RuleOs os;
  auto ok = json::read_record(r, kRuleOs, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    switch (field) {
      case 0:
        return detail::read_optional_text(v, os.name);
      case 1:
        return detail::read_optional_text(v, os.arch);
      default:
        return json::read_optional(v, os.version, read_version_pattern);
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return os;
}

json::Result<void> read_features(json::Reader& r, std::unordered_map<std::string, bool>& out) {
  return json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto enabled = v.read_bool();
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    out.insert_or_assign(std::move(name), *enabled);
    return {};
  });
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

std::string_view rule_action_text(RuleAction a) noexcept { return kActionNames[static_cast<std::size_t>(a)]; }

std::expected<OsVersionPattern, std::string> OsVersionPattern::compile(std::string source) {
  // Patterns come from downloaded documents: a few short ones are all a real rule needs,
  // and a hostile one must not cost seconds and hundreds of megabytes to compile.
  constexpr std::size_t kMaxPatternBytes = 256;
  if (source.size() > kMaxPatternBytes) {
    return std::unexpected("os version pattern of " + std::to_string(source.size()) + " bytes, at most " +
                           std::to_string(kMaxPatternBytes));
  }
  RE2::Options options;  // UTF-8, case-sensitive, no anchors added
  options.set_log_errors(false);
  options.set_max_mem(1 << 20);
  auto regex = std::make_shared<const RE2>(source, options);
  if (!regex->ok()) return std::unexpected(regex->error());
  return OsVersionPattern(std::move(source), std::move(regex));
}

bool OsVersionPattern::find_in(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *regex_);
}

json::Result<Rule> deserialize_rule(json::Reader& r) {
  Rule rule;
  auto ok = json::read_record(r, kRule, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    switch (field) {
      case 0: {
        auto action = detail::read_unit_variant(v, kActionNames);
        if (!action) return std::unexpected(std::move(action.error()));
        rule.action = static_cast<RuleAction>(*action);
        return {};
      }
      case 1:
        return detail::assign(rule.os, read_rule_os(v));
      default:
        return read_features(v, rule.features);
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return rule;
}

json::Result<std::optional<RuleList>> deserialize_rule_list(json::Reader& r) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<RuleList>();
  RuleList rules;
  auto ok = json::read_seq(r, [&](std::size_t, json::Reader& v) -> json::Result<void> {
    auto rule = deserialize_rule(v);
    if (!rule) return std::unexpected(std::move(rule.error()));
    rules.push_back(std::move(*rule));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return std::optional<RuleList>(std::move(rules));
}

void write_rule(json::Writer& w, const RuleList& rules) {
  w.begin_array();
  for (const Rule& rule : rules) {
    w.begin_object();
    w.key("action").string(rule_action_text(rule.action));
    w.key("os").begin_object();
    w.key("name");
    write_optional_text(w, rule.os.name);
    w.key("arch");
    write_optional_text(w, rule.os.arch);
    w.key("version");
    if (rule.os.version) {
      w.string(rule.os.version->source());
    } else {
      w.null();
    }
    w.end_object();
    w.key("features").begin_object();
    for (const auto& [name, enabled] : rule.features) w.key(name).boolean(enabled);
    w.end_object();
    w.end_object();
  }
  w.end_array();
}

}  // namespace tessellark
