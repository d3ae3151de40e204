/*
 * Prepares an isolated installation for each test: a temporary game folder, a running mirror and
 * an installer with strict checks that takes its Java from the mirror. A test usually calls
 * prepare_1_21_1(), runs the installer with a handler, and then looks at the files, the recorded
 * events and the mirror's requests.
 */
#pragma once
// A fresh game folder (also the user's cache folder) beside a mirror of the game maker's
// services, and a handler that records every event.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/scratch.hpp"
#include "tessellark/base/installer.hpp"
#include "tessellark/testing/game_mirror.hpp"

namespace tessellark::test {

using halvenrod::platform::testing::read_file;
using halvenrod::platform::testing::ScopedEnv;
using halvenrod::platform::testing::write_file;
using TempDir = halvenrod::platform::testing::TempFolder;

struct RecordingInstallHandler final : InstallHandler {
  void on_event(const InstallEvent& event) override {
    kinds.push_back(event_kind(event));
    if (const auto* begin = std::get_if<event::VersionFileBegin>(&event)) versions.emplace_back(begin->version);
    if (const auto* missing = std::get_if<event::VersionFileMissing>(&event); missing && on_missing) on_missing(*missing);
    // The event carries a pointer to the installer's cancel flag, so the answer is given by
    // writing through it before returning.
    if (const auto* cancel = std::get_if<event::ResourcesDownloadBegin>(&event)) *cancel->cancel = cancel_download;
    if (const auto* natives = std::get_if<event::NativesDone>(&event)) natives_dir = *natives->dir;
  }
  std::size_t count(std::uint8_t kind) const { return std::count(kinds.begin(), kinds.end(), kind); }

  std::vector<std::uint8_t> kinds;
  std::vector<std::string> versions;
  std::function<void(const event::VersionFileMissing&)> on_missing;
  bool cancel_download = false;
  std::filesystem::path natives_dir;
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    // Skipping in SetUp keeps gtest from running the test body, which would otherwise use a null
    // mirror.
    GTEST_SKIP() << "needs the test hooks to trust the test CA";
#endif
    auto started = testing::GameMirror::start();
    ASSERT_TRUE(started) << started.error();
    mirror = std::move(*started);
    installer = base_installer_new(root() / "game");
    installer.jvm_policy = JvmPolicy::of(JvmPolicy::Kind::GameMaker);
    installer.strict_assets_check = installer.strict_libraries_check = installer.strict_jvm_check = true;
  }

  const std::filesystem::path& root() const { return dir.path(); }

  // The mirrored 1.21.1 in place, with its runtime.
  VersionMetadata prepare_1_21_1(const testing::AssetSpec& assets = {}) {
    // The document is written to disk after mirroring, because only the returned copy has the
    // hashes of the generated files.
    auto metadata = mirror->mirror_version(testing::GameMirror::real_version("1.21.1.json"), assets);
    mirror->mirror_runtime();
    testing::write_version(installer.versions_dir, metadata);
    installer.version = metadata.id;
    return metadata;
  }

  TempDir dir;
  // Declared after `dir`, whose path it needs. On destruction the environment is restored before
  // the folder is deleted.
  ScopedEnv cache_home{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
  std::unique_ptr<testing::GameMirror> mirror;
  BaseInstaller installer;
};

}  // namespace tessellark::test
