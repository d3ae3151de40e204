#pragma once
// The libraries of a version document: a coordinate, its artifact and classifier
// downloads, natives, rules and repository address.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tessellark/records/download.hpp"
#include "tessellark/records/gav.hpp"
#include "tessellark/records/rules.hpp"

namespace tessellark {

// One library file: its relative path (kept as read) and the Download keys beside it.
struct VersionLibraryDownload {
  std::optional<std::string> path;
  Download download;
  friend bool operator==(const VersionLibraryDownload&, const VersionLibraryDownload&) = default;
};

struct VersionLibraryDownloads {
  std::optional<VersionLibraryDownload> artifact;
  std::unordered_map<std::string, VersionLibraryDownload> classifiers;
  bool empty() const { return !artifact && classifiers.empty(); }
  friend bool operator==(const VersionLibraryDownloads&, const VersionLibraryDownloads&) = default;
};

struct VersionLibrary {
  Gav name;
  VersionLibraryDownloads downloads;
  // Operating-system name to classifier (may hold "${arch}").
  std::optional<std::unordered_map<std::string, std::string>> natives;
  std::optional<RuleList> rules;
  // Base address of the repository the file comes from.
  std::optional<std::string> url;
  friend bool operator==(const VersionLibrary&, const VersionLibrary&) = default;
};

// The value of "libraries": an array of libraries in document order.
halvenrod::json::Result<std::vector<VersionLibrary>> read_library_list(halvenrod::json::Reader& r);
halvenrod::json::Result<VersionLibrary> deserialize_version_library(halvenrod::json::Reader& r);
halvenrod::json::Result<VersionLibraryDownloads> deserialize_library_downloads(halvenrod::json::Reader& r);
halvenrod::json::Result<std::unordered_map<std::string, VersionLibraryDownload>> deserialize_classifier_map(
    halvenrod::json::Reader& r);
// Object form only; the download's keys are read once the object has closed.
halvenrod::json::Result<VersionLibraryDownload> deserialize_library_download(halvenrod::json::Reader& r);

// Writes one library download object ("path" first, then the Download's keys).
halvenrod::json::Result<void> write_library_download(halvenrod::json::Writer& w, const VersionLibraryDownload& d);
// The value of "libraries". Fails only for a path that is not UTF-8.
halvenrod::json::Result<void> write_library_list(halvenrod::json::Writer& w,
                                                 const std::vector<VersionLibrary>& libraries);
// Writes the member "libraries" with its array. Fails only for a path that is not UTF-8
// ("path contains invalid UTF-8 characters").
halvenrod::json::Result<void> serialize_libraries_entry(halvenrod::json::Writer& w,
                                                        const std::vector<VersionLibrary>& libraries);

}  // namespace tessellark
