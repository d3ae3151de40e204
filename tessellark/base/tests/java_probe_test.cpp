/*
 * Tests for finding a Java runtime and starting it. A search turns $PATH, $JAVA_HOME and a runtime
 * folder into an ordered list of candidate files, each candidate is run to learn its version, and
 * one that suits the required major version is chosen while events report what was found. The
 * tests use small shell scripts in place of real Java launchers, so versions, failures and a hang
 * can be set up at will. The last test needs a real JDK, because it compiles a class and runs it
 * under different locales.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "install_fixture.hpp"
#include "platform/process.hpp"
#include "platform/testing/javac.hpp"
#include "tessellark/base/java.hpp"

namespace tessellark::test {
namespace {

using ::testing::ElementsAre;

TEST(JavaProbeTest, VersionOutputIsReadFromTheFirstQuotedLine) {
  // With no `text` the output must be refused, and `major` is then not looked at.
  struct Case {
    std::string output;
    std::optional<std::string> text;
    std::uint32_t major;
  };
  // A leading "1." hands the major version to the next part, so 1.8.0_301 gives 8, while a bare
  // "1" has no next part and is refused. The rows also fix what counts as a number: "7u80" gives
  // 7, but "1.7u80" and "21-ea" give nothing.
  const std::vector<Case> cases = {
      {"java version \"1.8.0_301\"\nJava(TM) SE Runtime\n", "1.8.0_301", 8},
      {"openjdk version \"17.0.2\" 2022-01-18\r\n", "17.0.2", 17},
      {"Picked up \"opts\" here\nopenjdk version \"21\"\n", std::nullopt, 0},  // the first quoted line is taken
      {"openjdk version \"21-ea\"\n", std::nullopt, 0},
      {"openjdk version \"9\"\n", "9", 9},
      {"openjdk version \"1\"\n", std::nullopt, 0},
      {"java version \"1.7u80\"\n", std::nullopt, 0},
      {"java version \"7u80\"\n", "7u80", 7},
      {"java version \"+11.0.1\"\n", "+11.0.1", 11},
      {"no quotes at all\n", std::nullopt, 0},
      {"openjdk version \"17\xff\"\n", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto parsed = parse_java_version_output(c.output);
    ASSERT_EQ(parsed.has_value(), c.text.has_value()) << c.output;
    // A refused row ends here, since there is no value to read.
    if (!parsed) continue;
    EXPECT_EQ(parsed->text, *c.text);
    EXPECT_EQ(parsed->major, c.major) << c.output;
  }
}

TEST(JavaProbeTest, CandidatesAreProbedAtOnceAndTheNearestCompatibleIsChosen) {
  TempDir dir;
  const auto& d = dir.path();
  testing::write_stand_in_java(d / "a" / "java", "21.0.1");
  testing::write_stand_in_java(d / "b" / "java", "17.0.2");
  // This launcher also names a 17, but with the extra argument 1 it leaves no event below and is
  // not chosen.
  testing::write_stand_in_java(d / "c" / "java", "17.0.9", 1);
  testing::write_stand_in_java(d / "jvm" / "zulu-17" / "bin" / "java", "17.0.5");
  testing::write_stand_in_java(d / "jvm" / "old-8" / "bin" / "java", "1.8.0_301");
  // Never answers; writes its process id first so the test can see it was reaped.
  write_file(d / "hang" / "java", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 600\n");
  // The script has to be executable to be started as a program.
  std::filesystem::permissions(d / "hang" / "java", std::filesystem::perms::owner_all);

  JavaSearchPlaces places;
  // The last folder does not exist and adds no candidate.
  places.path = fmt::format("{}:{}:{}:{}:{}/missing", (d / "a").string(), (d / "hang").string(), (d / "b").string(),
                            (d / "c").string(), d.string());
  // The same file through $JAVA_HOME and the runtime folder is taken once, at its first place.
  places.java_home = (d / "jvm" / "zulu-17").string();
  places.jvm_root = d / "jvm";
  // The order is $PATH from left to right, then $JAVA_HOME, then the runtime folder. It matters
  // later, because it settles a tie between equal versions.
  EXPECT_THAT(java_candidate_paths(places),
              ElementsAre(d / "a" / "java", d / "hang" / "java", d / "b" / "java", d / "c" / "java",
                          d / "jvm" / "zulu-17" / "bin" / "java", d / "jvm" / "old-8" / "bin" / "java"));

  struct Recorder final : InstallHandler {
    void on_event(const InstallEvent& event) override {
      // Only candidate events are kept. The name recorded is that of the folder holding the file,
      // so both runtimes under `jvm` show up as "bin".
      if (const auto* c = std::get_if<event::JvmCandidate>(&event))
        seen.push_back(fmt::format("{} {} {}", c->file->parent_path().filename().string(), c->version, c->compatible));
    }
    std::vector<std::string> seen;
  } handler;
  // The hanging script sleeps for 600 seconds, so only the limit of 5000 ms lets this call finish
  // in reasonable time.
  auto chosen = find_java_candidates(handler, 17, places, ProbeLimits{.timeout = std::chrono::milliseconds(5000)});
  ASSERT_TRUE(chosen);
  // Both 17.0.2 and 17.0.5 match 17 exactly, with a `compatible` of 0, and the one listed first
  // wins. 21.0.1 is compatible too but further away, although it stands first in the list.
  EXPECT_EQ(chosen->file, d / "b" / "java");
  EXPECT_EQ(chosen->version, "17.0.2");
  EXPECT_EQ(chosen->compatible, 0u);
  EXPECT_FALSE(chosen->links);
  // Events follow the candidate order. A version that is too old is still reported, as false,
  // while the hanging launcher and `c` are left out.
  EXPECT_THAT(handler.seen, ElementsAre("a 21.0.1 true", "b 17.0.2 true", "bin 17.0.5 true", "bin 1.8.0_301 false"));

  // The abandoned probe was killed and reaped: its process is gone, not a zombie.
  const auto pid = read_file(d / "hang" / "pid");
  ASSERT_FALSE(pid.empty());
  // `exec` keeps the shell's process id, so the id in the file is also that of the sleep. The
  // newline written by echo has to be cut off to get a valid path.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n'))));

  Recorder none;
  EXPECT_FALSE(find_java_candidates(none, 8, JavaSearchPlaces{std::nullopt, std::nullopt, d / "nothing"}));
  EXPECT_TRUE(none.seen.empty());
  // Only the file is given here, and the probe fills in the rest: 1.8.0_301 has major 8, an exact
  // match for 8.
  std::vector<Jvm> old{Jvm{d / "jvm" / "old-8" / "bin" / "java", {}, {}, {}, {}}};
  probe_java_versions(old, 8);
  EXPECT_EQ(old[0].compatible, 0u);
}

TEST(JavaEnvironment, DropsJavaOptionVariablesAndKeepsTheRest) {
  ScopedEnv a("JAVA_TOOL_OPTIONS", "-javaagent:x.jar");
  ScopedEnv b("_JAVA_OPTIONS", "-Xmx1m");
  ScopedEnv c("JDK_JAVA_OPTIONS", "-Xmx1m");
  // An unrelated variable that comes through shows that the result is built from this process's
  // environment and is not simply empty.
  ScopedEnv d("HALV_KEPT", "1");
  auto env = java_process_environment();
  EXPECT_FALSE(env.get("JAVA_TOOL_OPTIONS"));
  EXPECT_FALSE(env.get("_JAVA_OPTIONS"));
  EXPECT_FALSE(env.get("JDK_JAVA_OPTIONS"));
  EXPECT_EQ(env.get("HALV_KEPT"), "1");
}

// The machine's JDK runs a class from a folder named in Cyrillic under every locale a
// player's session may have; with the launcher's environment left as it is, the same JVM
// fails under "C" (the control row shows the test exercises the locale at all).
TEST(JavaEnvironment, JavaOpensANonAsciiClassPathUnderAnyLocale) {
  TempDir dir;
  const auto classes = dir.path() / "игра";
  std::filesystem::create_directories(classes);
  write_file(classes / "Main.class",
             halvenrod::platform::testing::javac_build(
                 "Main", "public class Main { public static void main(String[] a) { System.out.print(\"ok\"); } }"));
  // The last two fields are what the child's environment must hold, where no value means that the
  // variable is absent.
  struct Case {
    std::optional<std::string> lc_all, lc_ctype, lang;
    bool launcher_environment;
    bool runs;
    std::optional<std::string> set_lc_all, set_lc_ctype;
  };
  // LC_ALL outranks LC_CTYPE, which outranks LANG, and an empty value counts as unset. LC_ALL is
  // set to C.UTF-8 unless the session already gives a usable UTF-8 locale. A LANG that is not
  // installed forces this even beside a good LC_CTYPE.
  const std::vector<Case> cases = {
      {"C", std::nullopt, std::nullopt, true, true, "C.UTF-8", std::nullopt},
      {"POSIX", "C.UTF-8", "C.UTF-8", true, true, "C.UTF-8", "C.UTF-8"},
      {std::nullopt, std::nullopt, "C", true, true, "C.UTF-8", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, true, true, "C.UTF-8", std::nullopt},
      {"", "", "xx_XX.UTF-8", true, true, "C.UTF-8", ""},  // a locale that is not installed
      {std::nullopt, "C.UTF-8", "xx_XX.UTF-8", true, true, "C.UTF-8", "C.UTF-8"},
      {std::nullopt, "C.UTF-8", "C", true, true, std::nullopt, "C.UTF-8"},
      {std::nullopt, std::nullopt, "C.UTF-8", true, true, std::nullopt, std::nullopt},
      {"C", std::nullopt, std::nullopt, false, false, "C", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("LC_ALL={} LC_CTYPE={} LANG={} launcher={}", c.lc_all.value_or("-"),
                             c.lc_ctype.value_or("-"), c.lang.value_or("-"), c.launcher_environment));
    // The variables must be in place before the environment is built from them below.
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv ctype("LC_CTYPE", c.lc_ctype);
    ScopedEnv lang("LANG", c.lang);
    halvenrod::platform::Command command;
    command.program = "java";
    command.args = {"-cp", classes.string(), "Main"};
    command.environment = c.launcher_environment ? java_process_environment()
                                                 : halvenrod::platform::Environment::current();
    // The environment is checked now because `command` is moved from when it is run.
    EXPECT_EQ(command.environment->get("LC_ALL"), c.set_lc_all);
    EXPECT_EQ(command.environment->get("LC_CTYPE"), c.set_lc_ctype);
    auto run = halvenrod::platform::run_and_capture(std::move(command), std::chrono::minutes(2));
    // This only says that the process ran to its end. The control row passes it too and fails by
    // its exit status.
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.success(), c.runs) << run->std_err;
    if (c.runs) {
      EXPECT_EQ(run->std_out, "ok");
    }
  }
}

}  // namespace
}  // namespace tessellark::test
