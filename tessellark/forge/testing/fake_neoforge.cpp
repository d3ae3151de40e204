#include "tessellark/testing/fake_neoforge.hpp"

#include <mutex>

#include <fmt/format.h>

#include "common/crypto/digest.hpp"
#include "platform/testing/javac.hpp"

namespace tessellark::testing {

namespace {

// Looks for --apply in a first pass, because the profile puts --output before it. Each --output
// file then receives "patched:" plus the applied text. Exit code 4 means a Java options variable
// reached the process and 3 comes from --fail, while --hang sleeps ten minutes so that a timeout
// can strike.
constexpr std::string_view kProcessorSource = R"(import java.nio.file.*;
public class Processor {
  public static void main(String[] a) throws Exception {
    if (System.getenv("JAVA_TOOL_OPTIONS") != null || System.getenv("JDK_JAVA_OPTIONS") != null
        || System.getenv("_JAVA_OPTIONS") != null) {
      System.err.println("java options leaked into the processor");
      System.exit(4);
    }
    String apply = "";
    for (int i = 0; i + 1 < a.length; i++)
      if (a[i].equals("--apply")) apply = new String(Files.readAllBytes(Paths.get(a[i + 1])), "UTF-8");
    for (int i = 0; i < a.length; i++) {
      if (a[i].equals("--fail")) {
        System.out.println("processor stdout");
        System.err.println("processor stderr");
        System.exit(3);
      }
      if (a[i].equals("--hang")) Thread.sleep(600000);
      if (a[i].equals("--output") && i + 1 < a.length) {
        Path p = Paths.get(a[++i]);
        Files.createDirectories(p.getParent());
        Files.write(p, ("patched:" + apply).getBytes("UTF-8"));
      }
    }
  }
}
)";

std::string compile_processor() {
  // The manifest names the main class, which has to match the class in the compiled source.
  return zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Processor\r\n\r\n"},
                    {"Processor.class", halvenrod::platform::testing::javac_build("Processor", kProcessorSource)}});
}

// Size and hash are computed from the body, so the entry describes exactly what the mirror serves.
// Doubled braces come out of fmt as single ones.
std::string artifact(std::string_view url, std::string_view path, std::string_view body) {
  return fmt::format(R"({{"sha1":"{}","size":{},"url":"{}","path":"{}"}})", sha1_hex_of(body), body.size(), url, path);
}

}  // namespace

const std::string& processor_jar() {
  static std::once_flag once;
  static std::string jar;
  // Compiling is slow, so it happens once per process, also when several threads ask at the same
  // time.
  std::call_once(once, [] { jar = compile_processor(); });
  return jar;
}

FakeNeoForge serve_fake_neoforge(GameMirror& mirror, const FakeNeoForgeOptions& o) {
  FakeNeoForge out;
  out.version = o.version;
  // Has to match the id install_loader forms from the loader name and the version.
  out.version_id = "neoforge-" + o.version;
  const std::string repo = "https://maven.neoforged.net/releases";
  const std::string v = o.version;

  // The processor libraries, served from the repository.
  const std::string tools_path = "net/neoforged/installertools/installertools/2.1.2/installertools-2.1.2-fatjar.jar";
  const std::string patcher_path = "net/neoforged/binarypatcher/2.1.2/binarypatcher-2.1.2.jar";
  mirror.serve(repo + "/" + tools_path, processor_jar());
  mirror.serve(repo + "/" + patcher_path, processor_jar());
  // A library of the loader's version document.
  const std::string loader_lib_path = "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar";
  const std::string loader_lib = "fancy mod loader " + v;
  mirror.serve(repo + "/" + loader_lib_path, loader_lib);

  const std::string binpatch = "binary patches of " + v;
  // What the processor writes when it applies the extracted data/client.lzma. For version 21.1.77
  // this is "patched:binary patches of 21.1.77".
  out.patched = "patched:" + binpatch;
  // These paths are relative to the libraries folder. The client and universal jars are the two
  // files check_installed_layout looks for first in layouts below 2.
  out.patched_file = fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-client.jar", v);
  out.universal_file = fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-universal.jar", v);
  out.mojmaps_file = fmt::format("net/minecraft/client/{0}/client-{0}-mappings.txt", o.minecraft);
  const std::string universal = "universal jar of " + v;

  // The game arguments hold neither --fml.neoFormVersion nor --fml.mcpVersion, so in layouts below
  // 2 the layout check ends after the client and universal jars.
  out.version_json = fmt::format(
      R"({{"id":"neoforge-{0}","inheritsFrom":"{1}","type":"release","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
      R"("arguments":{{"game":["--fml.neoForgeVersion","{0}","--fml.fmlVersion","4.0.24","--fml.mcVersion","{1}","--launchTarget","forgeclient"],)"
      R"("jvm":["-Dfml.pluginLayerLibraries="]}},)"
      R"("libraries":[{{"name":"net.neoforged.fancymodloader:loader:4.0.24","downloads":{{"artifact":{2}}}}}]}})",
      v, o.minecraft, artifact(repo + "/" + loader_lib_path, loader_lib_path, loader_lib));

  // Extra arguments follow the fixed ones of the patching processor, hence the leading comma. They
  // go into the JSON without escaping, so they must not contain quotes or backslashes.
  std::string patch_args;
  for (const std::string& a : o.patch_args) patch_args += fmt::format(",\"{}\"", a);
  std::string extra_data;
  for (const auto& [name, client] : o.extra_data)
    extra_data += fmt::format(",\n    \"{}\": {{\"client\": \"{}\", \"server\": \"''\"}}", name, client);
  // The hash of another text makes the finished output disagree with PATCHED_SHA.
  const std::string patched_sha = o.wrong_output_hash ? sha1_hex_of("something else") : sha1_hex_of(out.patched);
  // The server processor carries --fail, so running it on a client install would end with exit
  // code 3. The universal library has an empty url, which sends it down the path that extracts it
  // from the installer. "{{SIDE}}" reaches the profile as "{SIDE}".
  const std::string profile = fmt::format(
      R"({{
  "spec": 1, "profile": "NeoForge", "version": "neoforge-{0}", "icon": "data:image/png;base64,AAAA",
  "minecraft": "{1}", "json": "/version.json", "logo": "/big_logo.png",
  "welcome": "Welcome to the simple NeoForge installer", "mirrorList": "https://mirrors.neoforged.net", "hideExtract": true,
  "data": {{
    "MOJMAPS": {{"client": "[net.minecraft:client:{1}:mappings@txt]", "server": "[net.minecraft:server:{1}:mappings@txt]"}},
    "BINPATCH": {{"client": "/data/client.lzma", "server": "/data/server.lzma"}},
    "PATCHED": {{"client": "[net.neoforged:neoforge:{0}:client]", "server": "[net.neoforged:minecraft-server-patched:{0}]"}},
    "PATCHED_SHA": {{"client": "'{2}'", "server": "''"}}{9}
  }},
  "processors": [
    {{"sides": ["server"], "jar": "net.neoforged.installertools:installertools:2.1.2:fatjar",
      "classpath": ["net.neoforged.installertools:installertools:2.1.2:fatjar"],
      "args": ["--task", "EXTRACT_FILES", "--fail"]}},
    {{"jar": "net.neoforged.installertools:installertools:2.1.2:fatjar",
      "classpath": ["net.neoforged.installertools:installertools:2.1.2:fatjar"],
      "args": ["--task", "DOWNLOAD_MOJMAPS", "--version", "{1}", "--side", "{{SIDE}}", "--output", "{{MOJMAPS}}"]}},
    {{"sides": ["client"], "jar": "net.neoforged:binarypatcher:2.1.2", "classpath": [],
      "args": ["--clean", "{{MINECRAFT_JAR}}", "--output", "{{PATCHED}}", "--apply", "{{BINPATCH}}"{3}],
      "outputs": {{"{{PATCHED}}": "{{PATCHED_SHA}}"}}}}
  ],
  "libraries": [
    {{"name": "net.neoforged.installertools:installertools:2.1.2:fatjar", "downloads": {{"artifact": {4}}}}},
    {{"name": "net.neoforged:binarypatcher:2.1.2", "downloads": {{"artifact": {5}}}}},
    {{"name": "net.neoforged:neoforge:{0}:universal", "downloads": {{"artifact": {{"sha1": "{6}", "size": {7}, "url": "", "path": "{8}"}}}}}}
  ]
}}
)",
      v, o.minecraft, patched_sha, patch_args, artifact(repo + "/" + tools_path, tools_path, processor_jar()),
      artifact(repo + "/" + patcher_path, patcher_path, processor_jar()), sha1_hex_of(universal), universal.size(),
      out.universal_file.string(), extra_data);

  // Entry names match what the profile refers to without the leading slash, and the universal jar
  // lies under "maven/" at its library path.
  out.installer = zip_bytes({{"install_profile.json", profile},
                             {"version.json", out.version_json},
                             {"data/client.lzma", binpatch},
                             {"data/server.lzma", "server patches"},
                             {"maven/" + out.universal_file.string(), universal}});
  out.installer_url = fmt::format("{0}/net/neoforged/neoforge/{1}/neoforge-{1}-installer.jar", repo, v);
  mirror.serve(out.installer_url, out.installer);
  // With bad_checksum the digest is well formed but belongs to other bytes, so it is compared and
  // found wrong instead of being skipped as unusable.
  if (o.publish_sha256) {
    std::string sum = halvenrod::crypto::sha256_hex(o.bad_checksum ? std::string_view("tampered") : std::string_view(out.installer));
    mirror.serve(out.installer_url + ".sha256", sum);
  }
  return out;
}

}  // namespace tessellark::testing
