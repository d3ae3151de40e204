#pragma once
// The base installer's settings, its result and the install itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "tessellark/base/error.hpp"
#include "tessellark/base/events.hpp"

namespace tessellark {

// Where the Java executable comes from.
struct JvmPolicy {
  enum class Kind : std::uint8_t { Static, System, GameMaker, SystemThenGameMaker, GameMakerThenSystem };
  Kind kind = Kind::SystemThenGameMaker;
  std::filesystem::path file{};  // Static only

  static JvmPolicy fixed(std::filesystem::path java) { return {Kind::Static, std::move(java)}; }
  static JvmPolicy of(Kind kind) { return {kind, {}}; }
};

// The settings of an install; an install only reads them.
struct BaseInstaller {
  std::string version;
  std::filesystem::path versions_dir;
  std::filesystem::path libraries_dir;
  std::filesystem::path assets_dir;
  std::filesystem::path jvm_dir;
  std::filesystem::path bin_dir;
  std::filesystem::path mc_dir;
  std::optional<std::string> launcher_name;
  std::optional<std::string> launcher_version;
  JvmPolicy jvm_policy;
  bool strict_assets_check = false;
  bool strict_libraries_check = false;
  bool strict_jvm_check = false;
};

// "<user data folder>/.minecraft", computed once per process; none when the user has no
// data folder.
const std::optional<std::filesystem::path>& default_main_dir();

// Settings with every folder below `main` (bare names when `main` is empty).
BaseInstaller base_installer_new(const std::filesystem::path& main);

// A prepared version: the Java program, its working folder and its arguments, paths in the
// form Java can open.
struct Game {
  std::filesystem::path jvm_file;
  std::filesystem::path mc_dir;
  std::string main_class;
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
};

// jvm_file with jvm_args, main_class, game_args in that order, run in mc_dir. Standard
// streams and the environment are the caller's to set.
halvenrod::platform::Command game_command(const Game& game);

// Installs `installer.version` with its ancestors, libraries, natives, assets, logging
// configuration and Java, and builds its arguments.
BaseResult<Game> base_install(const BaseInstaller& installer, InstallHandler& handler);

}  // namespace tessellark
