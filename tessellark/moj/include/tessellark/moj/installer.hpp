#pragma once
// The game maker's install layer: official versions resolved through the version manifest,
// the player identity in the launch arguments, and the fixes for old versions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <re2/re2.h>

#include "common/crypto/uuid.hpp"
#include "tessellark/base/error.hpp"
#include "tessellark/base/events.hpp"
#include "tessellark/base/installer.hpp"
#include "tessellark/records/version_manifest.hpp"

namespace tessellark {

using halvenrod::crypto::Uuid;

struct MojVersion {
  enum class Kind : std::uint8_t { LatestRelease, LatestSnapshot, Name };
  Kind kind = Kind::Name;
  std::string name{};  // Name only

  static MojVersion latest_release() { return {Kind::LatestRelease, {}}; }
  static MojVersion latest_snapshot() { return {Kind::LatestSnapshot, {}}; }
  static MojVersion named(std::string id) { return {Kind::Name, std::move(id)}; }
};

struct QuickPlay {
  enum class Kind : std::uint8_t { Path, Singleplayer, Multiplayer, Realms };
  Kind kind = Kind::Singleplayer;
  std::filesystem::path path{};  // Path
  std::string text{};            // world name, host or realm id
  std::uint16_t port = 0;        // Multiplayer

  // The placeholder it fills, the rule feature it sets, and the value it puts in.
  [[nodiscard]] std::string_view placeholder() const;
  [[nodiscard]] std::string_view feature() const;
  [[nodiscard]] std::string value() const;
};

struct FetchExclude {
  enum class Kind : std::uint8_t { All, Exact, Regex };
  Kind kind = Kind::All;
  std::string exact{};
  std::shared_ptr<const re2::RE2> regex{};

  static FetchExclude all() { return {Kind::All, {}, {}}; }
  static FetchExclude exact_id(std::string id) { return {Kind::Exact, std::move(id), {}}; }
  // None when the expression does not compile.
  static std::optional<FetchExclude> pattern(std::string_view expression);
  [[nodiscard]] bool matches(std::string_view version) const;
};

struct MojError {
  enum class Kind : std::uint8_t { Base, UnsupportedLwjglVersion };
  Kind kind = Kind::Base;
  BaseInstallError base{};
  std::string lwjgl_version{};

  static MojError from(BaseInstallError error) { return {Kind::Base, std::move(error), {}}; }
  static MojError unsupported_lwjgl(std::string version) { return {Kind::UnsupportedLwjglVersion, {}, std::move(version)}; }
  [[nodiscard]] std::string message() const;
};

template <class T>
using MojResult = std::expected<T, MojError>;

// Host of the proxy that very old versions are pointed at for their skins and sounds.
inline constexpr std::string_view kLegacyProxyHost = "betacraft.uk";

struct MojInstaller {
  BaseInstaller base;
  std::vector<FetchExclude> fetch_exclude{};
  std::string user_type{};
  std::string player_name{};
  std::string access_token{};
  std::string xuid{};
  std::string client_id{};
  std::optional<std::string> lwjgl_version{};
  MojVersion requested_version{};
  std::optional<QuickPlay> quick_play{};
  Uuid uuid{};
  std::optional<std::pair<std::uint16_t, std::uint16_t>> resolution{};
  bool demo = false;
  bool disable_multiplayer = false;
  bool disable_chat = false;
  bool fix_legacy_quick_play = true;
  bool fix_legacy_proxy = true;
  bool fix_legacy_merge_sort = true;
  bool fix_legacy_resolution = true;
  bool fix_authlib = true;

  // The name becomes the first 8 digits of the UUID.
  MojInstaller& set_offline_uuid(const Uuid& id);
  // The UUID becomes the game's own offline id of the name.
  MojInstaller& set_offline_name(std::string name);
  // Both given; a name longer than 16 bytes is cut (at a character boundary).
  MojInstaller& set_offline_identity(const Uuid& id, std::string name);
  // A new identity carries no session: type, token and xuid emptied (client id kept).
  MojInstaller& reset_identity_texts();
};

MojInstaller moj_installer_new(MojVersion version);

// The offline id of the player "Player".
Uuid default_offline_uuid();
// The identity a fresh installer takes on this computer: a version 5 UUID of the host name.
Uuid host_offline_uuid(std::string_view host_name);

// The game maker's version manifest through the URL cache (revalidated online, as cached
// offline).
MojResult<MojangManifest> load_version_manifest(DownloadHandler& handler);

// Sees every event of a base install before the caller's handler.
class MojHandler final : public InstallHandler {
 public:
  MojHandler(InstallHandler& inner, const MojInstaller& settings, std::optional<MojangManifest> manifest = {})
      : inner_(&inner), settings_(&settings), manifest_(std::move(manifest)) {}
  void on_event(const InstallEvent& event) override;

  std::optional<MojError>& stored_error() { return stored_error_; }
  const std::string& game_version() const { return game_version_; }

 private:
  void version_file_begin(const event::VersionFileBegin& e, const InstallEvent& event);
  void version_file_missing(const event::VersionFileMissing& e, const InstallEvent& event);
  void libraries_editable(const event::LibrariesEditable& e, const InstallEvent& event);
  void pass(const InstallEvent& event) {
    InstallEvent copy = event;
    inner_->on_event(copy);
  }

  std::optional<MojError> stored_error_;
  InstallHandler* inner_;
  const MojInstaller* settings_;
  std::string game_version_;
  std::optional<MojangManifest> manifest_;
};

// "3.2.3" or any 3.x above 2; other versions are refused.
bool lwjgl_version_supported(std::string_view version);
// Moves one LWJGL library to `version`, queuing its natives; false drops the entry.
bool fix_lwjgl_library(LibraryEntry& entry, std::string_view version, std::string_view natives_classifier,
                       std::vector<Gav>& queued);
// The legacy proxy port of a game version id, if it needs one.
std::optional<std::uint16_t> legacy_proxy_port(std::string_view game_version);

void replace_auth_placeholders(std::vector<std::string>& arguments, const MojInstaller& settings);
void replace_resolution_placeholders(std::vector<std::string>& arguments, std::uint16_t width, std::uint16_t height,
                                     bool& replaced);
void replace_named_placeholder(std::vector<std::string>& arguments, std::string_view name, bool& replaced,
                               const QuickPlay& quick_play);

// Installs the requested version through the base installer and finishes its arguments.
MojResult<Game> moj_install(MojInstaller& installer, InstallHandler& handler);

}  // namespace tessellark
