#include "core/testing/stand_in_agent.hpp"

#include <mutex>

#include "common/crypto/digest.hpp"
#include "platform/testing/javac.hpp"

namespace halvenrod::core::testing {
namespace {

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

std::string compile_agent() {
  // The JDK's own jar tool: the JVM reads an agent's manifest with its native zip reader,
  // which is pickier than the class loader.
  return platform::testing::javac_build("Agent", kAgentSource, {{"manifest.txt", "Premain-Class: Agent\n"}},
                                        "jar cfm agent.jar manifest.txt Agent.class", "agent.jar");
}

}  // namespace

const std::string& stand_in_agent_jar() {
  static std::once_flag once;
  static std::string jar;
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
