// The start-up snapshot: everything the page needs to draw itself, degrading member by
// member instead of failing.

#include "commands/bootstrap.hpp"

#include <cstdint>

#include "commands/commands.hpp"
#include "commands/guard_texts.hpp"
#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "core/auth/auth_service_url.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/lan_auth/lan_trust.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/update_confirmation/update_confirmation.hpp"
#include "state/version.hpp"

namespace halvenrod::app {
namespace {

// Gathers the session, preferences, update result and installed profiles into one JSON object for
// the page. Everything that can fail the snapshot is settled before the writer starts, so an error
// never leaves half an object behind. A missing profile, account error, LAN status or update
// result is written as null, so its key is always present. The session lock is held from the first
// step to the last, which keeps the profile in step with the cached session.
void write_profile(json::Writer& w, const std::optional<core::Profile>& profile) {
  if (profile) {
    core::write_profile(w, *profile);
  } else {
    w.null();
  }
}

// An empty list becomes [], not null.
void write_strings(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

}  // namespace

std::expected<std::string, std::string> bootstrap_state(AppState& state, AppServices& services) {
  auto session = state.session.lock();
  std::optional<std::string> account_error;
  // A cached session is never overwritten, and verification mode leaves the credential store
  // unread. The account error is known only from a store read, so a later snapshot that finds the
  // session cached reports null for it.
  if (!session->has_value() && !state.verification) {
    auto stored = core::read_stored_session(services.credential_store(), state.config.auth_base_url.href());
    *session = std::move(stored.session);
    account_error = std::move(stored.account_error);
  }

  auto registration = core::auth_service_url(state.config, "web/registration");
  if (!registration) return std::unexpected(failure_sentence(std::move(registration.error())));

  // Copied under a lock that ends with this statement, so the values written below belong together
  // even if preferences are saved meanwhile.
  core::PreferencesValue preferences = *state.preferences.lock();

  const bool update_supported = state.launcher_update_supported();
  std::optional<std::string> update_recovery;
  // Where the launcher cannot update itself, its path is not even asked for, and updateRecovery is
  // null.
  if (update_supported) {
    auto executable = services.executable_path();
    if (!executable) return std::unexpected(executable.error().message);
    // A bare "launcher" has no parent path, and "/" is its own parent; both are refused.
    // "/launcher" passes, with "/" as its folder.
    if (!executable->has_parent_path() || executable->parent_path() == *executable) {
      return std::unexpected(std::string(kNoLauncherFolder));
    }
    auto result = core::read_update_result(executable->parent_path(), kLauncherVersion);
    if (!result) return std::unexpected(failure_sentence(std::move(result.error())));
    update_recovery = std::move(*result);
  }

  // Judged per instance by the loader version it was installed with, so a pack that moves to
  // another loader version stays playable offline after a restart.
  const auto prepared = core::runtime_prepared_profiles(state.config, state.data_dir);
  // Takes the prepared list as input, so that list must be computed first.
  const auto offline = core::offline_profiles(state.config.local_client, state.data_dir, prepared);
  std::optional<core::Profile> profile;
  if (session->has_value()) profile = (*session)->selected_profile;

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("version").string(kLauncherVersion);
  w.key("development").boolean(state.config.development);
  w.key("profile");
  write_profile(w, profile);
  w.key("accountError");
  if (account_error) {
    w.string(*account_error);
  } else {
    w.null();
  }
  // A path may hold bytes that are not valid UTF-8, and these must not reach the JSON text.
  w.key("dataDirectory").string(text::decode_utf8_lossy(state.data_dir.string()));
  w.key("authHost").string(state.config.auth_base_url.hostname());
  w.key("registrationUrl").string(registration->href());
  w.key("ramMb").u64(preferences.ram_mb);
  w.key("automaticMemory").boolean(preferences.automatic_memory);
  w.key("ignoreMemoryChecks").boolean(preferences.ignore_memory_checks);
  w.key("running").boolean(state.game_running->load());
  w.key("localClient").boolean(state.config.local_client);
  w.key("launcherUpdateSupported").boolean(update_supported);
  w.key("preparedProfiles");
  write_strings(w, prepared);
  w.key("offlineProfiles");
  write_strings(w, offline);
  w.key("lan");
  if (state.config.lan && !state.verification) {
    // The status is already serialized JSON, so it goes in raw; string() would turn it into a
    // quoted string.
    w.raw(core::serialize_lan_status(
        core::stored_lan_status(services.credential_store(), state.config, *state.config.lan, state.data_dir)));
  } else {
    w.null();
  }
  w.key("installedReleases").begin_object();
  for (const auto& [id, label] : core::installed_releases(state.data_dir)) w.key(id).string(label);
  w.end_object();
  w.key("updateRecovery");
  if (update_recovery) {
    w.string(*update_recovery);
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

CommandAnswer bootstrap_command(CommandContext& context, const json::Value&) {
  return bootstrap_state(*context.state, *context.services);
}

}  // namespace halvenrod::app
