#include "tessellark/records/library.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr json::Field kLibraryFields[] = {
    {"name", json::Presence::Required},    {"downloads", json::Presence::Defaulted},
    {"natives", json::Presence::Optional}, {"rules", json::Presence::Optional},
    {"url", json::Presence::Optional},
};
constexpr json::RecordSpec kLibrary{"VersionLibrary", kLibraryFields};

constexpr json::Field kDownloadsFields[] = {
    {"artifact", json::Presence::Optional},
    {"classifiers", json::Presence::Defaulted},
};
constexpr json::RecordSpec kDownloads{"VersionLibraryDownloads", kDownloadsFields};

constexpr json::Field kLibraryDownloadFields[] = {
    {"path", json::Presence::Optional},
};
constexpr json::RecordSpec kLibraryDownload{"VersionLibraryDownload", kLibraryDownloadFields, json::UnknownKeys::Skip,
                                            false};

json::Result<std::unordered_map<std::string, std::string>> read_natives(json::Reader& r) {
  std::unordered_map<std::string, std::string> natives;
  auto ok = json::read_map(r, [&](std::string os, json::Reader& v) -> json::Result<void> {
    auto classifier = v.read_string();
    if (!classifier) return std::unexpected(std::move(classifier.error()));
    natives.insert_or_assign(std::move(os), std::move(*classifier));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return natives;
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xe0) == 0xc0) {
      n = 1;
      cp = b & 0x1f;
    } else if ((b & 0xf0) == 0xe0) {
      n = 2;
      cp = b & 0x0f;
    } else if ((b & 0xf8) == 0xf0) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

json::Result<VersionLibraryDownload> deserialize_library_download(json::Reader& r) {
  VersionLibraryDownload d;
  FlattenedMembers kept;
  auto ok = detail::read_flattened_record(
      r, kLibraryDownload,
      [&](std::size_t, json::Reader& v) -> json::Result<void> {
        return json::read_optional(v, d.path, [](json::Reader& x) -> json::Result<std::string> {
          auto text = x.read_string_view("path string");
          if (!text) return std::unexpected(std::move(text.error()));
          return std::string(*text);
        });
      },
      kept);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto dl = detail::assign(d.download, detail::read_kept_download(r, kept)); !dl) {
    return std::unexpected(std::move(dl.error()));
  }
  return d;
}

json::Result<std::unordered_map<std::string, VersionLibraryDownload>> deserialize_classifier_map(json::Reader& r) {
  std::unordered_map<std::string, VersionLibraryDownload> classifiers;
  auto ok = json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto d = deserialize_library_download(v);
    if (!d) return std::unexpected(std::move(d.error()));
    classifiers.insert_or_assign(std::move(name), std::move(*d));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return classifiers;
}

json::Result<VersionLibraryDownloads> deserialize_library_downloads(json::Reader& r) {
  VersionLibraryDownloads downloads;
  auto ok = json::read_record(r, kDownloads, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    if (field == 0) return json::read_optional(v, downloads.artifact, deserialize_library_download);
    return detail::assign(downloads.classifiers, deserialize_classifier_map(v));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return downloads;
}

json::Result<VersionLibrary> deserialize_version_library(json::Reader& r) {
  std::optional<Gav> name;
  VersionLibraryDownloads downloads;
  std::optional<std::unordered_map<std::string, std::string>> natives;
  std::optional<RuleList> rules;
  std::optional<std::string> url;
  auto ok = json::read_record(r, kLibrary, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    switch (field) {
      case 0:
        return detail::assign(name, read_gav_value(v));
      case 1:
        return detail::assign(downloads, deserialize_library_downloads(v));
      case 2:
        return json::read_optional(v, natives, read_natives);
      case 3:
        return detail::assign(rules, deserialize_rule_list(v));
      default:
        return detail::read_optional_text(v, url);
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return VersionLibrary{std::move(*name), std::move(downloads), std::move(natives), std::move(rules), std::move(url)};
}

json::Result<std::vector<VersionLibrary>> read_library_list(json::Reader& r) {
  std::vector<VersionLibrary> libraries;
  auto ok = json::read_seq(r, [&](std::size_t, json::Reader& v) -> json::Result<void> {
    auto library = deserialize_version_library(v);
    if (!library) return std::unexpected(std::move(library.error()));
    libraries.push_back(std::move(*library));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return libraries;
}

json::Result<void> write_library_download(json::Writer& w, const VersionLibraryDownload& d) {
  w.begin_object().key("path");
  if (d.path) {
    // A path built from a file-system name need not be text.
    if (!is_utf8(*d.path)) return std::unexpected(json::Error{"", "path contains invalid UTF-8 characters"});
    w.string(*d.path);
  } else {
    w.null();
  }
  write_download(w, d.download);
  w.end_object();
  return {};
}

json::Result<void> serialize_libraries_entry(json::Writer& w, const std::vector<VersionLibrary>& libraries) {
  w.key("libraries").begin_array();
  for (const VersionLibrary& library : libraries) {
    w.begin_object();
    w.key("name");
    write_gav(w, library.name);
    const auto& downloads = library.downloads;
    if (downloads.artifact || !downloads.classifiers.empty()) {
      w.key("downloads").begin_object();
      if (downloads.artifact) {
        w.key("artifact");
        if (auto ok = write_library_download(w, *downloads.artifact); !ok) return ok;
      }
      if (!downloads.classifiers.empty()) {
        w.key("classifiers").begin_object();
        for (const auto& [name, d] : downloads.classifiers) {
          w.key(name);
          if (auto ok = write_library_download(w, d); !ok) return ok;
        }
        w.end_object();
      }
      w.end_object();
    }
    if (library.natives) {
      w.key("natives").begin_object();
      for (const auto& [os, classifier] : *library.natives) w.key(os).string(classifier);
      w.end_object();
    }
    if (library.rules) {
      w.key("rules");
      write_rule(w, *library.rules);
    }
    if (library.url) w.key("url").string(*library.url);
    w.end_object();
  }
  w.end_array();
  return {};
}

}  // namespace tessellark
