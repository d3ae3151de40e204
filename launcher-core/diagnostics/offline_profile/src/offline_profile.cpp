/*
 * Keeps two small identity records in an instance and copies the default offline player's progress
 * files to one account. bind_local_progress checks the account's id, passes the owner gate in
 * account_owns_progress, then walks the directories under "saves" and hands the stats and
 * advancements of each world to bind_one. A failure travels up as a CoreResult error and ends the
 * walk; copies already linked stay, so a later call skips them and goes on from there. The owner
 * record must be settled before any world is touched, because it decides which account later calls
 * may serve.
 */
#include "core/offline_profile/offline_profile.hpp"

#include <utility>

#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "core/errors/platform_error.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// Reading and writing share this table, so the keys cannot drift apart. With Deny, a record
// carrying an extra key fails to parse and the owner gate answers an error instead of trusting the
// part it knows.
constexpr auto kLegacyOwnerTable = json::table<LegacyOwner>("LegacyOwner", {json::UnknownKeys::Deny},
                                                            json::field<&LegacyOwner::schema>("schema"),
                                                            json::field<&LegacyOwner::owner_uuid>("ownerUuid"));

// A file the launcher must know about before deciding: nothing when it is not there.
CoreResult<bool> exists_in(InstallFolder& folder, std::string_view relative) {
  // A path the folder refuses ends as an error, so a caller cannot take it for a missing file.
  if (auto ok = resolve_in_folder(folder, relative); !ok) return std::unexpected(std::move(ok.error()));
  auto info = folder.dir().stat_if_exists(relative);
  if (!info) return std::unexpected(io_error(info.error()));
  return info->has_value();
}

// The owner gate: true when `account` may receive the legacy progress.
CoreResult<bool> account_owns_progress(InstallFolder& folder, const crypto::Uuid& account) {
  auto present = exists_in(folder, kLegacyOwnerFile);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) {
    // The first account to launch the instance becomes its owner, before any world is seen.
    auto written = write_file_atomic(folder, kLegacyOwnerFile, serialize_legacy_owner({1, account.to_string()}));
    // Without a stored record the next account would find none and become the owner too, so a
    // failed write must stop the copying.
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
  }
  auto bytes = read_progress_file(folder, kLegacyOwnerFile);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto owner = deserialize_legacy_owner(*bytes);
  if (!owner) return std::unexpected(CoreError::json(owner.error().text()));
  auto owner_uuid = crypto::Uuid::parse(owner->owner_uuid);
  // The record is well-formed JSON here but unusable: unparsable UUID, another schema, or the nil
  // UUID. This is an error, not false, so a damaged record is not mistaken for another account's.
  // The null test must come first, as is_nil needs a value.
  if (!owner_uuid || owner->schema != 1 || owner_uuid->is_nil()) {
    return std::unexpected(CoreError::invalid(kBadLegacyOwnerMessage));
  }
  // Compares parsed values, so the spelling of the UUID in the record does not matter. False is an
  // ordinary answer, which bind_local_progress turns into a count of 0.
  return *owner_uuid == account;
}

// Copies one progress file to the account's name through a temporary file and a hard link, so
// the account's name only ever appears for a complete copy and never replaces a file.
CoreResult<bool> bind_one(InstallFolder& world, std::string_view kind, const std::string& old_name,
                          const std::string& new_name) {
  const std::string old_path = std::string(kind) + "/" + old_name;
  const std::string new_path = std::string(kind) + "/" + new_name;
  auto old_exists = exists_in(world, old_path);
  if (!old_exists) return std::unexpected(std::move(old_exists.error()));
  auto new_exists = exists_in(world, new_path);
  if (!new_exists) return std::unexpected(std::move(new_exists.error()));
  // Nothing to copy, or the account already has its file. Neither is a failure, which is what
  // makes repeated launches harmless: the second call finds the target and answers false.
  if (!*old_exists || *new_exists) return false;

  auto bytes = read_progress_file(world, old_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = json::parse(*bytes);
  if (!value) return std::unexpected(CoreError::json(value.error().text()));
  // Checked before anything is written. "[1,2]" parses but is no object, so it is refused here,
  // while "{broken" already failed in the parser. The parsed value only serves the check; the copy
  // uses the original bytes.
  if (value->kind() != json::Value::Kind::Object) return std::unexpected(CoreError::invalid(kProgressDamagedMessage));

  // The temporary file sits in the target's own directory because a hard link cannot cross file
  // systems, and the random UUID keeps the names of separate calls apart.
  const std::string temp = std::string(kind) + "/halv-progress-" + crypto::Uuid::random_v4().to_string() + ".tmp";
  if (auto ok = resolve_in_folder(world, temp); !ok) return std::unexpected(std::move(ok.error()));
  {
    auto file = world.dir().open_file(temp, platform::OpenOptions::create_new_file());
    if (!file) return std::unexpected(io_error(file.error()));
    if (auto ok = file->write_all(*bytes); !ok) return std::unexpected(io_error(ok.error()));
    // Synced before the link, so the account's name is not given to content that has yet to reach
    // the disk.
    if (auto ok = file->sync(); !ok) return std::unexpected(io_error(ok.error()));
  }
  auto linked = world.dir().hard_link(temp, new_path);
  // Removed before the link's result is looked at, so both outcomes drop the temporary name. After
  // a successful link the data lives on under new_path.
  if (auto removed = world.dir().remove_file(temp); !removed) return std::unexpected(io_error(removed.error()));
  if (!linked) {
    // The game (or anyone) made the account's file meanwhile: theirs wins, ours is dropped.
    if (linked.error().is(platform::ErrorKind::AlreadyExists)) return false;
    return std::unexpected(io_error(linked.error()));
  }
  return true;
}

}  // namespace

json::Result<LegacyOwner> deserialize_legacy_owner(std::string_view bytes) {
  return json::read_document(bytes, kLegacyOwnerTable);
}

std::string serialize_legacy_owner(const LegacyOwner& owner) { return json::write_document(kLegacyOwnerTable, owner); }

crypto::Uuid default_offline_uuid() { return crypto::Uuid::name_v3_unscoped("OfflinePlayer:Player"); }

// The limit is enforced by the read itself, so no earlier size check can go stale. A file of
// exactly kMaxProgressFile bytes passes; one byte more gives kProgressTooLargeMessage.
CoreResult<std::string> read_progress_file(InstallFolder& folder, std::string_view relative) {
  if (auto ok = resolve_in_folder(folder, relative); !ok) return std::unexpected(std::move(ok.error()));
  auto file = folder.dir().open_file(relative, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(io_error(file.error()));
  auto bytes = file->read_to_end(kMaxProgressFile);
  if (!bytes) {
    if (bytes.error().is(platform::ErrorKind::TooLarge)) {
      return std::unexpected(CoreError::invalid(kProgressTooLargeMessage));
    }
    return std::unexpected(io_error(bytes.error()));
  }
  return std::move(*bytes);
}

// A missing file is the empty optional, while an unreadable or malformed one is an error, so
// callers can tell "never stored" from "damaged".
CoreResult<std::optional<Profile>> read_offline_profile(const std::filesystem::path& instance) {
  auto folder = open_install_folder(instance);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto present = exists_in(*folder, kOfflineProfileFile);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return std::optional<Profile>();
  auto bytes = read_progress_file(*folder, kOfflineProfileFile);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto profile = deserialize_profile(*bytes);
  if (!profile) return std::unexpected(CoreError::json(profile.error().text()));
  return std::optional<Profile>(std::move(*profile));
}

// Stores the profile as given: the id is not parsed here, unlike in bind_local_progress.
CoreResult<void> write_offline_profile(const std::filesystem::path& instance, const Profile& profile) {
  auto folder = open_install_folder(instance);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::string bytes;
  serialize_profile(profile, bytes);
  return write_file_atomic(*folder, kOfflineProfileFile, bytes);
}

CoreResult<std::uint64_t> bind_local_progress(const std::filesystem::path& instance, const Profile& account) {
  auto account_uuid = crypto::Uuid::parse(account.id);
  // Tested before the folder is opened, so a bad id can never end up in the owner record.
  if (!account_uuid || account_uuid->is_nil()) return std::unexpected(CoreError::invalid(kBadHalvIdMessage));
  auto folder = open_install_folder(instance);
  if (!folder) return std::unexpected(std::move(folder.error()));

  auto owns = account_owns_progress(*folder, *account_uuid);
  if (!owns) return std::unexpected(std::move(owns.error()));
  if (!*owns) return std::uint64_t{0};

  auto has_saves = exists_in(*folder, "saves");
  if (!has_saves) return std::unexpected(std::move(has_saves.error()));
  if (!*has_saves) return std::uint64_t{0};
  const std::string old_name = default_offline_uuid().to_string() + ".json";
  const std::string new_name = account_uuid->to_string() + ".json";
  // The account is the default player itself, so source and target would be the same file. By now
  // it has already been recorded as owner.
  if (old_name == new_name) return std::uint64_t{0};

  auto entries = folder->dir().list("saves");
  if (!entries) return std::unexpected(io_error(entries.error()));
  std::uint64_t bound = 0;
  for (const auto& entry : *entries) {
    if (entry.kind != platform::EntryKind::Directory) continue;
    const std::string relative = "saves/" + entry.name;
    if (auto ok = resolve_in_folder(*folder, relative); !ok) return std::unexpected(std::move(ok.error()));
    // Each world is opened as a folder of its own, so the paths in bind_one are relative to the
    // world.
    auto world = open_install_folder(instance / "saves" / entry.name);
    if (!world) return std::unexpected(std::move(world.error()));
    auto is_world = exists_in(*world, "level.dat");
    if (!is_world) return std::unexpected(std::move(is_world.error()));
    if (!*is_world) continue;
    for (std::string_view kind : {"stats", "advancements"}) {
      auto one = bind_one(*world, kind, old_name, new_name);
      // One bad file ends the whole call and the count is not reported, though the files bound
      // before it remain.
      if (!one) return std::unexpected(std::move(one.error()));
      if (*one) ++bound;
    }
  }
  return bound;
}

}  // namespace halvenrod::core
