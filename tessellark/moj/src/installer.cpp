/*
 * Installs a game version through base_install and adapts what goes in and comes out. moj_install
 * settles identity and version id, runs the base install with a MojHandler in front of the
 * caller's handler, then fills placeholders and adds flags for old versions. MojHandler edits data
 * through the pointers an event carries and passes the event on afterwards, so the caller sees the
 * edited state. Because on_event returns nothing, failures wait in stored_error_ until the base
 * install returns. A manifest loaded to resolve a latest version is handed to the handler, which
 * otherwise loads one on first need and keeps it.
 */
#include "tessellark/moj/installer.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "common/json/source.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/rules.hpp"
#include "tessellark/base/services.hpp"
#include "tessellark/base/templating.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark {

std::string host_name();  // identity.cpp

namespace platform = halvenrod::platform;

// The bare name, as replace_named_placeholder compares it with the names found in the arguments.
// The empty result after the switch is reached only by a value outside the enum.
std::string_view QuickPlay::placeholder() const {
  switch (kind) {
    case Kind::Path: return "quickPlayPath";
    case Kind::Singleplayer: return "quickPlaySingleplayer";
    case Kind::Multiplayer: return "quickPlayMultiplayer";
    case Kind::Realms: return "quickPlayRealms";
  }
  return {};
}

std::string_view QuickPlay::feature() const {
  switch (kind) {
    case Kind::Path: return "has_quick_plays_support";
    case Kind::Singleplayer: return "is_quick_play_singleplayer";
    case Kind::Multiplayer: return "is_quick_play_multiplayer";
    case Kind::Realms: return "is_quick_play_realms";
  }
  return {};
}

std::string QuickPlay::value() const {
  switch (kind) {
    case Kind::Path: return path.string();
    // Host "host" with port 25565 gives "host:25565". The old-version fallback in moj_install
    // passes the two parts as separate arguments instead.
    case Kind::Multiplayer: return fmt::format("{}:{}", text, port);
    default: return text;
  }
}

std::optional<FetchExclude> FetchExclude::pattern(std::string_view expression) {
  // Quiet keeps RE2 from logging a bad expression, which the caller learns of through nullopt. The
  // compiled object sits behind a shared pointer because RE2 cannot be copied, while FetchExclude
  // is a plain value.
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(expression.data(), expression.size()), re2::RE2::Quiet);
  if (!re->ok()) return std::nullopt;
  return FetchExclude{Kind::Regex, {}, std::move(re)};
}

bool FetchExclude::matches(std::string_view version) const {
  switch (kind) {
    case Kind::All: return true;
    case Kind::Exact: return exact == version;
    // A partial match succeeds anywhere in the id, so an expression meant for the start needs its
    // own "^". A Regex entry without a compiled expression matches nothing.
    case Kind::Regex: return regex && re2::RE2::PartialMatch(re2::StringPiece(version.data(), version.size()), *regex);
  }
  return false;
}

std::string MojError::message() const {
  if (kind == Kind::UnsupportedLwjglVersion) return fmt::format("unsupported LWJGL version {}", lwjgl_version);
  return base.message();
}

MojResult<MojangManifest> load_version_manifest(DownloadHandler& handler) {
  Entry entry = cached_entry_for_url(std::string(kMetadataHost) + std::string(kVersionManifestPath));
  // The JSON is read through the descriptor of the downloaded file, so the download has to leave
  // its handle open: inner.handle is dereferenced below. `result` owns it and must outlive the
  // parsing.
  entry.keep_open = true;
  EntryResult result = download_entry_blocking(entry, handler);
  if (!result) return std::unexpected(MojError::from(BaseInstallError::download_failed(entry_error_to_batch(std::move(result.error())))));
  platform::File& file = *result->inner.handle;
  auto source = halvenrod::json::fd_source(file.native_handle());
  auto manifest = deserialize_mojang_manifest(*source);
  if (!manifest) {
    return std::unexpected(
        MojError::from(BaseInstallError::context_error(std::move(manifest.error()), result->core.file.string())));
  }
  return std::move(*manifest);
}

// ---- handler ----

void MojHandler::on_event(const InstallEvent& event) {
  // Features go in before the event is passed on. They belong to the placeholders that moj_install
  // fills later: resolution and quick play need both the feature here and the value there.
  if (const auto* e = std::get_if<event::FeaturesEditable>(&event)) {
    if (settings_->demo) e->features->insert("is_demo_user");
    if (settings_->resolution) e->features->insert("has_custom_resolution");
    if (settings_->quick_play) e->features->insert(std::string(settings_->quick_play->feature()));
    return pass(event);
  }
  if (const auto* e = std::get_if<event::HierarchyDone>(&event)) {
    // The last version of the hierarchy, not the requested id, decides which old-version fixes
    // moj_install applies. With an empty hierarchy the id stays empty and matches none of them.
    if (!e->versions->empty()) game_version_ = e->versions->back().id;
    return pass(event);
  }
  if (const auto* e = std::get_if<event::VersionFileBegin>(&event)) return version_file_begin(*e, event);
  if (const auto* e = std::get_if<event::VersionFileMissing>(&event)) return version_file_missing(*e, event);
  if (const auto* e = std::get_if<event::LibrariesEditable>(&event)) return libraries_editable(*e, event);
  pass(event);
}

namespace {
const MojangManifestVersion* find_version(const MojangManifest& manifest, std::string_view id) {
  for (const auto& v : manifest.versions) {
    if (v.id == id) return &v;
  }
  return nullptr;
}
}  // namespace

// Compares a version's file with the size and SHA-1 in the manifest and deletes it when they
// differ, leaving the place free for version_file_missing to fill. On an error the event is not
// passed on.
void MojHandler::version_file_begin(const event::VersionFileBegin& e, const InstallEvent& event) {
  // Exclusions are tested before the manifest is needed, so this step loads nothing when every
  // version is excluded.
  for (const FetchExclude& exclude : settings_->fetch_exclude) {
    if (exclude.matches(e.version)) return pass(event);
  }
  if (!manifest_) {
    DownloadProgressEvent progress(*inner_);
    auto loaded = load_version_manifest(progress);
    if (!loaded) {
      stored_error_ = std::move(loaded.error());
      return;
    }
    manifest_ = std::move(*loaded);
  }
  const MojangManifestVersion* found = find_version(*manifest_, e.version);
  // Ids the manifest does not list have no published digest to compare with, so their files are
  // left as they are.
  if (!found) return pass(event);
  auto fine = check_file(*e.file, found->download.size, found->download.sha1, true);
  if (!fine) {
    stored_error_ = MojError::from(std::move(fine.error()));
    return;
  }
  if (*fine) return pass(event);
  std::error_code ec;
  // A file that is already gone is no error for remove; only a real failure, such as missing
  // permission, sets ec.
  std::filesystem::remove(*e.file, ec);
  if (ec) {
    stored_error_ = MojError::from(BaseInstallError::context_error(platform::error_from_errno(ec.value()), e.file->string()));
    return;
  }
  inner_->on_event(event::VersionFileInvalidated{found->id});
  pass(event);
}

void MojHandler::version_file_missing(const event::VersionFileMissing& e, const InstallEvent& event) {
  // Never loads the manifest itself: it relies on the one from moj_install or from an earlier
  // version_file_begin. Without one, or for an unlisted id, the event goes on with the retry flag
  // untouched.
  const MojangManifestVersion* found = manifest_ ? find_version(*manifest_, e.version) : nullptr;
  if (!found) return pass(event);
  inner_->on_event(event::VersionFileFetching{found->id});
  Entry entry = new_entry(found->download.url, *e.file);
  entry.expected_size = found->download.size;
  entry.expected_sha1 = found->download.sha1;
  DownloadProgressEvent progress(*inner_);
  EntryResult result = download_entry_blocking(entry, progress);
  if (!result) {
    stored_error_ = MojError::from(BaseInstallError::download_failed(entry_error_to_batch(std::move(result.error()))));
    return;
  }
  // Reached only after a successful download, so a failed one leaves the retry flag as it was. The
  // flag is set before the event is passed on, and the caller's handler can see it.
  inner_->on_event(event::VersionFileFetched{found->id});
  *e.retry = true;
  pass(event);
}

namespace {

// Published size and digest of authlib 2.2.30, the release that talks to today's services.
constexpr std::uint32_t kAuthlibSize = 87497;

// Digits with one optional leading "+", as a u32.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // from_chars takes no "+", so one is removed by hand: "+4" gives 4, but "++4" fails on the
  // second sign. Checking `end` refuses trailing text such as "4x", and a number too large for 32
  // bits comes back as an error code.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool lwjgl_version_supported(std::string_view version) {
  if (!version.starts_with("3.")) return false;
  const std::string_view rest = version.substr(2);
  // The one accepted release of the 3.2 line. It is compared as a whole because the minor number
  // alone, 2, would be refused below.
  if (rest == "2.3") return true;
  // Only the text up to the next dot counts: "3.3.1" leaves "3.1" and yields 3, while "3.4" has no
  // further dot and yields 4. What follows the minor number is not examined.
  const auto minor = parse_u32(rest.substr(0, rest.find('.')));
  return minor && *minor > 2;
}

bool fix_lwjgl_library(LibraryEntry& entry, std::string_view version, std::string_view natives_classifier,
                       std::vector<Gav>& queued) {
  // Other groups and non-jar artifacts are kept unchanged, hence true.
  if (gav_group(entry.gav) != "org.lwjgl" || gav_extension(entry.gav) != "jar") return true;
  // Entries with a classifier are dropped because each main jar queues its own natives for the new
  // version. Keeping them would leave natives of the old version beside the new classes.
  if (gav_classifier(entry.gav)) return false;
  auto moved = gav_with_version(entry.gav, version);
  if (!moved) return false;
  // Both coordinates are built before the entry is touched, so a failure returns false with the
  // entry still whole.
  auto natives = gav_with_classifier(*moved, natives_classifier);
  if (!natives) return false;
  // Path and download describe the old version's jar and must not survive the change of
  // coordinate.
  entry.path.reset();
  entry.download.reset();
  entry.gav = std::move(*moved);
  queued.push_back(std::move(*natives));
  return true;
}

void MojHandler::libraries_editable(const event::LibrariesEditable& e, const InstallEvent& event) {
  std::vector<LibraryEntry>& libraries = *e.libraries;
  if (settings_->fix_authlib) {
    for (LibraryEntry& library : libraries) {
      // The whole coordinate is compared, so an entry with a classifier does not match. Only the
      // first match is moved; the loop ends there.
      if (library.gav.text() != "com.mojang:authlib:2.1.28") continue;
      auto fixed = gav_with_version(library.gav, "2.2.30");
      if (!fixed) break;
      std::string url = std::string(kLibrariesHost) + "/";
      gav_url_path(*fixed, url);
      library.path.reset();
      library.gav = std::move(*fixed);
      library.download = Download{std::move(url), kAuthlibSize, std::nullopt};
      inner_->on_event(event::FixedAuthlib{});
      break;
    }
  }
  if (settings_->lwjgl_version) {
    const std::string& version = *settings_->lwjgl_version;
    // Checked before any LWJGL entry changes. A refused version also keeps the event from the
    // caller's handler.
    if (!lwjgl_version_supported(version)) {
      stored_error_ = MojError::unsupported_lwjgl(version);
      return;
    }
    // The natives jar of the machine the game runs on.
    const std::string natives = fmt::format("natives-{}", kNativesKey);
    std::vector<Gav> queued;
    std::vector<LibraryEntry> kept;
    kept.reserve(libraries.size());
    for (LibraryEntry& library : libraries) {
      if (fix_lwjgl_library(library, version, natives, queued)) kept.push_back(std::move(library));
    }
    // Natives are appended after the filtering, behind all kept libraries and in the order of
    // their main jars. The download loop below has to come later, since it gives them their URLs
    // too.
    for (Gav& gav : queued) kept.push_back(LibraryEntry{std::nullopt, std::nullopt, std::move(gav), false});
    for (LibraryEntry& library : kept) {
      if (gav_group(library.gav) != "org.lwjgl" || gav_extension(library.gav) != "jar") continue;
      std::string url = std::string(kMavenCentral) + "/maven2/";
      gav_url_path(library.gav, url);
      // No size or digest is known here for a freely chosen version, so the download carries
      // neither.
      library.download = Download{std::move(url), std::nullopt, std::nullopt};
    }
    libraries = std::move(kept);
  }
  pass(event);
}

// ---- placeholders ----

void replace_auth_placeholders(std::vector<std::string>& arguments, const MojInstaller& s) {
  // The form without dashes, used both for auth_uuid and inside auth_session.
  const std::string uuid = s.uuid.to_simple_string();
  replace_placeholders(arguments, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "auth_player_name") return s.player_name;
    if (name == "auth_uuid") return uuid;
    if (name == "auth_access_token") return s.access_token;
    if (name == "auth_xuid") return s.xuid;
    if (name == "auth_session") return s.access_token.empty() ? std::string() : "token:" + s.access_token + ":" + uuid;
    if (name == "clientid") return s.client_id;
    if (name == "user_type") return s.user_type;
    if (name == "user_properties") return std::string("{}");
    // An unknown name stays in the argument as it was. The quick play and resolution passes depend
    // on this, as they look for their placeholders after this one has run.
    return std::nullopt;
  });
}

void replace_resolution_placeholders(std::vector<std::string>& arguments, std::uint16_t width, std::uint16_t height,
                                     bool& replaced) {
  if (replace_placeholders(arguments, [&](std::string_view name) -> std::optional<std::string> {
        if (name == "resolution_width") return std::to_string(width);
        if (name == "resolution_height") return std::to_string(height);
        return std::nullopt;
      })) {
    // The flag is only ever raised, never lowered, so one flag can be carried through the JVM and
    // the game arguments and tells whether either list took a value.
    replaced = true;
  }
}

void replace_named_placeholder(std::vector<std::string>& arguments, std::string_view name, bool& replaced,
                               const QuickPlay& quick_play) {
  const std::string value = quick_play.value();
  if (replace_placeholders(arguments, [&](std::string_view found) -> std::optional<std::string> {
        if (found == name) return value;
        return std::nullopt;
      })) {
    replaced = true;
  }
}

// The narrow prefixes must be tested before the general "a1.": "a1.0.15" gives 80, while "a1.0"
// lacks the second dot and falls through to 11705. In the same way "1.2.5" gets 11707 but a bare
// "1.2" gets no port.
std::optional<std::uint16_t> legacy_proxy_port(std::string_view v) {
  if (v == "1.0" || v == "1.1" || v == "1.3" || v == "1.4" || v == "1.5") return 11707;
  if (v.size() >= 4 && v[0] == '1' && v[1] == '.' && v[2] >= '2' && v[2] <= '5' && v[3] == '.') return 11707;
  if (v == "13w16a" || v == "13w16b") return 11707;
  if (v.size() >= 5 && v.starts_with("a1.0.")) return 80;
  if (v.size() >= 5 && v.starts_with("a1.1.")) return 11702;
  if (v.starts_with("a1.") || v.starts_with("b1.")) return 11705;
  return std::nullopt;
}

// ---- install ----

MojResult<Game> moj_install(MojInstaller& installer, InstallHandler& handler) {
  // Half an identity counts as none: a UUID without a name is replaced too, and the setter empties
  // the session texts. The change is made in the caller's installer and remains there after the
  // call.
  if (installer.uuid.is_nil() || installer.player_name.empty()) installer.set_offline_uuid(host_offline_uuid(host_name()));

  std::optional<MojangManifest> manifest;
  if (installer.requested_version.kind == MojVersion::Kind::Name) {
    installer.base.version = installer.requested_version.name;
  } else {
    DownloadProgressEvent progress(handler);
    auto loaded = load_version_manifest(progress);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    installer.base.version = installer.requested_version.kind == MojVersion::Kind::LatestRelease
                                 ? loaded->latest.release
                                 : loaded->latest.snapshot;
    // Moved only after the latest id has been copied out of it, which saves the handler a second
    // load.
    manifest = std::move(*loaded);
  }

  MojHandler moj_handler(handler, installer, std::move(manifest));
  BaseResult<Game> base = base_install(installer.base, moj_handler);
  // Looked at before the base result, because base_install is not told of a failure inside the
  // handler. Even a finished game is discarded when an error is stored.
  if (moj_handler.stored_error()) return std::unexpected(std::move(*moj_handler.stored_error()));
  if (!base) return std::unexpected(MojError::from(std::move(base.error())));
  Game game = std::move(*base);
  const std::string& game_version = moj_handler.game_version();

  replace_auth_placeholders(game.jvm_args, installer);
  replace_auth_placeholders(game.game_args, installer);

  if (installer.quick_play) {
    const QuickPlay& quick = *installer.quick_play;
    bool replaced = false;
    replace_named_placeholder(game.jvm_args, quick.placeholder(), replaced, quick);
    replace_named_placeholder(game.game_args, quick.placeholder(), replaced, quick);
    // Arguments without the placeholder can still join a server through the older options: "host"
    // and 25565 become --server host --port 25565. The other kinds have no such fallback and end
    // in QuickPlayNotSupported.
    if (!replaced && installer.fix_legacy_quick_play && quick.kind == QuickPlay::Kind::Multiplayer) {
      game.game_args.insert(game.game_args.end(), {"--server", quick.text, "--port", std::to_string(quick.port)});
      replaced = true;
      handler.on_event(event::FixedLegacyQuickPlay{});
    }
    if (!replaced) handler.on_event(event::QuickPlayNotSupported{});
  }

  if (installer.fix_legacy_proxy) {
    if (auto port = legacy_proxy_port(game_version)) {
      game.jvm_args.push_back(fmt::format("-Dhttp.proxyHost={}", kLegacyProxyHost));
      game.jvm_args.push_back(fmt::format("-Dhttp.proxyPort={}", *port));
      handler.on_event(event::FixedLegacyProxy{kLegacyProxyHost, *port});
    }
  }
  // The property brings back the merge sort Java used before version 7. The newer sort may throw
  // when a comparator contradicts itself, which the old one tolerated.
  if (installer.fix_legacy_merge_sort && (game_version.starts_with("a1.") || game_version.starts_with("b1."))) {
    game.jvm_args.emplace_back("-Djava.util.Arrays.useLegacyMergeSort=true");
    handler.on_event(event::FixedLegacyMergeSort{});
  }

  if (installer.resolution) {
    const auto [width, height] = *installer.resolution;
    bool replaced = false;
    replace_resolution_placeholders(game.jvm_args, width, height, replaced);
    replace_resolution_placeholders(game.game_args, width, height, replaced);
    // If neither list had a resolution placeholder, 1280 by 720 is appended as --width 1280
    // --height 720. With the fix switched off, the caller is told that the resolution had no
    // effect.
    if (!replaced && installer.fix_legacy_resolution) {
      game.game_args.insert(game.game_args.end(), {"--width", std::to_string(width), "--height", std::to_string(height)});
      replaced = true;
      handler.on_event(event::FixedLegacyResolution{});
    }
    if (!replaced) handler.on_event(event::ResolutionNotSupported{});
  }

  if (installer.disable_multiplayer) game.game_args.emplace_back("--disableMultiplayer");
  if (installer.disable_chat) game.game_args.emplace_back("--disableChat");
  return game;
}

}  // namespace tessellark
