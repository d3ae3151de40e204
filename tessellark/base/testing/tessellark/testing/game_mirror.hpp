#pragma once
// The game maker's services mirrored on the local HTTPS test server. The server's
// certificate names the game maker's hosts and the test hooks route them to 127.0.0.1, so
// documents keep their real addresses; every file is small generated content whose size
// and SHA-1 are recomputed into the documents.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/server.hpp"
#include "tessellark/records/hex_bytes.hpp"
#include "tessellark/records/version_metadata.hpp"

namespace tessellark::testing {

inline constexpr std::string_view kMirrorHosts[] = {
    "piston-meta.mojang.com", "piston-data.mojang.com", "libraries.minecraft.net",
    "resources.download.minecraft.net", "launchermeta.mojang.com", "launcher.mojang.com", "repo1.maven.org",
    "maven.neoforged.net", "maven.minecraftforge.net",
};

HexBytes sha1_of(std::string_view bytes);
std::string sha1_hex_of(std::string_view bytes);

// `size` random bytes, the same for the same seed.
std::string random_bytes(std::string_view seed, std::size_t size);

// A zip archive holding the given entries (name to content), stored or deflated.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries);

// A /bin/sh program that answers "-version" like a Java of `version` (on stderr, exit 0),
// and "--version" as its first argument on stdout,
// and otherwise runs the machine's Java with the same arguments.
std::string stand_in_java_script(std::string_view version);
// Writes that program (mode 0755). With `exit_code` it answers "-version" with that code;
// with `hang` it never answers.
void write_stand_in_java(const std::filesystem::path& file, std::string_view version, int exit_code = 0,
                         bool hang = false);

struct AssetSpec {
  bool virtual_ = false;
  bool map_to_resources = false;
  std::size_t generated = 20;  // "minecraft/generated/<n>.bin" objects
  // Libraries and generated objects of the real game's sizes (a few KiB to a few MiB, about
  // 1 GiB for 4,000 objects) instead of a few hundred bytes, for benchmarks.
  bool real_sizes = false;
  // Extra objects by name (two names may share one body).
  std::vector<std::pair<std::string, std::string>> named{};
};

struct RuntimeSpec {
  std::string component = "java-runtime-delta";
  std::string version_name = "21.0.3";
  std::string platform = "linux";
  std::size_t extra_files = 3;
  // Parts of a real runtime's sizes, the largest one its 128 MiB module image.
  bool real_sizes = false;
  // Extra manifest entries as raw JSON members ("\"key\": {...}"), for unsafe names.
  std::vector<std::string> raw_entries{};
};

class GameMirror {
 public:
  // Starts the server and routes the game maker's hosts to it for the mirror's lifetime.
  static std::expected<std::unique_ptr<GameMirror>, std::string> start();
  ~GameMirror();

  halvenrod::testsupport::Server& server() { return *server_; }

  // Serves `body` at an https URL of a mirrored host (conditional requests answered).
  void serve(std::string_view url, std::string body);

  // The document of `real` with every library, classifier, client jar, logging file and its
  // asset index generated and served; the asset index has the given objects.
  VersionMetadata mirror_version(VersionMetadata real, const AssetSpec& assets = {});
  // Serves the document's text at its packages address and lists it, alone and as the latest
  // release, in the version manifest. Returns the text.
  std::expected<std::string, std::string> list_version(const VersionMetadata& metadata);
  // Reads a document from the module's test data (for example "1.21.1.json").
  static VersionMetadata real_version(std::string_view file_name);

  // Serves the runtime index with one build of `spec.component` and its file manifest:
  // bin/java (the stand-in, executable), lib/ files, a link "legal/NOTICE" -> "LICENSE".
  void mirror_runtime(const RuntimeSpec& spec = {});

  // Every file the mirror serves, by URL: the benchmark's and the tests' list of files.
  const std::map<std::string, std::string>& files() const { return files_; }
  // How many requests reached the server for the path of `url`.
  std::size_t requests_for(std::string_view url) const;
  std::size_t request_count() const;

 private:
  GameMirror() = default;
  std::string add_generated(std::string_view url, std::string body);
  std::unique_ptr<halvenrod::testsupport::Server> server_;
  std::unique_ptr<halvenrod::testsupport::ScopedTestHooks> hooks_;
  std::map<std::string, std::string> files_;
};

// Writes a version document where the base installer looks for it.
void write_version(const std::filesystem::path& versions_dir, const VersionMetadata& metadata);

// The path part of an https URL ("/a/b" of "https://host/a/b").
std::string url_path(std::string_view url);

}  // namespace tessellark::testing
