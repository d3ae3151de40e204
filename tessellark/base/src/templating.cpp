/*
 * Fills "${name}" placeholders in launch arguments. A general replacer scans the texts and asks a
 * lookup for each name; replace_base_placeholders supplies the lookup for the base values,
 * including a class path that is joined on demand. A name the lookup has no value for stays in the
 * text as written, so a later pass can still fill it.
 */
#include "tessellark/base/templating.hpp"

namespace tessellark {

// Returns true if at least one placeholder was replaced.
bool replace_placeholders(std::vector<std::string>& arguments, const PlaceholderLookup& lookup) {
  bool replaced = false;
  for (std::string& text : arguments) {
    std::size_t pos = 0;
    for (;;) {
      const std::size_t open = text.find("${", pos);
      if (open == std::string::npos) break;
      const std::size_t close = text.find('}', open + 2);
      // Without a closing brace nothing further in this text can be a placeholder.
      if (close == std::string::npos) break;
      // Set before the lookup so that an unknown name is stepped over; otherwise the loop would
      // find it again without end.
      pos = close + 1;
      auto value = lookup(std::string_view(text).substr(open + 2, close - open - 2));
      if (!value) continue;
      text.replace(open, close + 1 - open, *value);
      // Continues behind the inserted value, so a "${" inside a value is not expanded. With x =
      // "12", "a${x}b" becomes "a12b" and the search goes on at position 3.
      pos = open + value->size();
      replaced = true;
    }
  }
  return replaced;
}

// Fails on the first path with a ":" because Java would split it into two entries. An empty list
// gives an empty string.
BaseResult<std::string> join_classpath(const std::vector<std::filesystem::path>& files) {
  std::string out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& text = files[i].native();
    if (text.find(':') != std::string::npos) {
      return std::unexpected(BaseInstallError::context_error(
          std::string("the path contains \":\", which Java reads as a class path separator; "
                      "the folder must be moved to a path without \":\""),
          "class path entry " + text));
    }
    if (i != 0) out += kClasspathSeparator;
    out += text;
  }
  return out;
}

void replace_base_placeholders(std::vector<std::string>& arguments, const BaseValues& values) {
  // The joined class path is kept across all arguments, and classpath_done makes sure the join is
  // tried only once. If it fails, classpath stays without a value and the placeholder remains in
  // the text.
  std::optional<std::string> classpath;
  bool classpath_done = false;
  replace_placeholders(arguments, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "natives_directory") return values.natives_directory.string();
    if (name == "library_directory") return values.library_directory.string();
    if (name == "game_directory") return values.game_directory.string();
    if (name == "assets_root") return values.assets_root.string();
    if (name == "game_assets") {
      if (!values.game_assets) return std::nullopt;
      return values.game_assets->string();
    }
    if (name == "assets_index_name") return values.assets_index_name;
    if (name == "version_name") return values.version_name;
    if (name == "version_type") return values.version_type;
    if (name == "launcher_name") return values.launcher_name.value_or(std::string(kDefaultLauncherName));
    if (name == "launcher_version") return values.launcher_version.value_or(std::string(kDefaultLauncherVersion));
    if (name == "classpath") {
      if (!classpath_done) {
        if (auto joined = join_classpath(values.class_files)) classpath = std::move(*joined);
        classpath_done = true;
      }
      return classpath;
    }
    if (name == "classpath_separator") return std::string(kClasspathSeparator);
    return std::nullopt;
  });
}

// The placeholders are still unfilled here; replace_base_placeholders knows every name used in
// them.
std::vector<std::string> legacy_jvm_arguments() {
  return {"-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
          "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"};
}

// Builds a new string instead of editing in place, so a "${path}" inside the replacement is not
// looked at again. "-x=${path}" with "/a" gives "-x=/a"; a text without the placeholder is
// returned as it is.
std::string replace_path_placeholder(std::string_view text, std::string_view replacement) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find("${path}", pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, at - pos));
    out.append(replacement);
    pos = at + 7;
  }
}

}  // namespace tessellark
