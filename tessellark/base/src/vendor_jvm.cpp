/*
 * Installs a Java runtime from the vendor's index in two stages. install_vendor_jvm downloads the
 * index and the component's manifest at once, since the file list depends on them, creates the
 * folders, and only queues the files that fail their check. After the caller has run that batch,
 * create_jvm_links makes the hard links and sets the executable bits, both of which need the files
 * on disk. The Jvm record carries links and executables from one stage to the other.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/json/source.hpp"
#include "folders.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/java.hpp"
#include "tessellark/base/rules.hpp"
#include "tessellark/base/services.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

// The names are keys looked up in the runtime index. A major version not listed, such as 11, has
// no component and gives an empty result.
std::optional<std::string> component_for_major(std::uint32_t major) {
  switch (major) {
    case 8: return "jre-legacy";
    case 16: return "java-runtime-alpha";
    case 17: return "java-runtime-gamma";
    case 21: return "java-runtime-delta";
    case 25: return "java-runtime-epsilon";
    default: return std::nullopt;
  }
}

namespace {

// Downloads at once instead of queueing, for a file whose content the next step has to read.
BaseResult<void> fetch_now(const Entry& entry, InstallHandler& handler) {
  DownloadProgressEvent progress(handler);
  auto result = download_entry_blocking(entry, progress);
  if (!result) return std::unexpected(BaseInstallError::download_failed(entry_error_to_batch(std::move(result.error()))));
  return {};
}

// A link's target must name something inside the runtime: relative, and never climbing
// above the runtime folder from the link's own folder.
bool target_stays_inside(const std::filesystem::path& link_rel, std::string_view target) {
  // A NUL byte is refused because system calls would cut the path off there.
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  // Works on the text alone, without touching the disk. For the link "bin/java", "../lib/x"
  // becomes "lib/x" and passes, while "../../x" becomes "../x" and is refused. In a normalised
  // relative path ".." can stand only at the front, so testing the first component is enough.
  std::filesystem::path joined = (link_rel.parent_path() / std::string(target)).lexically_normal();
  if (joined.empty() || joined == ".") return false;
  return *joined.begin() != "..";
}

}  // namespace

// A platform or component missing from the index is not an error: the handler gets an event and
// the result is an empty optional. On success the runtime may still be incomplete until the batch
// has been downloaded.
BaseResult<std::optional<Jvm>> install_vendor_jvm(const BaseInstaller& installer, InstallHandler& handler,
                                                  std::string_view component, DownloadBatch& batch) {
  Entry index_entry = cached_entry_for_url(java_runtime_index_url());
  // Asks for the open file back, so the index is parsed from the handle that was downloaded to and
  // not opened again by name.
  index_entry.keep_open = true;
  DownloadProgressEvent progress(handler);
  auto fetched = download_entry_blocking(index_entry, progress);
  if (!fetched) return std::unexpected(BaseInstallError::download_failed(entry_error_to_batch(std::move(fetched.error()))));
  if (!fetched->inner.handle)
    return std::unexpected(BaseInstallError::context_error(
        platform::make_error(platform::ErrorKind::Other, "the download engine handed back no open file"),
        index_entry.core.file.string()));
  platform::File index_file = std::move(*fetched->inner.handle);
  auto source = halvenrod::json::fd_source(index_file.native_handle());
  auto index = read_jvm_meta_manifest(*source);
  // Closed only after parsing, because the source reads through this descriptor.
  index_file.close();
  if (!index) return std::unexpected(BaseInstallError::context_error(std::move(index.error()), index_entry.core.file.string()));

  auto platform_it = index->find(std::string(kRuntimePlatform));
  if (platform_it == index->end()) {
    handler.on_event(event::JvmPlatformMissing{});
    return std::optional<Jvm>();
  }
  auto component_it = platform_it->second.find(std::string(component));
  if (component_it == platform_it->second.end() || component_it->second.empty()) {
    handler.on_event(event::JvmComponentMissing{});
    return std::optional<Jvm>();
  }
  // The first build in the list is the one used. The reference leads into index, which has to
  // outlive it.
  const JvmMetaManifestVariant& build = component_it->second.front();
  // Comes before the component name is put into a path below, so a name unfit as a file name stops
  // here.
  auto name = safe_file_name(component);
  if (!name) return std::unexpected(std::move(name.error()));

  const std::filesystem::path manifest_file = installer.jvm_dir / (std::string(component) + ".json");
  const std::filesystem::path runtime = installer.jvm_dir / *name;
  // A checked manifest is parsed from the bytes its check read, not read a second time.
  auto checked = read_checked_file(manifest_file, build.manifest.size, build.manifest.sha1);
  if (!checked) return std::unexpected(std::move(checked.error()));
  std::optional<halvenrod::json::Result<JvmManifest>> parsed;
  // An empty result means the stored manifest did not pass its check, so it is downloaded again.
  if (*checked) {
    parsed = read_jvm_manifest(**checked);
  } else {
    Entry entry = new_entry(build.manifest.url, manifest_file);
    entry.expected_size = build.manifest.size;
    entry.expected_sha1 = build.manifest.sha1;
    if (auto ok = fetch_now(entry, handler); !ok) return std::unexpected(std::move(ok.error()));
    platform::File in(::open(manifest_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.is_open())
      return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(errno), manifest_file.string()));
    auto manifest_source = halvenrod::json::fd_source(in.native_handle());
    parsed = read_jvm_manifest(*manifest_source);
  }
  auto manifest = std::move(*parsed);
  if (!manifest) return std::unexpected(BaseInstallError::context_error(std::move(manifest.error()), manifest_file.string()));

  Jvm jvm;
  jvm.file = runtime / "bin" / "java";
  jvm.version = build.version.name;
  jvm.compatible = 0;
  // Set even when the manifest lists no links, because create_jvm_links does nothing for a Jvm
  // without this list.
  jvm.links.emplace();
  std::vector<FileCheck> checks;
  std::vector<const Download*> downloads;
  for (const auto& [key, entry] : manifest->files) {
    // Keys are paths taken from the manifest. One unacceptable key fails the whole install, though
    // folders from earlier entries may already exist.
    auto rel = safe_relative_path(key);
    if (!rel) return std::unexpected(std::move(rel.error()));
    std::filesystem::path path = runtime / *rel;
    switch (entry.type) {
      case JvmManifestFile::Type::Directory:
        if (auto ok = detail::make_dirs(path); !ok) return std::unexpected(create_dir_error(ok.error(), path));
        break;
      case JvmManifestFile::Type::Link:
        if (!target_stays_inside(*rel, entry.target))
          return std::unexpected(BaseInstallError::context_error(
              platform::make_error(platform::ErrorKind::InvalidArgument, std::string(kUnsafePathMessage)),
              fmt::format("{} -> {}", key, entry.target)));
        // The target is stored as written, relative to the link's own folder; create_jvm_links
        // joins the two.
        jvm.links->push_back(JvmLink{std::move(path), std::filesystem::path(entry.target)});
        break;
      case JvmManifestFile::Type::File: {
        // Only the raw form is downloaded; the lzma one is not used here.
        const Download& raw = entry.downloads->raw;
        // Without its executable bits the runtime cannot start.
        if (entry.executable) jvm.executables.push_back(path);
        // Moves path, so the copy for executables has to be made before this line. Without the
        // strict setting the check gets no hash.
        checks.push_back(FileCheck{std::move(path), raw.size, installer.strict_jvm_check ? raw.sha1 : std::nullopt});
        downloads.push_back(&raw);
        break;
      }
    }
  }
  auto kept = check_files(checks);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // The results, checks and downloads share one index. The download pointers lead into manifest,
  // which lives until the function returns.
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if ((*kept)[i]) continue;
    Entry& queued = push_entry(batch, downloads[i]->url, std::move(checks[i].file));
    queued.expected_size = downloads[i]->size;
    queued.expected_sha1 = downloads[i]->sha1;
  }
  return std::optional<Jvm>(std::move(jvm));
}

// Must run after the batch is done, since a hard link needs an existing source. Without a link
// list it returns before the executable bits are set too.
BaseResult<void> create_jvm_links(const Jvm& jvm) {
  if (!jvm.links) return {};
  for (const JvmLink& link : *jvm.links) {
    const std::filesystem::path source = link.path.parent_path() / link.target;
    // An existing file at the link's path is accepted and left alone, so the step can be repeated
    // on an installed runtime.
    if (auto ok = platform::hard_link(source, link.path); !ok && !ok.error().is(platform::ErrorKind::AlreadyExists))
      return std::unexpected(BaseInstallError::context_error(
          ok.error(), fmt::format("hard link: {}, to: {}", link.target.string(), link.path.string())));
  }
  for (const std::filesystem::path& file : jvm.executables) {
    if (auto ok = platform::set_mode(file, 0755); !ok)
      return std::unexpected(BaseInstallError::context_error(ok.error(), file.string()));
  }
  return {};
}

}  // namespace tessellark
