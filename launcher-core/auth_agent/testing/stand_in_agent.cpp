/*
 * Builds a small Java agent at run time and installs it in place of the real one for a test's
 * duration. The first request compiles the jar in a temporary directory and keeps its bytes in
 * memory; later requests reuse them, and the digest is computed once from the same bytes. The
 * scoped object sets the agent on construction and clears it on destruction.
 */
#include "core/testing/stand_in_agent.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "common/crypto/digest.hpp"

namespace halvenrod::core::testing {
namespace {

// The agent reports on one line its argument and seven system properties, with `<unset>` for an
// absent one. It prints the line and, if the environment names a record file, appends it there, so
// several launches can share a file.
constexpr std::string_view kAgentSource = R"(import java.lang.instrument.Instrumentation;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
public class Agent {
  public static void premain(String arg, Instrumentation inst) throws Exception {
    String[] names = {"disableHttpd", "noShowServerName", "mojangNamespace", "legacySkinPolyfill",
                      "usernameCheck", "profileKey", "mojangAntiFeatures"};
    StringBuilder line = new StringBuilder("HALVENROD_TEST_AGENT arg=").append(arg);
    for (String name : names) {
      String value = System.getProperty("authlibinjector." + name);
      line.append(' ').append(name).append('=').append(value == null ? "<unset>" : value);
    }
    System.out.println(line);
    System.out.flush();
    String record = System.getenv("HALVENROD_TEST_AGENT_RECORD");
    if (record != null) {
      Files.write(Paths.get(record), (line + "\n").getBytes(StandardCharsets.UTF_8),
                  StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    }
  }
}
)";

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compile_agent() {
  // `mkdtemp` overwrites the X characters in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "stand-in-agent-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // compiler runs.
  std::ofstream(dir / "Agent.java") << kAgentSource;
  std::ofstream(dir / "manifest.txt") << "Premain-Class: Agent\n";
  // The JDK's own jar tool: the JVM reads an agent's manifest with its native zip reader,
  // which is pickier than the class loader.
  const std::string command =
      fmt::format("javac -d '{0}' '{0}/Agent.java' 2>&1 && jar cfm '{0}/agent.jar' '{0}/manifest.txt' -C '{0}' Agent.class 2>&1",
                  dir.string());
  const int status = std::system(command.c_str());
  // Read before the directory is deleted. A missing jar reads as empty, which the check below
  // treats as failure; cleanup comes before the throw, so a failed build leaves no directory.
  std::string jar = read_all(dir / "agent.jar");
  std::filesystem::remove_all(dir);
  if (status != 0 || jar.empty()) throw std::runtime_error("javac and jar could not build the stand-in agent");
  return jar;
}

}  // namespace

const std::string& stand_in_agent_jar() {
  static std::once_flag once;
  static std::string jar;
  // If compilation throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] { jar = compile_agent(); });
  return jar;
}

AgentJar stand_in_agent() {
  static std::once_flag once;
  static std::string digest;
  std::call_once(once, [] { digest = crypto::sha256_hex(stand_in_agent_jar()); });
  return AgentJar{stand_in_agent_jar(), digest};
}

ScopedStandInAgent::ScopedStandInAgent() {
#ifdef HALV_TEST_HOOKS
  set_auth_agent_for_tests(stand_in_agent());
#endif
}

ScopedStandInAgent::~ScopedStandInAgent() {
#ifdef HALV_TEST_HOOKS
  set_auth_agent_for_tests(std::nullopt);
#endif
}

}  // namespace halvenrod::core::testing
