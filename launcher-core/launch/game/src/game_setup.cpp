#include "core/game/game_setup.hpp"

#include <algorithm>
#include <system_error>

#include "common/crypto/uuid.hpp"
#include "core/catalog/load_catalog.hpp"
#include "core/digest/sha256.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/known_folders.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;

bool is_plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_player_name(std::string_view name) {
  return name.size() >= 3 && name.size() <= 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

}  // namespace

CoreResult<std::optional<fs::path>> java_root(const fs::path& path) {
  if (is_plain_ascii(path.native())) return std::optional<fs::path>{};
  // The per-user data folder stands where Windows has its local application data.
  auto data_home = platform::data_home();
  if (!data_home || !data_home->is_absolute() || !is_plain_ascii(data_home->native())) {
    return std::unexpected(CoreError::invalid(kJavaPathMessage));
  }
  std::error_code ec;
  const fs::path final_path = fs::canonical(path, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  const fs::path root = *data_home / "HALVENROD/java" / sha256_hex(final_path.native());
  auto folder = open_install_folder(root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return std::optional<fs::path>{root};
}

CoreResult<fs::path> runtime_root(const fs::path& data_dir) {
  auto root = java_root(data_dir);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return data_dir / "runtime";
  return **root / "components";
}

CoreResult<tessellark::LoaderInstaller> game_installer_setup(const Manifest& manifest, const fs::path& data_dir,
                                                             const fs::path& instance) {
  std::string loader_version = manifest.loader_version;
  tessellark::BaseInstaller base = tessellark::base_installer_new({});
  base.version.clear();
  const fs::path runtime = data_dir / "runtime";
  base.versions_dir = runtime / "versions";
  base.assets_dir = runtime / "assets";
  base.libraries_dir = runtime / "libraries";
  base.jvm_dir = runtime / "jvm";
  base.bin_dir = runtime / "bin";
  base.mc_dir = instance;
  base.launcher_name = std::string(kGameLauncherName);
  base.launcher_version = std::string(kLauncherVersion);
  // Only the game maker's runtime: a Java found on the computer may be anything.
  base.jvm_policy = tessellark::JvmPolicy::of(tessellark::JvmPolicy::Kind::GameMaker);
  base.strict_assets_check = true;
  base.strict_libraries_check = true;
  base.strict_jvm_check = true;

  auto root = java_root(data_dir);
  if (!root) return std::unexpected(std::move(root.error()));
  if (*root) {
    base.jvm_dir = **root / "jvm";
    base.bin_dir = **root / "natives";
  }

  tessellark::MojInstaller moj{std::move(base)};
  moj.set_offline_name("Player");
  return tessellark::LoaderInstaller{tessellark::LoaderVersion::named(std::move(loader_version)), std::move(moj),
                                     tessellark::LoaderKind::NeoForge};
}

CoreResult<void> apply_local_player_identity(tessellark::LoaderInstaller& installer, const Profile& profile) {
  auto id = crypto::Uuid::parse(profile.id);
  if (!id || id->is_nil()) return std::unexpected(CoreError::invalid(kBadLocalUuidMessage));
  if (!is_player_name(profile.name)) return std::unexpected(CoreError::invalid(kBadLocalNameMessage));
  tessellark::MojInstaller& moj = installer.moj;
  moj.set_offline_identity(*id, profile.name);
  moj.reset_identity_texts();
  moj.quick_play.reset();
  moj.disable_multiplayer = true;
  moj.disable_chat = true;
  return {};
}

CoreResult<void> apply_session_identity(tessellark::LoaderInstaller& installer, const Session& session) {
  if (auto valid = validate_session(session); !valid) return std::unexpected(valid.error());
  return apply_local_player_identity(installer, session.selected_profile);
}

}  // namespace halvenrod::core
