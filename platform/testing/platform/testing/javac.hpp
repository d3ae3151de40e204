#pragma once
// Java built in the tests with the machine's JDK, for stand-ins of the jars the launcher runs.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/scratch.hpp"

namespace halvenrod::platform::testing {

// Compiles `<class_name>.java` in a scratch folder beside `extra_files`, then runs
// `package_command` there (if any) and returns the bytes of `output`: by default the class
// file itself. Throws when the JDK fails: a test cannot go on without its stand-in.
inline std::string javac_build(std::string_view class_name, std::string_view source,
                               const std::vector<std::pair<std::string, std::string>>& extra_files = {},
                               std::string_view package_command = {}, std::string_view output = {}) {
  const TempFolder folder("halv-javac");
  const std::string name(class_name);
  write_file(folder.path() / (name + ".java"), source);
  for (const auto& [file, bytes] : extra_files) write_file(folder.path() / file, bytes);
  std::string command = "cd '" + folder.path().string() + "' && javac -d . '" + name + ".java' 2>&1";
  if (!package_command.empty()) command += " && " + std::string(package_command) + " 2>&1";
  const int status = std::system(command.c_str());
  std::string bytes = read_file(folder.path() / (output.empty() ? name + ".class" : std::string(output)));
  if (status != 0 || bytes.empty()) throw std::runtime_error("the JDK could not build " + name);
  return bytes;
}

}  // namespace halvenrod::platform::testing
