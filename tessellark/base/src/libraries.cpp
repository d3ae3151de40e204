/*
 * Works out which library files a chain of versions needs and queues a download for those that
 * fail their check. Each declared library is first reduced to an entry or dropped, then duplicates
 * are removed, and the handler may edit the list before paths are built from it. The client jar
 * and the libraries with a download are checked together in one call; a file without a download
 * must already be on disk. The returned lists name the final paths, though queued files may not
 * exist yet.
 */
#include <sys/stat.h>

#include <set>

#include "tessellark/base/files.hpp"
#include "tessellark/base/rules.hpp"
#include "tessellark/base/steps.hpp"

namespace tessellark {

namespace {

// stat follows symbolic links, so a link to a regular file counts. A missing file and a failed
// stat both give false.
bool is_plain_file(const std::filesystem::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Size and hash may be absent, as for a download built from a bare library url, and are then
// passed on as absent.
void queue_download(std::filesystem::path file, const Download& download, DownloadBatch& batch) {
  Entry& entry = push_entry(batch, download.url, std::move(file));
  entry.expected_size = download.size;
  entry.expected_sha1 = download.sha1;
}


// An empty result means the library does not apply: it has no natives for this platform, its
// classifier can't be set, or its rules deny it. A missing download is no such reason; the entry
// is returned without one, and collect_libraries then looks for the file on disk.
std::optional<LibraryEntry> library_entry(const VersionLibrary& library, const FeatureSet& features) {
  Gav gav = library.name;
  std::optional<std::string> classifier;
  if (library.natives) {
    auto it = library.natives->find(std::string(kNativesKey));
    if (it == library.natives->end()) return std::nullopt;
    std::string text = it->second;
    // The placeholder is 7 characters long and only its first occurrence is replaced:
    // "natives-${arch}" becomes "natives-64". The result is also the key for the classifier
    // download below.
    if (auto at = text.find("${arch}"); at != std::string::npos) text.replace(at, 7, "64");
    auto with = gav_with_classifier(gav, std::string_view(text));
    if (!with) return std::nullopt;
    gav = std::move(*with);
    classifier = std::move(text);
  }
  if (library.rules && !evaluate_rules(*library.rules, features)) return std::nullopt;

  LibraryEntry entry{std::nullopt, std::nullopt, gav, library.natives.has_value()};
  const VersionLibraryDownload* download = nullptr;
  // A library with natives takes its download from the classifiers only; its main artifact is not
  // used as a substitute.
  if (classifier) {
    auto it = library.downloads.classifiers.find(*classifier);
    if (it != library.downloads.classifiers.end()) download = &it->second;
  } else if (library.downloads.artifact) {
    download = &*library.downloads.artifact;
  }
  if (download != nullptr) {
    entry.path = download->path;
    entry.download = download->download;
  } else if (library.url) {
    std::string url = *library.url;
    // The emptiness test must come first, because back() on an empty string is undefined.
    if (url.empty() || url.back() != '/') url += '/';
    gav_url_path(gav, url);
    entry.download = Download{std::move(url), std::nullopt, std::nullopt};
  }
  // An empty url means there is nothing to fetch. Dropping the download makes the caller require
  // the file on disk, while entry.path stays set.
  if (entry.download && entry.download->url.empty()) entry.download.reset();
  return entry;
}

}  // namespace

// The hierarchy must not be empty, since its first element names the client jar. Its order also
// sets priority: earlier versions win for the client download and for duplicate libraries.
BaseResult<LibraryFiles> collect_libraries(const BaseInstaller& installer, const std::vector<HierarchyEntry>& hierarchy,
                                           const FeatureSet& features, InstallHandler& handler, DownloadBatch& batch) {
  const HierarchyEntry& root = hierarchy.front();
  std::filesystem::path jar = root.folder / (root.id + ".jar");
  handler.on_event(event::ClientJarBegin{&jar});
  const Download* client = nullptr;
  for (const HierarchyEntry& version : hierarchy) {
    if (auto it = version.metadata.downloads.find("client"); it != version.metadata.downloads.end()) {
      client = &it->second;
      break;
    }
  }
  // The client jar is checked with the libraries, first as the largest.
  std::vector<FileCheck> checks;
  // Runs parallel to checks: downloads[i] belongs to checks[i], so both must grow together. The
  // pointers lead into hierarchy and libraries, which must stay unchanged until the queue loop is
  // done.
  std::vector<const Download*> downloads;
  if (client != nullptr) {
    // Without the strict setting the check gets no hash. A file that is queued anyway still
    // carries its hash for the download.
    checks.push_back(FileCheck{jar, client->size, installer.strict_libraries_check ? client->sha1 : std::nullopt});
    downloads.push_back(client);
  } else if (!is_plain_file(jar)) {
    return std::unexpected(BaseInstallError::client_jar_not_found());
  }
  handler.on_event(event::ClientJarDone{&jar});
  handler.on_event(event::LibrariesBegin{});

  bool has_arguments = false;
  std::set<std::string, std::less<>> seen;
  std::vector<LibraryEntry> libraries;
  for (const HierarchyEntry& version : hierarchy) {
    if (version.metadata.arguments) has_arguments = true;
    for (const VersionLibrary& library : version.metadata.libraries) {
      auto entry = library_entry(library, features);
      if (!entry) continue;
      // Replacing the version with "-" gives two versions of one library the same key, so versions
      // 9.6 and 9.2 collide and the one met first is kept. An entry for which no key can be made
      // is dropped.
      auto key = gav_with_version(entry->gav, "-");
      if (!key || !seen.insert(key->text()).second) continue;
      libraries.push_back(std::move(*entry));
    }
  }
  // The handler gets a pointer to the list itself, so its edits decide what is checked, downloaded
  // and returned below.
  handler.on_event(event::LibrariesEditable{&libraries});
  handler.on_event(event::LibrariesFinal{&libraries});

  LibraryFiles files;
  for (const LibraryEntry& entry : libraries) {
    std::filesystem::path file;
    if (entry.path) {
      auto rel = safe_relative_path(*entry.path);
      // An unacceptable path stops the whole step instead of dropping just this library.
      if (!rel) return std::unexpected(std::move(rel.error()));
      file = installer.libraries_dir / *rel;
    } else {
      file = installer.libraries_dir / gav_file_path(entry.gav);
    }
    if (entry.download) {
      const Download& download = *entry.download;
      checks.push_back(FileCheck{file, download.size,
                                 installer.strict_libraries_check ? download.sha1 : std::nullopt});
      downloads.push_back(&download);
    } else if (!is_plain_file(file)) {
      return std::unexpected(BaseInstallError::library_not_found(entry.gav));
    }
    (entry.natives ? files.natives_files : files.class_files).push_back(std::move(file));
  }
  auto valid = check_files(checks);
  if (!valid) return std::unexpected(std::move(valid.error()));
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (!(*valid)[i]) queue_download(std::move(checks[i].file), *downloads[i], batch);
  }
  handler.on_event(event::LibraryFilesEditable{&files.class_files, &files.natives_files});
  handler.on_event(event::LibraryFilesFinal{&files.class_files, &files.natives_files});
  // The jar goes last when some version in the chain has arguments, otherwise first. It is added
  // after the events, so the handler does not see it in class_files.
  if (has_arguments) {
    files.class_files.push_back(std::move(jar));
  } else {
    files.class_files.insert(files.class_files.begin(), std::move(jar));
  }
  return files;
}

}  // namespace tessellark
