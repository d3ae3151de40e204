#include "updater/update_modes.hpp"

#include <chrono>
#include <cstdlib>

#include "common/crypto/uuid.hpp"
#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::app {
namespace {

constexpr std::string_view kNotInThisBuild = "Launcher self-update is not available in this build";
constexpr std::string_view kPendingFile = ".launcher-updates/pending.json";
constexpr std::string_view kLastResultFile = ".launcher-updates/last-result.json";

const json::Value* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.kind() == json::Value::Kind::Object ? object.find(key) : nullptr;
  return v && v->kind() == json::Value::Kind::String ? v : nullptr;
}

}  // namespace

std::expected<void, std::string> run_apply_update(const UpdaterTrust& trust, const std::filesystem::path& executable) {
  core::HelperSettings settings;
#ifdef HALV_TEST_HOOKS
  // Tests watch a rollback without waiting the whole confirmation window.
  if (const char* ms = std::getenv("HALVENROD_TEST_CONFIRMATION_WAIT_MS")) {
    settings.confirmation_wait = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  }
#endif
  auto done = core::apply_launcher_update(trust, executable, settings);
  if (!done) return std::unexpected(core::user_message(std::move(done.error())));
  return {};
}

std::expected<void, std::string> restore_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable) {
  auto done = core::restore_launcher_update(trust, executable);
  if (!done) return std::unexpected(core::user_message(std::move(done.error())));
  return {};
}

std::expected<void, std::string> run_update_cli(const UpdaterTrust&) {
  return std::unexpected(std::string(kNotInThisBuild));
}

core::CoreResult<void> acknowledge_launcher_update(const UpdaterTrust&, const std::filesystem::path& executable,
                                                   std::string_view running_version) {
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return std::unexpected(core::CoreError::invalid(std::string(kNoInstallFolder)));
  }
  auto folder = core::open_install_folder(executable.parent_path());
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto pending = core::read_file_in_folder(*folder, kPendingFile);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (!*pending) return {};  // nothing pending: nothing to confirm

  auto job = json::parse(**pending);
  if (!job) return std::unexpected(core::CoreError::json(job.error().text()));
  const json::Value* id = string_member(*job, "id");
  if (!id || !crypto::Uuid::parse(id->str())) return std::unexpected(core::CoreError::invalid(std::string(kBadUpdateState)));
  const json::Value* new_version = string_member(*job, "newVersion");
  if (!new_version || new_version->str() != running_version) return {};
  const json::Value* target = string_member(*job, "target");
  if (!target || target->str() != executable.filename().string()) return {};
  // This launcher is the new release of a pending transaction. Confirming it needs the
  // release verification, which this build does not carry: refusing keeps the helper's
  // rollback in charge instead of confirming an unverified file.
  return std::unexpected(core::CoreError::invalid(std::string(kBadUpdateState)));
}

core::CoreResult<std::optional<std::string>> read_update_result(const std::filesystem::path& launcher_folder,
                                                                std::string_view running_version) {
  auto folder = core::open_install_folder(launcher_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto bytes = core::read_file_in_folder(*folder, kLastResultFile);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::optional<std::string>{};
  auto receipt = json::parse(**bytes);
  if (!receipt) return std::optional<std::string>{};
  const json::Value* status = string_member(*receipt, "status");
  const json::Value* version = string_member(*receipt, "version");
  if (status && version && status->str() == "rolledBack" && version->str() == running_version) {
    return std::optional<std::string>(std::string(kRollbackNotice));
  }
  return std::optional<std::string>{};
}

}  // namespace halvenrod::app
