#pragma once
// A small NeoForge installer made in the tests and its Maven tree on the game maker's
// mirror. Its profile has the shape of the real one: a server-only processor, a
// DOWNLOAD_MOJMAPS task meant for the launcher's handler, and a processor (a real jar
// compiled here) that writes the declared PATCHED output from the BINPATCH data file.

#include <filesystem>
#include <string>
#include <vector>

#include "tessellark/testing/game_mirror.hpp"

namespace tessellark::testing {

struct FakeNeoForgeOptions {
  std::string version = "21.1.77";
  std::string minecraft = "1.21.1";
  // Extra arguments of the patching processor: "--fail" prints on both streams and exits 3,
  // "--hang" sleeps for ten minutes.
  std::vector<std::string> patch_args{};
  // Declares a PATCHED hash that the processor's output does not have.
  bool wrong_output_hash = false;
  // Publishes "<installer>.sha256" beside the installer; `bad_checksum` makes it wrong.
  bool publish_sha256 = true;
  bool bad_checksum = false;
  // More "data" values of the profile, by name: their client text.
  std::vector<std::pair<std::string, std::string>> extra_data{};
};

struct FakeNeoForge {
  std::string version;
  std::string version_id;     // "neoforge-<version>"
  std::string installer_url;
  std::string installer;      // the archive's bytes
  std::string version_json;   // the loader's version document inside it
  std::string patched;        // what the patching processor writes
  // Relative to the libraries folder.
  std::filesystem::path patched_file;
  std::filesystem::path universal_file;
  std::filesystem::path mojmaps_file;
};

// The processor jar (compiled once per process with javac); its main class is "Processor".
const std::string& processor_jar();

// Serves the installer, its processor libraries and the loader's own library. Call after
// the game maker's 1.21.1 is mirrored.
FakeNeoForge serve_fake_neoforge(GameMirror& mirror, const FakeNeoForgeOptions& options = {});

}  // namespace tessellark::testing
