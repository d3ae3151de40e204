#pragma once
// A stand-in for the authentication agent, compiled with javac in the tests. Loaded by a
// JVM, it prints one line to standard output:
//   HALVENROD_TEST_AGENT arg=<its argument> disableHttpd=<value> noShowServerName=<value> ...
// with the seven agent options in their fixed order ("<unset>" for a missing one), and
// appends the same line to the file named by HALVENROD_TEST_AGENT_RECORD when that is set.

#include <optional>
#include <string>
#include <vector>

#include "core/auth_agent/auth_agent.hpp"

namespace halvenrod::core::testing {

inline constexpr std::string_view kStandInAgentPrefix = "HALVENROD_TEST_AGENT ";

// The seven options every start with the agent carries, in their order: a copy of their own,
// so that tests check the launcher's list against it.
inline const std::vector<std::string>& agent_options() {
  static const std::vector<std::string> options = {
      "-Dauthlibinjector.disableHttpd",
      "-Dauthlibinjector.noShowServerName",
      "-Dauthlibinjector.mojangNamespace=disabled",
      "-Dauthlibinjector.legacySkinPolyfill=disabled",
      "-Dauthlibinjector.usernameCheck=enabled",
      "-Dauthlibinjector.profileKey=enabled",
      "-Dauthlibinjector.mojangAntiFeatures=enabled",
  };
  return options;
}

// The jar's bytes (built once per process; throws when javac is missing).
const std::string& stand_in_agent_jar();
// The jar with its digest, in the form the agent install takes.
AgentJar stand_in_agent();

// Makes the launch use the stand-in agent for the scope's lifetime (test builds only).
class ScopedStandInAgent {
 public:
  ScopedStandInAgent();
  ~ScopedStandInAgent();
  ScopedStandInAgent(const ScopedStandInAgent&) = delete;
  ScopedStandInAgent& operator=(const ScopedStandInAgent&) = delete;
};

}  // namespace halvenrod::core::testing
