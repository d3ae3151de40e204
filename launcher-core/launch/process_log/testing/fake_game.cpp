/*
 * Supplies a small Java program that takes the game's place in tests. Its source is compiled once,
 * packed into a jar and either written to disk or served by the mirror as the client jar. Test and
 * program talk through files in the working folder: a control file read at startup, a report of
 * the arguments, properties and environment it saw, and a release file that ends a hold. Control
 * settings must therefore be written before the launch, while the report can be read once the
 * program has put it in place.
 */
#include "core/fixtures/fake_game.hpp"

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/testing/javac.hpp"

namespace halvenrod::core::fixtures {
namespace {

namespace fs = std::filesystem;

// Every wait of the game for the launcher has a deadline, so a broken launcher fails the test
// instead of leaving a process behind.
constexpr std::string_view kSource = R"(package cpw.mods.bootstraplauncher;

import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

public class BootstrapLauncher {
  static final Path DIR = Paths.get("").toAbsolutePath();
  static final PrintStream OUT = new PrintStream(new FileOutputStream(FileDescriptor.out), false);
  static int pad = 1;

  // A line followed by enough filler that the launcher's redaction, which holds back fewer
  // bytes than the longest secret, has written the line once it has read it.
  static void line(String text) {
    OUT.print(text + "\n" + ".".repeat(pad) + "\n");
    OUT.flush();
  }

  static void awaitInLog(String text) throws Exception {
    Path log = DIR.resolve("logs/launcher-process.log");
    long deadline = System.currentTimeMillis() + 30000;
    while (System.currentTimeMillis() < deadline) {
      if (Files.exists(log) && new String(Files.readAllBytes(log), StandardCharsets.ISO_8859_1).contains(text)) return;
      Thread.sleep(5);
    }
    System.exit(97);
  }

  static String after(String[] args, String flag) {
    for (int i = 0; i + 1 < args.length; i++) if (args[i].equals(flag)) return args[i + 1];
    return null;
  }

  public static void main(String[] args) throws Exception {
    Properties control = new Properties();
    Path controlFile = DIR.resolve("fake-game.properties");
    if (Files.exists(controlFile)) try (Reader r = Files.newBufferedReader(controlFile)) { control.load(r); }

    StringBuilder report = new StringBuilder();
    byte[] cmdline = Files.readAllBytes(Paths.get("/proc/self/cmdline"));
    int start = 0;
    for (int i = 0; i < cmdline.length; i++) {
      if (cmdline[i] != 0) continue;
      report.append("argv=").append(new String(cmdline, start, i - start, StandardCharsets.UTF_8)).append('\n');
      start = i + 1;
    }
    for (String a : args) report.append("arg=").append(a).append('\n');
    TreeMap<String, String> props = new TreeMap<>();
    for (String name : System.getProperties().stringPropertyNames())
      if (name.startsWith("minecraft.") || name.startsWith("authlibinjector.") || name.startsWith("fml."))
        props.put(name, System.getProperty(name));
    for (Map.Entry<String, String> e : props.entrySet())
      report.append("prop.").append(e.getKey()).append('=').append(e.getValue()).append('\n');
    List<String> env = new ArrayList<>(List.of("JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"));
    for (String name : control.getProperty("environment", "").split(",")) if (!name.isEmpty()) env.add(name);
    for (String name : env) {
      String value = System.getenv(name);
      report.append(value == null ? "unset." + name + "\n" : "env." + name + "=" + value + "\n");
    }
    Path tmp = DIR.resolve("fake-game-report.txt.tmp");
    Files.write(tmp, report.toString().getBytes(StandardCharsets.UTF_8));
    Files.move(tmp, DIR.resolve("fake-game-report.txt"), StandardCopyOption.REPLACE_EXISTING,
               StandardCopyOption.ATOMIC_MOVE);

    String token = after(args, "--accessToken");
    String clientToken = after(args, "--clientToken");
    pad = 1 + Math.max(token == null ? 0 : token.length(), clientToken == null ? 0 : clientToken.length());
    line("fake game started");
    if (token != null && token.length() >= 2) {
      // The first half ends one read of the launcher, the second half begins the next.
      awaitInLog("fake game started");
      int half = token.length() / 2;
      OUT.print("token split\n" + ".".repeat(pad) + "\ntoken: " + token.substring(0, half));
      OUT.flush();
      awaitInLog("token split");
      OUT.print(token.substring(half) + "\n");
      OUT.flush();
      line("token written");
    }

    int megabytes = Integer.parseInt(control.getProperty("megabytes", "0"));
    if (megabytes > 0) {
      String filler = "x".repeat(1023) + "\n";
      for (int i = 0; i < megabytes * 1024; i++) OUT.print(filler);
      OUT.flush();
      System.err.println("filler done");
    }

    if (Boolean.parseBoolean(control.getProperty("hold", "false"))) {
      Path release = DIR.resolve("fake-game.release");
      long deadline = System.currentTimeMillis() + 120000;
      while (!Files.exists(release) && System.currentTimeMillis() < deadline) Thread.sleep(10);
    }
    line("fake game exits");
    System.exit(Integer.parseInt(control.getProperty("exit", "0")));
  }
}
)";

// The class path given last has to agree with the package in the source and with the entry name in
// jar_of(), or Java could not find the main class.
std::string compile_class() {
  return halvenrod::platform::testing::javac_build("BootstrapLauncher", kSource, {}, {},
                                                   "cpw/mods/bootstraplauncher/BootstrapLauncher.class");
}

// Running javac is slow, so the result is kept for the whole test process. call_once makes
// concurrent first callers wait for the one compilation, and if that throws, the next call tries
// again.
const std::string& fake_game_class() {
  static std::once_flag once;
  static std::string bytes;
  std::call_once(once, [] { bytes = compile_class(); });
  return bytes;
}

std::string jar_of(std::string filler) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
      {"cpw/mods/bootstraplauncher/BootstrapLauncher.class", fake_game_class()}};
  // The extra entry changes the jar's size and digest but not how the program behaves.
  if (!filler.empty()) entries.emplace_back("filler.bin", std::move(filler));
  return tessellark::testing::zip_bytes(entries);
}

}  // namespace

// Built once and returned by reference, so the jar on disk and the one served without filler are
// the same bytes.
const std::string& fake_game_jar() {
  static std::once_flag once;
  static std::string jar;
  std::call_once(once, [] { jar = jar_of({}); });
  return jar;
}

// Truncates an existing file, so no tail of a longer jar is left behind the new one.
void write_fake_game_jar(const fs::path& file) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << fake_game_jar();
}

// Takes the metadata by value and returns the changed copy; the caller's own object keeps the real
// client's size and digest.
tessellark::VersionMetadata with_fake_game(tessellark::testing::GameMirror& mirror,
                                           tessellark::VersionMetadata mirrored, std::size_t filler) {
  auto client = mirrored.downloads.find("client");
  if (client == mirrored.downloads.end()) throw std::runtime_error("the version has no client jar");
  const std::string filled = filler > 0 ? jar_of(tessellark::testing::random_bytes("client jar", filler)) : "";
  // Binds to one of two strings that outlive this use, so the shared jar is not copied here.
  const std::string& jar = filler > 0 ? filled : fake_game_jar();
  mirror.serve(client->second.url, jar);
  // Size and digest must describe the bytes just served, or a download checked against this
  // metadata would be rejected.
  client->second.size = static_cast<std::uint32_t>(jar.size());
  client->second.sha1 = tessellark::testing::sha1_of(jar);
  return mirrored;
}

// The keys are the ones the Java program looks up by name, so both sides must change together.
// Without this file it exits with 0, prints no filler and does not hold.
void write_fake_game_control(const fs::path& working_dir, const FakeGameControl& control) {
  fs::create_directories(working_dir);
  std::string env;
  // Joins the names with commas: A and B become "A,B". An empty list leaves the value empty, and
  // the program skips the empty name that splitting it gives.
  for (const std::string& name : control.environment) env += (env.empty() ? "" : ",") + name;
  std::ofstream(working_dir / kFakeGameControlFile, std::ios::trunc)
      << fmt::format("exit={}\nmegabytes={}\nhold={}\nenvironment={}\n", control.exit_code, control.megabytes,
                     control.hold ? "true" : "false", env);
}

// The program looks only for the file's existence, every 10 ms for up to 120 seconds, so the
// content does not matter. A file already there when the hold begins ends it at once.
void release_fake_game(const fs::path& working_dir) { std::ofstream(working_dir / kFakeGameReleaseFile) << "go\n"; }

std::optional<FakeGameReport> read_fake_game_report(const fs::path& working_dir) {
  std::ifstream in(working_dir / kFakeGameReportFile, std::ios::binary);
  // No file means the program has not reported yet. It writes under a temporary name and then
  // moves the file atomically, so a report that can be opened is complete.
  if (!in) return std::nullopt;
  FakeGameReport report;
  std::string line;
  while (std::getline(in, line)) {
    // The first equals sign ends the name, so a value may hold more of them: "env.OPTS=-Da=b"
    // gives OPTS with the value "-Da=b".
    const auto eq = line.find('=');
    if (line.starts_with("argv=")) {
      // These come from the process's whole command line, with the Java executable and JVM
      // options; the "arg=" lines hold just what main() received.
      report.argv.push_back(line.substr(5));
    } else if (line.starts_with("arg=")) {
      report.args.push_back(line.substr(4));
    } else if (line.starts_with("prop.") && eq != std::string::npos) {
      // In "prop.fml.x=1" the sign is at 10, so the name is the 5 characters after the prefix,
      // "fml.x".
      report.properties[line.substr(5, eq - 5)] = line.substr(eq + 1);
    } else if (line.starts_with("env.") && eq != std::string::npos) {
      report.environment[line.substr(4, eq - 4)] = line.substr(eq + 1);
    } else if (line.starts_with("unset.")) {
      // Stored as an entry without a value, so a test can tell a variable that was looked up and
      // found unset from one that was never asked for.
      report.environment[line.substr(6)] = std::nullopt;
    }
  }
  return report;
}

}  // namespace halvenrod::core::fixtures
