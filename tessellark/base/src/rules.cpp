/*
 * Decides whether rule-guarded items apply to this system and feature set, and flattens version
 * arguments accordingly. The three-parameter evaluate_rules holds the logic; the shorter overload
 * adds the running system's version, and collect_arguments goes through that one.
 */
#include "tessellark/base/rules.hpp"

#include <sys/utsname.h>

#include <variant>

namespace tessellark {

const std::optional<std::string>& os_version_text() {
  // Computed once on first use and then shared. A failed uname is remembered as well, not tried
  // again.
  static const std::optional<std::string> text = []() -> std::optional<std::string> {
    struct utsname name{};
    if (::uname(&name) != 0) return std::nullopt;
    return std::string(name.release);
  }();
  return text;
}

// The last matching rule decides, and the start value is deny. An empty list therefore denies, and
// "allow" followed by a matching "disallow" gives false.
bool evaluate_rules(const RuleList& rules, const FeatureSet& features, const std::optional<std::string>& os_version) {
  bool allowed = false;
  for (const Rule& rule : rules) {
    if (rule.os.name && *rule.os.name != kRuleOsName) continue;
    if (rule.os.arch && *rule.os.arch != kRuleOsArch) continue;
    // A rule that asks for a version does not match when the system version is unknown.
    if (rule.os.version && (!os_version || !rule.os.version->find_in(*os_version))) continue;
    bool features_match = true;
    for (const auto& [name, wanted] : rule.features) {
      // A feature wanted as false matches only if it is absent from the set.
      if (features.contains(name) != wanted) {
        features_match = false;
        break;
      }
    }
    if (!features_match) continue;
    allowed = rule.action == RuleAction::Allow;
  }
  return allowed;
}

bool evaluate_rules(const RuleList& rules, const FeatureSet& features) {
  return evaluate_rules(rules, features, os_version_text());
}

// Appends to out and keeps the order of arguments; a conditional one may add several strings or
// none.
void collect_arguments(std::vector<std::string>& out, const std::vector<VersionArgument>& arguments,
                       const FeatureSet& features) {
  for (const VersionArgument& argument : arguments) {
    if (const auto* text = std::get_if<std::string>(&argument)) {
      out.push_back(*text);
      continue;
    }
    const auto& conditional = std::get<VersionConditionalArgument>(argument);
    if (conditional.rules && !evaluate_rules(*conditional.rules, features)) continue;
    if (const auto* one = std::get_if<std::string>(&conditional.value)) {
      out.push_back(*one);
    } else {
      const auto& many = std::get<std::vector<std::string>>(conditional.value);
      out.insert(out.end(), many.begin(), many.end());
    }
  }
}

}  // namespace tessellark
