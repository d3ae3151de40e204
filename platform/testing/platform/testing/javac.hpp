#pragma once
// Java built in the tests with the machine's JDK, for stand-ins of the jars the launcher runs.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/scratch.hpp"

namespace halvenrod::platform::testing {

// Where builds are kept across processes (empty: nowhere). A kept build is reused only when it
// was made from exactly the same sources and commands; set it before the first build.
inline std::filesystem::path& java_build_folder() {
  static std::filesystem::path folder;
  return folder;
}

// Told the class name before each build that is not kept: the JDK takes seconds each, so a
// program that builds its stand-ins at start can say what it is waiting for. Set it before the
// first build.
inline std::function<void(std::string_view class_name)>& java_build_announcer() {
  static std::function<void(std::string_view)> announce;
  return announce;
}

// Compiles `<class_name>.java` in a scratch folder beside `extra_files`, then runs
// `package_command` there (if any) and returns the bytes of `output`: by default the class
// file itself. Throws when the JDK fails: a test cannot go on without its stand-in.
inline std::string javac_build(std::string_view class_name, std::string_view source,
                               const std::vector<std::pair<std::string, std::string>>& extra_files = {},
                               std::string_view package_command = {}, std::string_view output = {}) {
  const std::string name(class_name);
  const std::string result = output.empty() ? name + ".class" : std::string(output);
  std::string recipe = name + '\0' + std::string(source) + '\0' + std::string(package_command) + '\0' + result;
  for (const auto& [file, bytes] : extra_files) recipe += '\0' + file + '\0' + bytes;
  std::filesystem::path kept_recipe;
  std::filesystem::path kept_output;
  if (const auto& kept = java_build_folder(); !kept.empty()) {
    std::string stem = name + "-" + result;
    for (char& c : stem)
      if (c == '/') c = '_';
    kept_recipe = kept / (stem + ".recipe");
    kept_output = kept / stem;
    if (read_file(kept_recipe) == recipe) {
      if (std::string bytes = read_file(kept_output); !bytes.empty()) return bytes;
    }
  }

  if (const auto& announce = java_build_announcer()) announce(name);
  const TempFolder folder("halv-javac");
  write_file(folder.path() / (name + ".java"), source);
  for (const auto& [file, bytes] : extra_files) write_file(folder.path() / file, bytes);
  std::string command = "cd '" + folder.path().string() + "' && javac -d . '" + name + ".java' 2>&1";
  if (!package_command.empty()) command += " && " + std::string(package_command) + " 2>&1";
  const int status = std::system(command.c_str());
  std::string bytes = read_file(folder.path() / result);
  if (status != 0 || bytes.empty()) throw std::runtime_error("the JDK could not build " + name);
  if (!kept_recipe.empty()) {
    // The recipe goes last: a build cut short is never taken for a whole one.
    std::error_code ec;
    std::filesystem::remove(kept_recipe, ec);
    write_file(kept_output, bytes);
    write_file(kept_recipe, recipe);
  }
  return bytes;
}

}  // namespace halvenrod::platform::testing
