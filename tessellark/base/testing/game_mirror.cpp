/*
 * Imitates the game maker's download services on a local HTTPS server, so that an installer can
 * fetch a version, its assets and a Java runtime from unchanged addresses. GameMirror starts the
 * server, then routes the hosts to it, and serve() publishes each body while recording it in
 * files_ for tests to compare with. Documents are built from the bottom up: a file's body comes
 * first, then its size and SHA-1 go into the document that names it. mirror_version() therefore
 * has to run before list_version() or write_version(), which turn the finished metadata into text.
 */
#include "tessellark/testing/game_mirror.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "common/crypto/digest.hpp"
#include "tessellark/base/services.hpp"

namespace tessellark::testing {

namespace ts = halvenrod::testsupport;

HexBytes sha1_of(std::string_view bytes) {
  HexBytes h;
  h.bytes = halvenrod::crypto::sha1(bytes);
  return h;
}

std::string sha1_hex_of(std::string_view bytes) { return encode_hex_bytes(sha1_of(bytes)); }

std::string url_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (slash == std::string_view::npos) return "/";
  return std::string(url.substr(slash));
}

// libarchive hands its output to the callback in pieces, and each piece is appended to `out`, so
// no temporary file is needed. Entries keep the order of the vector.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
        // libarchive takes the returned count as the bytes consumed, so the full length has to be
        // reported.
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& [name, content] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // Size, type and mode must be set before the header is written, because libarchive takes them
    // from the entry at that moment.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory through the callback, so `out` is a complete
  // archive only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The version is pasted unescaped between single quotes of the shell script, so it must not hold
// one. The final exec replaces the shell, which makes Java's exit code and signals those of the
// started process.
std::string stand_in_java_script(std::string_view version) {
  return fmt::format(
      "#!/bin/sh\n"
      "# A stand-in for a Java {0} runtime.\n"
      "for a in \"$@\"; do\n"
      "  if [ \"$a\" = \"-version\" ]; then\n"
      "    echo 'openjdk version \"{0}\" 2024-04-16' >&2\n"
      "    echo 'OpenJDK Runtime Environment (stand-in)' >&2\n"
      "    exit 0\n"
      "  fi\n"
      "done\n"
      "# Only as the first argument: the game's own arguments hold a \"--version\".\n"
      "if [ \"$1\" = \"--version\" ]; then\n"
      "  echo 'openjdk {0} 2024-04-16'\n"
      "  echo 'OpenJDK Runtime Environment (stand-in)'\n"
      "  exit 0\n"
      "fi\n"
      "exec java \"$@\"\n",
      version);
}

// `hang` takes precedence over `exit_code`, and a nonzero code applies whatever the arguments are.
// Missing parent folders are made and an existing file is replaced.
void write_stand_in_java(const std::filesystem::path& file, std::string_view version, int exit_code, bool hang) {
  std::filesystem::create_directories(file.parent_path());
  std::string script;
  if (hang) {
    // With exec the sleeping process keeps the shell's process id, so killing the started program
    // leaves no sleeping child behind.
    script = "#!/bin/sh\nexec sleep 600\n";
  } else if (exit_code != 0) {
    script = fmt::format("#!/bin/sh\necho 'openjdk version \"{}\"' >&2\nexit {}\n", version, exit_code);
  } else {
    script = stand_in_java_script(version);
  }
  // The temporary stream is closed at the end of this statement. The script is thus fully written
  // before it becomes executable, and Linux refuses to run a file still open for writing.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << script;
  ::chmod(file.c_str(), 0755);
}

std::expected<std::unique_ptr<GameMirror>, std::string> GameMirror::start() {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<GameMirror> mirror(new GameMirror());
  ts::ServerOptions options;
  // The extra host names are set before the server starts, so its certificate covers the addresses
  // that clients will ask for.
  for (std::string_view host : kMirrorHosts) options.extra_names.emplace_back(host);
  auto server = ts::Server::start(options);
  if (!server) return std::unexpected(server.error());
  mirror->server_ = std::move(*server);
  std::vector<std::string> routes;
  // A route needs the running server, so the hooks are made last. Port 443 is the one an https
  // address without a port uses.
  for (std::string_view host : kMirrorHosts) routes.push_back(ts::ScopedTestHooks::route(host, 443, *mirror->server_));
  mirror->hooks_ = std::make_unique<ts::ScopedTestHooks>(std::move(routes));
  return mirror;
}

// Members are destroyed in reverse order of declaration, so the hooks that route to the server go
// before the server itself.
GameMirror::~GameMirror() = default;

// The entity tag is the quoted SHA-1 of the body, so it stays the same exactly as long as the
// content does and a conditional request can be answered from it. The server is keyed by path
// alone, while files_ is keyed by the whole address.
void GameMirror::serve(std::string_view url, std::string body) {
  ts::Reply reply;
  reply.resource = true;
  reply.etag = fmt::format("\"{}\"", sha1_hex_of(body));
  reply.body = body;
  server_->on("GET", url_path(url), reply);
  files_.insert_or_assign(std::string(url), std::move(body));
}

// The document's address holds the SHA-1 of its exact text, so the same string is hashed, served
// and returned. The id goes into the address and the manifest unescaped and must need no escaping.
// Each call writes a manifest that lists its own version alone.
std::expected<std::string, std::string> GameMirror::list_version(const VersionMetadata& metadata) {
  auto text = version_metadata_to_string(metadata);
  if (!text) return std::unexpected(text.error().text());
  const std::string sha1 = sha1_hex_of(*text);
  const std::string url = fmt::format("{}/v1/packages/{}/{}.json", kMetadataHost, sha1, metadata.id);
  serve(url, *text);
  serve(fmt::format("{}{}", kMetadataHost, kVersionManifestPath),
        fmt::format(R"({{"latest":{{"release":"{0}","snapshot":"{0}"}},"versions":[{{"id":"{0}",)"
                    R"("type":"release","url":"{1}","time":"2024-08-08T12:24:45+00:00",)"
                    R"("releaseTime":"2024-08-08T12:24:45+00:00","sha1":"{2}","size":{3}}}]}})",
                    metadata.id, url, sha1, text->size()));
  return std::move(*text);
}

std::string GameMirror::add_generated(std::string_view url, std::string body) {
  serve(url, body);
  return body;
}

namespace {

// Size and hash come from the same bytes that are served, so a client's check passes. The size is
// kept in 32 bits, which limits a body to less than 4 GiB.
Download download_of(std::string url, std::string_view body) {
  return Download{std::move(url), static_cast<std::uint32_t>(body.size()), sha1_of(body)};
}

// Only quotes and backslashes are escaped, so a name must not hold control characters.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A few hundred bytes that differ per seed.
std::string generated_body(std::string_view seed, std::size_t size = 256) {
  // Each round appends the 40 hex digits of the hash of all text so far. The seed "asset 3" gives
  // 8 bytes with its newline, seven rounds make 288, and the result is cut to 256.
  std::string out(seed);
  out += '\n';
  while (out.size() < size) out += sha1_hex_of(out);
  // The seed and its newline are never cut off, even if `size` is smaller, so different seeds
  // cannot shrink to the same body.
  out.resize(std::max(size, seed.size() + 1));
  return out;
}

// A size between `low` and `high`, spread evenly on a log scale as a game's files are.
std::size_t real_size(std::string_view seed, double low, double high) {
  // The constant separates this generator from the one random_bytes() starts with the same seed,
  // so a file's size and content do not come from the same sequence.
  std::mt19937_64 rng(std::hash<std::string_view>{}(seed) ^ 0x5a17);
  // Even spread over the logarithm favours small files: between 1,000 and 1,500,000 bytes, half of
  // the sizes fall below about 38,700.
  std::uniform_real_distribution<double> d(std::log(low), std::log(high));
  return static_cast<std::size_t>(std::exp(d(rng)));
}

}  // namespace

// The generator yields 8 bytes a step and the last copy is shortened: for a size of 20 the third
// step, at 16, copies 4. std::hash promises equal values only within one run of the program, so
// the bytes should not be compared with stored ones.
std::string random_bytes(std::string_view seed, std::size_t size) {
  std::mt19937_64 rng(std::hash<std::string_view>{}(seed));
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return out;
}

// Throws when the text cannot be parsed, which gtest reports as a failure of the running test. A
// file that cannot be opened reaches the parser as empty text.
VersionMetadata GameMirror::real_version(std::string_view file_name) {
  std::ifstream in(std::filesystem::path(HALV_GAME_MIRROR_DATA_DIR) / std::string(file_name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  auto parsed = deserialize_version_metadata(s.str());
  if (!parsed) throw std::runtime_error(parsed.error().text());
  return std::move(*parsed);
}

// Works on its own copy of the metadata and keeps the addresses, while sizes and hashes are
// replaced to fit the generated bodies. The caller must use the returned document, since the one
// passed in still describes the real files.
VersionMetadata GameMirror::mirror_version(VersionMetadata metadata, const AssetSpec& assets) {
  for (VersionLibrary& library : metadata.libraries) {
    if (library.downloads.artifact) {
      auto& d = library.downloads.artifact->download;
      const std::string seed = fmt::format("library {}", library.name.text());
      std::string body = add_generated(
          d.url, assets.real_sizes ? random_bytes(seed, real_size(seed, 20e3, 3e6)) : generated_body(seed));
      d = download_of(d.url, body);
    }
    for (auto& [classifier, download] : library.downloads.classifiers) {
      auto& d = download.download;
      const std::string stem = std::string(gav_artifact(library.name));
      // The archive holds a library inside folders, a manifest and a checksum file, so a test can
      // see which entries are extracted and under what name.
      std::string body = add_generated(
          d.url, zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                            {fmt::format("linux/x64/lib{}.so", stem), fmt::format("native {} {}", stem, classifier)},
                            {fmt::format("lib{}.so.sha1", stem), "not a library"}}));
      d = download_of(d.url, body);
    }
  }
  for (auto& [name, download] : metadata.downloads) {
    std::string body = add_generated(download.url, generated_body(fmt::format("{} jar of {}", name, metadata.id), 1024));
    download = download_of(download.url, body);
  }
  for (auto& [side, logging] : metadata.logging) {
    auto& d = logging.file.download;
    std::string body = add_generated(d.url, fmt::format("<Configuration name=\"{}\"/>\n", logging.file.id));
    d = download_of(d.url, body);
  }
  if (metadata.assetIndex) {
    std::string objects;
    // An object's address depends on its hash alone, so two names with one body share an address
    // and a files_ entry but get an index entry each.
    auto add_object = [&](const std::string& name, const std::string& body) {
      const std::string hex = sha1_hex_of(body);
      serve(asset_object_url(hex), body);
      if (!objects.empty()) objects += ',';
      objects += fmt::format("{}:{{\"hash\":\"{}\",\"size\":{}}}", json_string(name), hex, body.size());
    };
    for (std::size_t i = 0; i < assets.generated; ++i) {
      const std::string seed = fmt::format("asset {}", i);
      // Small sizes run from 64 to 263 bytes and then repeat: object 199 has 263, object 200 has
      // 64 again.
      add_object(fmt::format("minecraft/generated/{}.bin", i),
                 assets.real_sizes ? random_bytes(seed, real_size(seed, 1e3, 1.5e6)) : generated_body(seed, 64 + i % 200));
    }
    for (const auto& [name, body] : assets.named) add_object(name, body);
    std::string index = "{";
    if (assets.map_to_resources) index += "\"map_to_resources\":true,";
    if (assets.virtual_) index += "\"virtual\":true,";
    index += "\"objects\":{" + objects + "}}";
    auto& d = metadata.assetIndex->download;
    // The index is served last because its text holds the hashes of all the objects, and its own
    // hash then goes into the metadata.
    serve(d.url, index);
    d = download_of(d.url, index);
  }
  return metadata;
}

// Three layers are built in order, each naming the one below by hash: the files, the manifest that
// lists them, and the index that points to the manifest.
void GameMirror::mirror_runtime(const RuntimeSpec& spec) {
  std::vector<std::string> entries;
  auto add_file = [&](const std::string& path, const std::string& body, bool executable) {
    const std::string hex = sha1_hex_of(body);
    const std::string url = fmt::format("https://piston-data.mojang.com/v1/objects/{}/{}", hex,
                                        std::filesystem::path(path).filename().string());
    serve(url, body);
    entries.push_back(fmt::format(
        "{}:{{\"downloads\":{{\"raw\":{{\"sha1\":\"{}\",\"size\":{},\"url\":\"{}\"}}}},\"executable\":{},\"type\":\"file\"}}",
        json_string(path), hex, body.size(), url, executable ? "true" : "false"));
  };
  entries.push_back("\"bin\":{\"type\":\"directory\"}");
  entries.push_back("\"lib\":{\"type\":\"directory\"}");
  entries.push_back("\"legal\":{\"type\":\"directory\"}");
  add_file("bin/java", stand_in_java_script(spec.version_name), true);
  for (std::size_t i = 0; i < spec.extra_files; ++i) {
    const std::string seed = fmt::format("runtime {} part {}", spec.component, i);
    add_file(fmt::format("lib/part{}.bin", i),
             spec.real_sizes ? random_bytes(seed, real_size(seed, 1e3, 1.2e6)) : generated_body(seed, 2048), false);
  }
  if (spec.real_sizes) add_file("lib/modules", random_bytes("runtime modules", std::size_t{128} << 20), false);
  add_file("legal/LICENSE", "GPLv2 with the Classpath Exception\n", false);
  entries.push_back("\"legal/NOTICE\":{\"target\":\"LICENSE\",\"type\":\"link\"}");
  // Raw entries go in unescaped, so each must be a complete JSON member. This lets a test plant
  // names that add_file() would turn into a file address as well.
  for (const std::string& raw : spec.raw_entries) entries.push_back(raw);
  std::string manifest = "{\"files\":{";
  for (std::size_t i = 0; i < entries.size(); ++i) manifest += (i ? "," : "") + entries[i];
  manifest += "}}";
  const std::string manifest_hex = sha1_hex_of(manifest);
  const std::string manifest_url = fmt::format("https://piston-meta.mojang.com/v1/packages/{}/manifest.json", manifest_hex);
  serve(manifest_url, manifest);
  const std::string index = fmt::format(
      "{{{}:{{{}:[{{\"availability\":{{\"group\":1,\"progress\":100}},\"manifest\":{{\"sha1\":\"{}\",\"size\":{},"
      "\"url\":\"{}\"}},\"version\":{{\"name\":{},\"released\":\"2024-04-16T10:00:00+00:00\"}}}}]}},"
      "\"gamecore\":{{}}}}",
      json_string(spec.platform), json_string(spec.component), manifest_hex, manifest.size(), manifest_url,
      json_string(spec.version_name));
  // The index has a fixed address without a hash in it, so a client can learn of a change only by
  // asking again.
  serve(java_runtime_index_url(), index);
}

// The host is dropped, so requests for the same path on two hosts are counted together.
std::size_t GameMirror::requests_for(std::string_view url) const { return server_->requests_for(url_path(url)).size(); }
std::size_t GameMirror::request_count() const { return server_->requests().size(); }

// Writes <versions_dir>/<id>/<id>.json, replacing an existing document, and throws if the metadata
// cannot be turned into text.
void write_version(const std::filesystem::path& versions_dir, const VersionMetadata& metadata) {
  auto text = version_metadata_to_string(metadata);
  if (!text) throw std::runtime_error(text.error().text());
  const std::filesystem::path folder = versions_dir / metadata.id;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (metadata.id + ".json"), std::ios::binary | std::ios::trunc) << *text;
}

}  // namespace tessellark::testing
