#pragma once
// "${name}" placeholders of launch arguments.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessellark/base/error.hpp"
#include "tessellark/base/events.hpp"

namespace tessellark {

inline constexpr std::string_view kDefaultLauncherName = "tessellark";
inline constexpr std::string_view kDefaultLauncherVersion = "5.0.5";
inline constexpr std::string_view kClasspathSeparator = ":";

// Looks a name up; none leaves the placeholder as it is.
using PlaceholderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Replaces every known placeholder of every text, left to right; inserted values are not
// searched again. Returns whether some placeholder was replaced.
bool replace_placeholders(std::vector<std::string>& arguments, const PlaceholderLookup& lookup);

struct BaseValues {
  std::filesystem::path natives_directory;
  std::filesystem::path library_directory;
  std::filesystem::path game_directory;
  std::filesystem::path assets_root;
  std::optional<std::filesystem::path> game_assets;
  std::optional<std::string> assets_index_name;
  std::string version_name;
  std::optional<std::string> version_type;
  std::optional<std::string> launcher_name;
  std::optional<std::string> launcher_version;
  std::vector<std::filesystem::path> class_files;
};

// The class path joined with ":". An entry holding ":" itself is refused: Java's class path
// has no way to express it, and the game would only fail later to find its classes.
BaseResult<std::string> join_classpath(const std::vector<std::filesystem::path>& files);

void replace_base_placeholders(std::vector<std::string>& arguments, const BaseValues& values);

// The JVM arguments of versions that only have "minecraftArguments".
std::vector<std::string> legacy_jvm_arguments();

// Every "${path}" replaced by `replacement`.
std::string replace_path_placeholder(std::string_view text, std::string_view replacement);

}  // namespace tessellark
