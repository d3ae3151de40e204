/*
 * Installs a mod loader on top of the game and returns the game ready to start. install_loader
 * settles the version, then first tries a plain moj_install of the loader's version id. If that
 * version, its main library or a generated file is missing, run_loader_installer downloads the
 * installer jar, installs the base game, unpacks libraries and data, runs the processors and
 * writes the version document. A second moj_install then loads that document. Both functions
 * change the requested version on the same MojInstaller, so the order in which it is set matters.
 */
#include <fstream>

#include "common/crypto/digest.hpp"

#include <fmt/format.h>

#include "common/json/source.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/services.hpp"
#include "tessellark/base/work_dir.hpp"
#include "tessellark/download/blocking.hpp"
#include "tessellark/forge/archive.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;
namespace json = halvenrod::json;

// The processor kinds dereference jar, and ProcessorClasspathNotFound also classpath, so whoever
// builds such an error must set them first. A process that ended without an exit code is shown as
// exit -1.
std::string LoaderError::message() const {
  switch (kind) {
    case Kind::Moj: return moj ? moj->message() : "install failed";
    case Kind::LatestVersionNotFound: return fmt::format("no {}loader version for {}", stable ? "stable " : "", text);
    case Kind::LoaderVersionNotFound: return fmt::format("loader version not found: {}", text);
    case Kind::InstallProfileNotFound: return "install profile not found";
    case Kind::InstallProfileGameMismatch: return "install profile is for another game version";
    case Kind::VersionMetadataEntryNotFound: return "version document not found in the installer";
    case Kind::InstallerEntryNotFound: return fmt::format("installer entry not found: {}", text);
    case Kind::ProcessorJarNotFound: return fmt::format("processor jar not found: {}", jar->text());
    case Kind::ProcessorMainClassNotFound: return fmt::format("processor main class not found: {}", jar->text());
    case Kind::ProcessorClasspathNotFound:
      return fmt::format("processor {} class path entry not found: {}", jar->text(), classpath->text());
    case Kind::ProcessorFailed:
      return fmt::format("processor {} failed{} (exit {}): {}{}", jar->text(), output.timed_out ? " (timed out)" : "",
                         output.status.code.value_or(-1), output.std_out, output.std_err);
    case Kind::ProcessorOutputMismatch:
      return fmt::format("processor {} output {} does not have SHA-1 {}", jar->text(), file.string(),
                         encode_hex_bytes(expected_sha1));
  }
  return "loader install failed";
}

namespace {

// Wraps a single failed entry as a batch, so callers meet the same error kind whether one file or
// a whole library batch failed.
LoaderError download_error(EntryError error) {
  return LoaderError::from(BaseInstallError::download_failed(entry_error_to_batch(std::move(error))));
}

// The installer and its extracted files are run as code, so the work folder is private to
// this user and lies in a place no other account can create first (a shared temporary folder
// would let anyone plant our folder name there).
LoaderResult<std::filesystem::path> work_folder(std::string_view version_id) {
  auto folder = private_work_dir(version_id);
  if (!folder) return std::unexpected(LoaderError::from(std::move(folder.error())));
  return *folder;
}

// The repository publishes "<file>.sha256" or "<file>.sha1" beside an artifact; when one is
// there the installer must match it, because its processors run as code. Only a well-formed
// digest counts: a missing, refused or odd answer (an error page, a proxy's HTML) is no
// published checksum, and the answer is read only up to a small size.
LoaderResult<void> check_published_checksum(const std::string& url, const std::filesystem::path& file,
                                            const std::filesystem::path& work) {
  using halvenrod::crypto::DigestAlgorithm;
  constexpr std::uint32_t kChecksumFileLimit = 1024;
  struct Published {
    std::string_view suffix;
    DigestAlgorithm algorithm;
    std::size_t hex_digits;
  };
  // SHA-256 is tried first. The first well-formed digest decides the result, so the SHA-1 file is
  // requested when the SHA-256 one could not be used.
  constexpr std::array<Published, 2> kPublished{
      {{".sha256", DigestAlgorithm::Sha256, 64}, {".sha1", DigestAlgorithm::Sha1, 40}}};
  for (const Published& published : kPublished) {
    Entry entry = new_entry(url + std::string(published.suffix), work / ("installer.jar" + std::string(published.suffix)));
    entry.size_limit = kChecksumFileLimit;
    EmptyHandler quiet;
    if (!download_entry_blocking(entry, quiet)) continue;
    std::string text(kChecksumFileLimit, '\0');
    {
      std::ifstream in(entry.core.file, std::ios::binary);
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      // Shrinks the buffer to what was read; otherwise the zero bytes after a short file would
      // count as part of the digest and spoil the length test.
      text.resize(static_cast<std::size_t>(in.gcount()));
    }
    // "<hex digest>" or "<hex digest>  <file name>", in either case.
    text = text.substr(0, text.find_first_of(" \t\r\n"));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An error page starting with "<html>" is cut to six characters, fails the length test and
    // sends the loop on to the next suffix. Both the length and the character set must fit before
    // the text is compared.
    const bool well_formed = text.size() == published.hex_digits &&
                             text.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!well_formed) continue;
    std::ifstream in(file, std::ios::binary);
    halvenrod::crypto::Hasher hasher(published.algorithm);
    // The last block is usually shorter than the buffer, which makes read report failure. The
    // gcount test in the loop condition still feeds those bytes to the hasher.
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) hasher.update(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
    if (hasher.finish().hex() != text) {
      return std::unexpected(download_error(EntryError{EntryCore{url, file}, EntryErrorKind::invalid_sha1()}));
    }
    return {};
  }
  return {};
}

}  // namespace

LoaderResult<void> run_loader_installer(LoaderHandler& handler, MojInstaller& installer, const ResolvedLoader& resolved,
                                        std::string_view version_id, LoaderInstallReason reason,
                                        const LoaderRunOptions& options) {
  auto work = work_folder(version_id);
  if (!work) return std::unexpected(std::move(work.error()));
  // The event holds a pointer to the local path, so a handler that needs the folder after this
  // function returns must copy it.
  handler.on_event(event::LoaderInstalling{&*work, static_cast<std::uint8_t>(reason)});
  const std::string loader_version(gav_version(resolved.gav));
  handler.on_event(event::LoaderInstallerFetching{loader_version});

  auto installer_gav = gav_with_classifier(resolved.gav, "installer");
  if (!installer_gav) return std::unexpected(LoaderError::of(LoaderError::Kind::LoaderVersionNotFound, loader_version));
  // The slash has to be in place before gav_url_path adds the artifact path. For NeoForge 21.1.77
  // that path is net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar.
  std::string url = resolved.repository + "/";
  gav_url_path(*installer_gav, url);
  const std::filesystem::path installer_file = *work / "installer.jar";
  {
    Entry entry = new_entry(url, installer_file);
    DownloadProgressEvent progress(handler);
    EntryResult result = download_entry_blocking(entry, progress);
    if (!result) {
      // A 404 means the repository has no such version, which is reported as a wrong version, not
      // as a download failure.
      if (result.error().kind.is(EntryErrorKind::Tag::InvalidStatus) && result.error().kind.status() == 404) {
        return std::unexpected(LoaderError::of(LoaderError::Kind::LoaderVersionNotFound, loader_version));
      }
      return std::unexpected(download_error(std::move(result.error())));
    }
  }
  // The checksum files come from the network, so they are not asked for in offline mode.
  if (!offline_mode()) {
    if (auto ok = check_published_checksum(url, installer_file, *work); !ok) return std::unexpected(std::move(ok.error()));
  }
  auto archive = ZipArchive::open(installer_file);
  if (!archive) return std::unexpected(LoaderError::from(BaseInstallError::context_error(archive.error(), installer_file.string())));
  handler.on_event(event::LoaderInstallerFetched{loader_version});
  handler.on_event(event::LoaderGameInstalling{loader_version});

  // The base game goes in first because the processors need its jar and its Java runtime. This
  // overwrites the version id set by install_loader, which sets it again afterwards.
  installer.requested_version = MojVersion::named(resolved.game_version);
  std::filesystem::path java;
  {
    ForwardInstallEvent<LoaderHandler> forward(handler);
    auto game = moj_install(installer, forward);
    if (!game) return std::unexpected(LoaderError::from(std::move(game.error())));
    java = std::move(game->jvm_file);
  }

  if (!archive->find("install_profile.json")) return std::unexpected(LoaderError::of(LoaderError::Kind::InstallProfileNotFound));
  const auto entry_context = [&](std::string_view entry) {
    return fmt::format("entry: {}, from: {}", entry, installer_file.string());
  };
  // Reads whichever entry the last archive->find selected. The same source serves
  // install_profile.json and later the version document, so a find must come right before the read
  // that depends on it.
  auto archive_source = json::callback_source([&](char* buffer, std::size_t capacity) { return archive->read(buffer, capacity); });

  const BaseInstaller& base = installer.base;
  auto libraries = java_compatible_path(base.libraries_dir);
  if (!libraries) return std::unexpected(LoaderError::from(std::move(libraries.error())));
  auto game_jar = java_compatible_path(join_with_jar(base.versions_dir / resolved.game_version, resolved.game_version));
  if (!game_jar) return std::unexpected(LoaderError::from(std::move(game_jar.error())));
  const std::filesystem::path metadata_file = join_with_json(base.versions_dir / std::string(version_id), version_id);

  VersionMetadata metadata;
  if (resolved.legacy_profile) {
    auto profile = read_legacy_install_profile(*archive_source);
    if (!profile) return std::unexpected(LoaderError::from(BaseInstallError::context_error(std::move(profile.error()), entry_context("install_profile.json"))));
    for (VersionLibrary& library : profile->versionInfo.libraries) {
      // The document is written to disk with these values filled in, so the later moj_install sees
      // a repository for libraries that named none.
      if (!library.url) library.url = std::string(kLibrariesHost) + "/";
    }
    if (!profile->versionInfo.inheritsFrom) profile->versionInfo.inheritsFrom = resolved.game_version;
    // The coordinate comes from the profile and turns into a file path, so it passes
    // check_relative_path before it is joined to the libraries folder. A refusal ends the install
    // before the entry is extracted.
    auto relative = check_relative_path(gav_file_path(profile->install.path).string());
    if (!relative) return std::unexpected(LoaderError::from(std::move(relative.error())));
    if (auto ok = extract_installer_entry(installer_file, *archive, profile->install.filePath, *libraries / *relative); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    metadata = std::move(profile->versionInfo);
  } else {
    auto profile = read_modern_install_profile(*archive_source);
    if (!profile) return std::unexpected(LoaderError::from(BaseInstallError::context_error(std::move(profile.error()), entry_context("install_profile.json"))));
    // The game version derived by resolve_loader must agree with the installer's own. Stopping
    // here avoids running processors against the jar of another game version.
    if (profile->minecraft != resolved.game_version) return std::unexpected(LoaderError::of(LoaderError::Kind::InstallProfileGameMismatch));
    std::string_view json_name = profile->json;
    // The profile writes "/version.json", while the archive entry is named "version.json".
    if (json_name.starts_with('/')) json_name.remove_prefix(1);
    if (!archive->find(json_name)) return std::unexpected(LoaderError::of(LoaderError::Kind::VersionMetadataEntryNotFound));
    {
      auto read = deserialize_version_metadata(*archive_source);
      if (!read) return std::unexpected(LoaderError::from(BaseInstallError::context_error(std::move(read.error()), entry_context(json_name))));
      metadata = std::move(*read);
    }
    handler.on_event(event::LoaderVersionRead{});

    const auto library_file = [&](const Gav& gav) -> LoaderResult<std::filesystem::path> {
      auto relative = check_relative_path(gav_file_path(gav).string());
      if (!relative) return std::unexpected(LoaderError::from(std::move(relative.error())));
      return *libraries / *relative;
    };
    if (profile->path) {
      auto file = library_file(*profile->path);
      if (!file) return std::unexpected(std::move(file.error()));
      if (auto ok = extract_maven_entry(installer_file, *archive, *profile->path, *file); !ok) return std::unexpected(std::move(ok.error()));
    }

    // Maps a coordinate to its file for the processors, which name their jars and class path by
    // coordinate. For a coordinate listed twice the first one counts.
    std::unordered_map<Gav, std::filesystem::path> library_paths;
    DownloadBatch batch;
    for (const InstallLibrary& library : profile->libraries) {
      if (library_paths.contains(library.name)) continue;
      const VersionLibraryDownload& artifact = library.downloads.artifact;
      std::filesystem::path file;
      if (artifact.path) {
        auto relative = check_relative_path(*artifact.path);
        if (!relative) return std::unexpected(LoaderError::from(std::move(relative.error())));
        file = *libraries / *relative;
      } else {
        auto joined = library_file(library.name);
        if (!joined) return std::unexpected(std::move(joined.error()));
        file = std::move(*joined);
      }
      library_paths.emplace(library.name, file);
      // An empty url means the library is packed in the installer and is extracted from it.
      // Libraries with a url are checked on disk and queued if they do not fit.
      if (!artifact.download.url.empty()) {
        // Without strict checking an existing file is compared by size and its hash is left out. A
        // file that is downloaded still gets the expected hash on its entry.
        auto fine = check_file(file, artifact.download.size,
                               base.strict_libraries_check ? artifact.download.sha1 : std::nullopt, false);
        if (!fine) return std::unexpected(LoaderError::from(std::move(fine.error())));
        if (!*fine) {
          Entry& entry = push_entry(batch, artifact.download.url, file);
          entry.expected_size = artifact.download.size;
          entry.expected_sha1 = artifact.download.sha1;
        }
      } else if (auto ok = extract_maven_entry(installer_file, *archive, library.name, file); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    if (!batch.entries.empty()) {
      DownloadProgressEvent progress(handler);
      auto result = download_batch_blocking(batch, progress);
      if (!result) return std::unexpected(LoaderError::from(BaseInstallError::context_error(std::move(result.error()), "download forge libraries")));
      // A batch can finish and still hold failed entries, so both the result and its failed list
      // are tested. The processors must not start with a library missing.
      if (!result->failed.empty()) return std::unexpected(LoaderError::from(BaseInstallError::download_failed(std::move(*result))));
    }
    handler.on_event(event::LoaderLibrariesInstalled{});

    DataVariables variables;
    variables.reserve(64);
    for (const auto& [name, entry] : profile->data) {
      const std::string& text = entry.client;
      // A data value has three forms: "[group:name:version]" is a library coordinate, "'text'" is
      // a literal, and the rest names an installer entry. The length test keeps a lone quote from
      // counting as both its opening and closing mark.
      if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        // A coordinate that does not parse defines no variable, and the loop goes on with the next
        // value.
        if (auto gav = parse_gav(std::string_view(text).substr(1, text.size() - 2))) {
          variables.insert_or_assign(name, DataValue{DataValue::Kind::Library, std::move(*gav), {}, {}});
        }
        continue;
      }
      if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        variables.insert_or_assign(name, DataValue{DataValue::Kind::Literal, std::nullopt, text.substr(1, text.size() - 2), {}});
        continue;
      }
      std::string_view entry_name = text;
      if (entry_name.starts_with('/')) entry_name.remove_prefix(1);
      auto relative = check_relative_path(entry_name);
      if (!relative) return std::unexpected(LoaderError::from(std::move(relative.error())));
      // "/data/client.lzma" ends up as data/client.lzma inside the work folder, and the variable
      // holds that extracted path in the form passed to Java.
      const std::filesystem::path destination = *work / *relative;
      if (auto ok = extract_installer_entry(installer_file, *archive, entry_name, destination); !ok) return std::unexpected(std::move(ok.error()));
      auto usable = java_compatible_path(destination);
      if (!usable) return std::unexpected(LoaderError::from(std::move(usable.error())));
      variables.insert_or_assign(name, DataValue{DataValue::Kind::File, std::nullopt, {}, std::move(*usable)});
    }
    // The built-in variables are set after the profile's own, so they replace entries of the same
    // name. SIDE is fixed to the client.
    variables.insert_or_assign("SIDE", DataValue{DataValue::Kind::Literal, std::nullopt, "client", {}});
    variables.insert_or_assign("MINECRAFT_JAR", DataValue{DataValue::Kind::File, std::nullopt, {}, *game_jar});
    variables.insert_or_assign("MINECRAFT_VERSION", DataValue{DataValue::Kind::Literal, std::nullopt, resolved.game_version, {}});
    auto usable_installer = java_compatible_path(installer_file);
    if (!usable_installer) return std::unexpected(LoaderError::from(std::move(usable_installer.error())));
    variables.insert_or_assign("INSTALLER", DataValue{DataValue::Kind::File, std::nullopt, {}, std::move(*usable_installer)});
    variables.insert_or_assign("LIBRARY_DIR", DataValue{DataValue::Kind::File, std::nullopt, {}, *libraries});

    // The processors run after the libraries, data files and variables are ready, since their
    // arguments refer to them.
    ProcessorRun run{java, *libraries, resolved.check_outputs, options.processor_timeout};
    if (auto ok = run_install_processors(handler, profile->processors, library_paths, variables, run); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }

  // The id inside the document may differ from the one install_loader asks for, so it is replaced.
  // The document is written last: a run that fails in an earlier step does not write it.
  metadata.id = std::string(version_id);
  if (auto ok = write_version_metadata(metadata_file, metadata); !ok) return std::unexpected(LoaderError::from(std::move(ok.error())));
  handler.on_event(event::LoaderInstalled{});
  return {};
}

LoaderResult<Game> install_loader(LoaderInstaller& installer, LoaderHandler& handler, const LoaderRunOptions& options) {
  std::string version = installer.version.text;
  // For a Name the text is the loader version itself. For the other kinds it is a game version,
  // and the loader version is looked up in the repository lists.
  if (installer.version.kind != LoaderVersion::Kind::Name) {
    auto metadata = fetch_loader_versions(installer.kind);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    const bool stable = installer.version.kind == LoaderVersion::Kind::Stable;
    auto found = match_loader_versions(*metadata, installer.version.text, stable);
    if (!found) {
      LoaderError e = LoaderError::of(LoaderError::Kind::LatestVersionNotFound, installer.version.text);
      e.stable = stable;
      return std::unexpected(std::move(e));
    }
    version = std::move(*found);
  }
  // A version that cannot be resolved stops here, before the game install starts.
  auto resolved = resolve_loader(installer.kind, version);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // Gives ids such as neoforge-21.1.77 or forge-1.20.1-47.2.0, which also name the version
  // document to be written.
  const std::string version_id = std::string(resolved->name) + "-" + version;

  MojInstaller& moj = installer.moj;
  moj.fetch_exclude.push_back(FetchExclude::exact_id(version_id));
  moj.requested_version = MojVersion::named(version_id);

  ForwardInstallEvent<LoaderHandler> forward(handler);
  std::optional<LoaderInstallReason> reason;
  auto first = moj_install(moj, forward);
  if (!first) {
    const MojError& error = first.error();
    // The id must be the loader's own. A different missing version, such as a parent, would not be
    // cured by the installer and is returned as an error.
    if (error.kind == MojError::Kind::Base && error.base.is(BaseInstallError::Kind::VersionNotFound) && error.base.id == version_id) {
      reason = LoaderInstallReason::MissingVersion;
    } else if (error.kind == MojError::Kind::Base && error.base.is(BaseInstallError::Kind::LibraryNotFound) && error.base.gav &&
               gav_group(*error.base.gav) == "net.minecraftforge" && gav_artifact(*error.base.gav) == "forge") {
      reason = LoaderInstallReason::MissingLoaderLibrary;
    } else {
      return std::unexpected(LoaderError::from(std::move(first.error())));
    }
  } else {
    // The plain install succeeded, but files made by the processors may still be gone. With no
    // reason found, this first result is returned and the installer does not run.
    reason = check_installed_layout(*resolved, *first, moj.base.libraries_dir);
    if (!reason) return std::move(*first);
  }

  if (auto ok = run_loader_installer(handler, moj, *resolved, version_id, *reason, options); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // run_loader_installer left the plain game version here; without this line the second install
  // would return the game without the loader.
  moj.requested_version = MojVersion::named(version_id);
  // There is one repair attempt: an error from this second install goes to the caller as it is.
  auto second = moj_install(moj, forward);
  if (!second) return std::unexpected(LoaderError::from(std::move(second.error())));
  return std::move(*second);
}

}  // namespace tessellark
