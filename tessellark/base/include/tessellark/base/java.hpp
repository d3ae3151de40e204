#pragma once
// Java for the game: the game maker's runtime index and file manifests, the install of a
// runtime from them, and the search for and probe of local Java installations.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/source.hpp"
#include "platform/process.hpp"
#include "tessellark/base/error.hpp"
#include "tessellark/base/events.hpp"
#include "tessellark/base/installer.hpp"
#include "tessellark/records/date_time.hpp"
#include "tessellark/records/download.hpp"

namespace tessellark {

// ---- Runtime index ("all.json") and file manifests ----

struct JvmMetaManifestAvailability {
  std::uint32_t group = 0;
  std::uint8_t progress = 0;
  friend bool operator==(const JvmMetaManifestAvailability&, const JvmMetaManifestAvailability&) = default;
};

struct JvmMetaManifestVersion {
  std::string name;
  DateTime released;
  friend bool operator==(const JvmMetaManifestVersion&, const JvmMetaManifestVersion&) = default;
};

struct JvmMetaManifestVariant {
  JvmMetaManifestAvailability availability;
  Download manifest;
  JvmMetaManifestVersion version;
  friend bool operator==(const JvmMetaManifestVariant&, const JvmMetaManifestVariant&) = default;
};

// Platform key to component name to the builds in document order.
using JvmMetaManifest =
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<JvmMetaManifestVariant>>>;

struct JvmManifestFileDownloads {
  Download raw;
  std::optional<Download> lzma;
  friend bool operator==(const JvmManifestFileDownloads&, const JvmManifestFileDownloads&) = default;
};

struct JvmManifestFile {
  enum class Type : std::uint8_t { Directory, File, Link };
  Type type = Type::Directory;
  bool executable = false;                       // File
  std::optional<JvmManifestFileDownloads> downloads;  // File
  std::string target;                            // Link
  friend bool operator==(const JvmManifestFile&, const JvmManifestFile&) = default;
};

struct JvmManifest {
  std::unordered_map<std::string, JvmManifestFile> files;
  friend bool operator==(const JvmManifest&, const JvmManifest&) = default;
};

// Each reads one JSON value and stops behind it.
halvenrod::json::Result<JvmMetaManifest> read_jvm_meta_manifest(halvenrod::json::Source& source);
halvenrod::json::Result<JvmManifest> read_jvm_manifest(halvenrod::json::Source& source);
halvenrod::json::Result<JvmManifest> read_jvm_manifest(std::string_view bytes);

// ---- The Java executable a source offers ----

struct JvmLink {
  std::filesystem::path path;    // where the link lies
  std::filesystem::path target;  // as written, relative to the link's folder
};

struct Jvm {
  std::filesystem::path file;
  std::optional<std::string> version;
  // How many major versions above the requirement; present when compatible.
  std::optional<std::uint32_t> compatible;
  // The game maker's runtime only: links made after the download.
  std::optional<std::vector<JvmLink>> links;
  // The game maker's runtime only: files that must be executable.
  std::vector<std::filesystem::path> executables;
};

// The component a Java major version maps to ("java-runtime-delta" for 21).
std::optional<std::string> component_for_major(std::uint32_t major);

// Checks the runtime of `component` and queues its missing files. None (after
// JvmPlatformMissing or JvmComponentMissing) when the index has no build for it.
BaseResult<std::optional<Jvm>> install_vendor_jvm(const BaseInstaller& installer, InstallHandler& handler,
                                                  std::string_view component, DownloadBatch& batch);

// After the batch: the runtime's links and its executable bits. Nothing for a local Java.
BaseResult<void> create_jvm_links(const Jvm& jvm);

// ---- Local Java ----

// The environment of every Java process the launcher starts (game, probe, installer tools):
// this process's, without the variables through which the user's settings would slip into
// every JVM, and with a UTF-8 character set when the current locale has another one.
halvenrod::platform::Environment java_process_environment();

struct ProbeLimits {
  std::chrono::milliseconds timeout{3000};
};

// Where local Java programs are looked for: "java" in every PATH entry, then
// $JAVA_HOME/bin/java, then <jvm_root>/*/bin/java in name order.
struct JavaSearchPlaces {
  std::optional<std::string> path;
  std::optional<std::string> java_home;
  std::filesystem::path jvm_root = "/usr/lib/jvm";
  static JavaSearchPlaces from_environment();
};

// The existing candidate files in search order, without repetitions (no probe).
std::vector<std::filesystem::path> java_candidate_paths(const JavaSearchPlaces& places);

// The candidates probed and reported as JvmCandidate events; the compatible one nearest to
// `major` (the earlier one on a tie), or none.
std::optional<Jvm> find_java_candidates(InstallHandler& handler, std::uint32_t major, const JavaSearchPlaces& places,
                                        ProbeLimits limits = {});
std::optional<Jvm> find_java_candidates(InstallHandler& handler, std::uint32_t major);

// Starts every candidate with "-version" at once and fills version and compatibility of
// those that answer in time; the others are killed and reaped.
void probe_java_versions(std::vector<Jvm>& candidates, std::uint32_t major, ProbeLimits limits = {});

// The version text between the first two double quotes of the first line that has two,
// and its major version; none when either cannot be read.
struct JavaVersionText {
  std::string text;
  std::uint32_t major = 0;
};
std::optional<JavaVersionText> parse_java_version_output(std::string_view output);

}  // namespace tessellark
