#pragma once
// Rules and conditional launch arguments, evaluated for the machine this runs on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessellark/base/events.hpp"
#include "tessellark/records/arguments.hpp"
#include "tessellark/records/rules.hpp"

namespace tessellark {

// The names the game maker's documents use for this machine.
inline constexpr std::string_view kRuleOsName = "linux";
inline constexpr std::string_view kRuleOsArch = "x86_64";
// The key of a library's "natives" map and of the runtime index for this machine.
inline constexpr std::string_view kNativesKey = "linux";
inline constexpr std::string_view kRuntimePlatform = "linux";

// The kernel release ("6.1.0-18-amd64"), read once; none when it cannot be read.
const std::optional<std::string>& os_version_text();

// The last rule that applies decides; no applicable rule means disallowed.
bool evaluate_rules(const RuleList& rules, const FeatureSet& features);
// Same, against a given operating-system version text.
bool evaluate_rules(const RuleList& rules, const FeatureSet& features, const std::optional<std::string>& os_version);

// Appends the texts of the arguments that the rules keep, in order.
void collect_arguments(std::vector<std::string>& out, const std::vector<VersionArgument>& arguments,
                       const FeatureSet& features);

}  // namespace tessellark
