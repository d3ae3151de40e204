// A full game install from a local mirror of the game maker's services, beside curl
// fetching the same files.
//
//   base_install_bench generate VERSION_JSON MIRROR   the mirror under MIRROR/www, the list
//                                                     MIRROR/urls.txt, their SHA-1s in
//                                                     MIRROR/sha1s.txt and MIRROR/version.json
//   base_install_bench install MIRROR GAME_DIR        one install into GAME_DIR, as the
//                                                     launcher sets it up; prints one line
//                                                     "install <seconds> <files fetched> <peak KiB>"
//
// The mirror is the real version document with generated files of realistic sizes: its
// libraries and client jar, about 4,000 asset objects, the logging configuration and a
// Java runtime of a few hundred files. Only what an install on this machine fetches is
// served and listed: libraries of other systems keep their real addresses, so an install
// that asked for one would fail instead of quietly doing more than curl. Its addresses keep the game maker's host names; the
// run script routes them to nginx through the test hooks (a build with HALV_TEST_HOOKS).

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/crypto/digest.hpp"
#include "tessellark/base/installer.hpp"
#include "tessellark/base/rules.hpp"
#include "tessellark/base/services.hpp"
#include "tessellark/records/version_metadata.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAssets = 4000;
constexpr int kRuntimeFiles = 300;

struct Mirror {
  fs::path www;
  std::ofstream urls;
  std::ofstream sha1s;
  std::mt19937_64 rng{42};
  std::uint64_t bytes = 0;
  std::size_t files = 0;

  std::string body(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t v = rng();
      std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    return data;
  }
  std::size_t log_uniform(double low, double high) {
    std::uniform_real_distribution<double> d(std::log(low), std::log(high));
    return static_cast<std::size_t>(std::exp(d(rng)));
  }
  static std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }
  // Serves `data` at `url` and gives its Download record.
  tessellark::Download put(const std::string& url, const std::string& data) {
    const fs::path file = www / path_of(url).substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    urls << url << '\n';
    bytes += data.size();
    ++files;
    tessellark::HexBytes sha;
    sha.bytes = halvenrod::crypto::sha1(data);
    sha1s << tessellark::encode_hex_bytes(sha) << '\n';
    return {url, static_cast<std::uint32_t>(data.size()), sha};
  }
};

std::string hex_of(const std::string& data) { return halvenrod::crypto::sha1_hex(data); }

int generate(const fs::path& version_json, const fs::path& root) {
  std::ifstream in(version_json, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = tessellark::deserialize_version_metadata(text.str());
  if (!parsed) {
    fmt::print(stderr, "{}\n", parsed.error().text());
    return 1;
  }
  tessellark::VersionMetadata metadata = std::move(*parsed);
  fs::remove_all(root);
  Mirror m;
  m.www = root / "www";
  fs::create_directories(m.www);
  m.urls.open(root / "urls.txt");
  m.sha1s.open(root / "sha1s.txt");

  for (auto& library : metadata.libraries) {
    if (library.rules && !tessellark::evaluate_rules(*library.rules, {})) continue;
    if (library.downloads.artifact) {
      auto& d = library.downloads.artifact->download;
      d = m.put(d.url, m.body(m.log_uniform(20e3, 3e6)));
    }
  }
  auto& client = metadata.downloads.at("client");
  client = m.put(client.url, m.body(26 << 20));
  metadata.downloads.erase("server");
  metadata.downloads.erase("client_mappings");
  metadata.downloads.erase("server_mappings");
  for (auto& [side, logging] : metadata.logging)
    logging.file.download = m.put(logging.file.download.url, "<Configuration/>\n");

  std::string objects;
  for (int i = 0; i < kAssets; ++i) {
    const std::string data = m.body(m.log_uniform(100, 128 * 1024));
    const std::string hex = hex_of(data);
    m.put(tessellark::asset_object_url(hex), data);
    objects += fmt::format("{}\"minecraft/generated/{}.bin\":{{\"hash\":\"{}\",\"size\":{}}}", i ? "," : "", i, hex,
                           data.size());
  }
  const std::string index = "{\"objects\":{" + objects + "}}";
  auto& asset_index = metadata.assetIndex->download;
  asset_index = m.put(asset_index.url, index);

  std::string entries = R"("bin":{"type":"directory"},"lib":{"type":"directory"})";
  auto runtime_file = [&](const std::string& path, const std::string& data, bool executable) {
    const std::string hex = hex_of(data);
    const auto d = m.put(fmt::format("https://piston-data.mojang.com/v1/objects/{}/{}", hex,
                                     fs::path(path).filename().string()),
                         data);
    entries += fmt::format(R"(,"{}":{{"downloads":{{"raw":{{"sha1":"{}","size":{},"url":"{}"}}}},"executable":{},"type":"file"}})",
                           path, hex, data.size(), d.url, executable);
  };
  runtime_file("bin/java", "#!/bin/sh\necho 'openjdk version \"21.0.3\"' >&2\n", true);
  for (int i = 0; i < kRuntimeFiles; ++i)
    runtime_file(fmt::format("lib/part{}.bin", i), m.body(m.log_uniform(1e3, 1.2e6)), false);
  entries += R"(,"lib/part0.link":{"type":"link","target":"part0.bin"})";
  const std::string manifest = "{\"files\":{" + entries + "}}";
  const auto manifest_download =
      m.put(fmt::format("https://piston-meta.mojang.com/v1/packages/{}/manifest.json", hex_of(manifest)), manifest);
  m.put(tessellark::java_runtime_index_url(),
        fmt::format(R"({{"linux":{{"java-runtime-delta":[{{"availability":{{"group":1,"progress":100}},)"
                    R"("manifest":{{"sha1":"{}","size":{},"url":"{}"}},"version":{{"name":"21.0.3","released":"2024-04-16T10:00:00+00:00"}}}}]}}}})",
                    tessellark::encode_hex_bytes(*manifest_download.sha1), manifest.size(), manifest_download.url));

  auto document = tessellark::version_metadata_to_string(metadata);
  std::ofstream(root / "version.json", std::ios::binary) << *document;
  fmt::print("mirror: {} files, {:.1f} MiB\n", m.files, m.bytes / 1048576.0);
  return 0;
}

int install(const fs::path& root, const fs::path& game) {
  ::setenv("XDG_CACHE_HOME", (game / "cache").c_str(), 1);
  tessellark::BaseInstaller installer = tessellark::base_installer_new(game);
  std::ifstream in(root / "version.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto metadata = tessellark::deserialize_version_metadata(text.str());
  installer.version = metadata->id;
  fs::create_directories(installer.versions_dir / metadata->id);
  std::ofstream(installer.versions_dir / metadata->id / (metadata->id + ".json"), std::ios::binary) << text.str();
  // The launcher's settings: its own runtime, every file checked by SHA-1.
  installer.jvm_policy = tessellark::JvmPolicy::of(tessellark::JvmPolicy::Kind::GameMaker);
  installer.strict_assets_check = installer.strict_libraries_check = installer.strict_jvm_check = true;
  struct Counter final : tessellark::InstallHandler {
    void on_event(const tessellark::InstallEvent& event) override {
      // Every download, single or batch, starts with a report of nothing done yet.
      const auto* p = std::get_if<tessellark::event::DownloadProgress>(&event);
      if (p != nullptr && p->count == 0 && p->size == 0) files += p->total_count;
    }
    std::uint32_t files = 0;
  } handler;
  const auto start = Clock::now();
  auto game_result = tessellark::base_install(installer, handler);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!game_result) {
    fmt::print(stderr, "install failed: {}\n", game_result.error().message());
    return 1;
  }
  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("install {:.3f} {} {}\n", seconds, handler.files, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "generate") return generate(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "install") return install(argv[2], argv[3]);
  std::fprintf(stderr, "usage: base_install_bench generate VERSION_JSON MIRROR | install MIRROR GAME_DIR\n");
  return 2;
}
