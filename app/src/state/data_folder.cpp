/*
 * Picks the data folder from the build kind and the supplied inputs, without creating anything.
 * The base folder is worked out first, so a failure there is reported even when a verification
 * folder would replace it.
 */
#include "state/data_folder.hpp"

#include "core/credentials/credential_entries.hpp"
#include "core/digest/sha256.hpp"

namespace halvenrod::app {

std::expected<DataFolder, std::string> choose_data_folder(const core::LauncherConfig& config,
                                                          const DataFolderInputs& inputs) {
  std::filesystem::path base;
  if (config.portable_data) {
    auto executable = inputs.executable_path();
    if (!executable) return std::unexpected(executable.error().message);
    // A bare file name has no parent, and the root directory is its own parent; neither gives a
    // folder to put "data" in.
    if (!executable->has_parent_path() || executable->parent_path() == *executable) {
      return std::unexpected(std::string("Launcher installation directory missing"));
    }
    base = executable->parent_path() / "data";
  } else {
    auto local = inputs.local_data_dir();
    if (!local) return std::unexpected(local.error().message);
    base = *local / core::kApplicationIdentifier;
  }

  if (inputs.verify_dir) {
    std::error_code ec;
    // Links are followed on purpose: the rule is about where the folder really is.
    auto canonical = std::filesystem::canonical(*inputs.verify_dir, ec);
    // `canonical` fails on a path that does not exist, which is what enforces an existing folder.
    if (ec) return std::unexpected(ec.message());
    bool under_verification = false;
    // Whole components are compared: "/x/.verification/run1" qualifies, "/x/.verification-old"
    // does not.
    for (const auto& component : canonical) under_verification = under_verification || component == ".verification";
    if (!under_verification) {
      return std::unexpected(std::string("Verification directory must already exist under .verification"));
    }
    return DataFolder{canonical, true};
  }
  if (config.development) {
    // The folder depends on the public key, so development builds with different keys keep their
    // data apart.
    return DataFolder{base / "development" / core::sha256_bytes_hex(config.public_key).substr(0, 12), false};
  }
  return DataFolder{base / "stable", false};
}

}  // namespace halvenrod::app
