#pragma once
// The Forge and NeoForge installers: the loader version, the facts worked out from it, the
// layer's error, the handler that may do a processor's work itself, and the entry point.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "tessellark/base/events.hpp"
#include "tessellark/moj/installer.hpp"
#include "tessellark/records/gav.hpp"

namespace tessellark {

enum class LoaderKind : std::uint8_t { Forge, NeoForge };

struct LoaderVersion {
  enum class Kind : std::uint8_t { Stable, Unstable, Name };
  Kind kind = Kind::Name;
  std::string text{};  // the game version (Stable, Unstable) or the loader version (Name)

  static LoaderVersion stable(std::string game) { return {Kind::Stable, std::move(game)}; }
  static LoaderVersion unstable(std::string game) { return {Kind::Unstable, std::move(game)}; }
  static LoaderVersion named(std::string version) { return {Kind::Name, std::move(version)}; }
};

struct LoaderInstaller {
  LoaderVersion version;
  MojInstaller moj;
  LoaderKind kind = LoaderKind::NeoForge;
};

// The loaders' Maven repositories.
inline constexpr std::string_view kForgeRepository = "https://maven.minecraftforge.net";
inline constexpr std::string_view kNeoForgeRepository = "https://maven.neoforged.net";

struct ResolvedLoader {
  std::string game_version;
  std::string_view name;  // "forge" or "neoforge"
  Gav gav;
  std::string repository;
  bool legacy_profile = false;
  bool check_outputs = false;
  std::int8_t check_layout = -1;
};

enum class LoaderInstallReason : std::uint8_t {
  MissingVersion = 0,
  MissingLoaderLibrary = 1,
  MissingClientExtra = 2,
  MissingClientSrg = 3,
  MissingPatchedClient = 4,
  MissingUniversal = 5,
};

struct ProcessorOutput {
  halvenrod::platform::ExitStatus status{};
  std::string std_out;
  std::string std_err;
  bool timed_out = false;
};

struct LoaderError {
  enum class Kind : std::uint8_t {
    Moj = 0,
    LatestVersionNotFound = 1,
    LoaderVersionNotFound = 2,
    InstallProfileNotFound = 4,
    InstallProfileGameMismatch = 5,
    VersionMetadataEntryNotFound = 6,
    InstallerEntryNotFound = 7,
    ProcessorJarNotFound = 8,
    ProcessorMainClassNotFound = 9,
    ProcessorClasspathNotFound = 10,
    ProcessorFailed = 11,
    ProcessorOutputMismatch = 12,
  };
  Kind kind = Kind::Moj;
  std::optional<MojError> moj{};        // Moj
  std::string text{};                   // game version, loader version or entry name
  bool stable = false;                  // LatestVersionNotFound
  std::optional<Gav> jar{};             // processor kinds
  std::optional<Gav> classpath{};       // ProcessorClasspathNotFound
  ProcessorOutput output{};             // ProcessorFailed
  std::filesystem::path file{};         // ProcessorOutputMismatch
  HexBytes expected_sha1{};             // ProcessorOutputMismatch

  static LoaderError from(MojError error) { return {.kind = Kind::Moj, .moj = std::move(error)}; }
  static LoaderError from(BaseInstallError error) { return from(MojError::from(std::move(error))); }
  static LoaderError of(Kind kind, std::string text = {}) { return {.kind = kind, .text = std::move(text)}; }
  [[nodiscard]] bool is(Kind k) const { return kind == k; }
  [[nodiscard]] std::string message() const;
};

template <class T>
using LoaderResult = std::expected<T, LoaderError>;

// The loader layer's handler: on_processor may do a processor's work instead of its Java
// process (true), let the process run (false), or stop the install (an error).
class LoaderHandler : public InstallHandler {
 public:
  virtual std::expected<bool, halvenrod::platform::Error> on_processor(const std::vector<std::string>& arguments) = 0;
};

// ---- version resolution ----

// (major, minor, patch) of "21.1.252"; with `cut`, text from the first "-" is ignored.
std::optional<std::array<std::uint16_t, 3>> split_version_parts(std::string_view text, bool cut);

// The facts of a named loader version; LoaderVersionNotFound when it cannot be read.
LoaderResult<ResolvedLoader> resolve_loader(LoaderKind kind, std::string_view version);

struct LoaderMetadata {
  std::string primary;
  std::optional<std::string> secondary;
  LoaderKind kind = LoaderKind::NeoForge;
};

// The repository's Maven metadata documents, through the URL cache.
LoaderResult<LoaderMetadata> fetch_loader_versions(LoaderKind kind);
// The newest loader version of a game version, stable ones only when asked.
std::optional<std::string> match_loader_versions(const LoaderMetadata& metadata, std::string_view game_version,
                                                 bool stable);

// Which of the installer's products is missing from an installed game; none when complete.
std::optional<LoaderInstallReason> check_installed_layout(const ResolvedLoader& resolved, const Game& game,
                                                          const std::filesystem::path& libraries_dir);

// ---- the install ----

struct LoaderRunOptions {
  // A processor that runs longer is killed and reported as failed.
  std::chrono::milliseconds processor_timeout = std::chrono::minutes(30);
};

// Downloads the loader's installer, installs the game below it, puts the loader's
// libraries in place, runs its processors and writes the loader's version document.
LoaderResult<void> run_loader_installer(LoaderHandler& handler, MojInstaller& installer, const ResolvedLoader& resolved,
                                        std::string_view version_id, LoaderInstallReason reason,
                                        const LoaderRunOptions& options = {});

// Installs the loader and the game below it when anything is missing and returns the Game.
LoaderResult<Game> install_loader(LoaderInstaller& installer, LoaderHandler& handler,
                                  const LoaderRunOptions& options = {});

}  // namespace tessellark
