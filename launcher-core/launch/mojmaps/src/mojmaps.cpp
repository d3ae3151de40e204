/*
 * Does the work of one installer processor: fetches the client mappings of a fixed game version
 * and puts them at the processor's output path. The task arguments, the output path and the
 * version document are all checked before any network use. The body is then downloaded into memory
 * with retries, and the target folder is created only once size and SHA-1 have matched. The
 * folders are resolved again when they exist, and the file is written under a pending name and
 * renamed. Only a failed download carries a cause beneath its step error.
 */
#include "core/mojmaps/mojmaps.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/crypto/digest.hpp"
#include "common/crypto/hex.hpp"
#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "platform/dir.hpp"
#include "tessellark/base/files.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;

// The task's "--version", the metadata folder and the document's id must all equal this; a
// mappings task for another version is an error.
constexpr std::string_view kGameVersion = "1.21.1";

platform::Error invalid_data(std::string text) {
  return platform::make_error(platform::ErrorKind::InvalidArgument, std::move(text));
}

std::unexpected<MojmapsStepError> step_failure(platform::Error error, std::optional<MojmapsFailure> cause = {}) {
  return std::unexpected(MojmapsStepError{std::move(error), std::move(cause)});
}

platform::Error fs_error(const std::error_code& ec, std::string_view what) {
  platform::Error error = platform::error_from_errno(ec.value());
  // The description is used only when the error code yields no message of its own.
  if (error.message.empty()) error.message = std::string(what);
  return error;
}

// The value after the first occurrence of `flag`.
std::optional<std::string_view> value_after(const std::vector<std::string>& arguments, std::string_view flag) {
  auto it = std::find(arguments.begin(), arguments.end(), flag);
  // A flag standing last has no value and counts as absent. Otherwise the next argument is taken
  // as it is, even if it looks like a flag.
  if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
  return std::string_view(*std::next(it));
}

// Whether every component of `root` starts `path`.
bool is_within(const fs::path& path, const fs::path& root) {
  // Compares whole components, so "/a/libs2" is not within "/a/libs". Equal paths count as within,
  // and links are not followed, so callers resolve both sides first.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool has_dot_dot(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

std::string failure_text(const MojmapsFailure& failure) {
  if (const auto* own = std::get_if<MojmapsError>(&failure)) return own->message();
  return std::get<http::Error>(failure).message;
}

// Decides what is worth another try: 502, 503, 504 and the three transport kinds below. A 500 or a
// failed integrity check is final.
bool is_transient(const MojmapsFailure& failure) {
  if (const auto* own = std::get_if<MojmapsError>(&failure)) {
    return own->kind == MojmapsError::Kind::Http && (own->status == 502 || own->status == 503 || own->status == 504);
  }
  const auto kind = std::get<http::Error>(failure).kind;
  return kind == http::ErrorKind::Connect || kind == http::ErrorKind::Timeout || kind == http::ErrorKind::BodyRead;
}

bool sends_to_fallback(const MojmapsFailure& failure) {
  const auto* own = std::get_if<MojmapsError>(&failure);
  return own != nullptr && own->kind == MojmapsError::Kind::Http && (own->status == 403 || own->status == 404);
}

bool is_hex40(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

struct MappingsSource {
  url::Url url;
  std::string sha1;
  std::uint64_t size = 0;
};

std::expected<MappingsSource, platform::Error> read_mappings_source(const fs::path& runtime) {
  auto folder = platform::Dir::open(runtime / "versions" / std::string(kGameVersion));
  if (!folder) return std::unexpected(folder.error());
  auto text = folder->read_file(fmt::format("{}.json", kGameVersion));
  if (!text) return std::unexpected(text.error());
  auto document = json::parse(*text);
  if (!document) return std::unexpected(invalid_data(document.error().text()));

  const json::Value* id = document->find("id");
  // Refuses a document that sits in the right folder but describes another version.
  if (id == nullptr || id->kind() != json::Value::Kind::String || id->str() != kGameVersion) {
    return std::unexpected(invalid_data("Unexpected Minecraft metadata"));
  }
  const json::Value* downloads = document->find("downloads");
  const json::Value* mappings = downloads != nullptr ? downloads->find("client_mappings") : nullptr;
  const json::Value* sha1 = mappings != nullptr ? mappings->find("sha1") : nullptr;
  // A gap at any level of the chain above ends up as a null here, so a missing "downloads" or
  // "client_mappings" gives this same error.
  if (sha1 == nullptr || sha1->kind() != json::Value::Kind::String) {
    return std::unexpected(invalid_data("Missing mappings SHA-1"));
  }
  // Decoded only to check the form: 20 bytes means 40 hex digits. The text itself is what gets
  // passed on.
  auto decoded = crypto::hex_decode(sha1->str());
  if (!decoded) return std::unexpected(invalid_data("Invalid mappings SHA-1"));
  if (decoded->size() != 20) return std::unexpected(invalid_data("Invalid mappings SHA-1 length"));
  const json::Value* size = mappings->find("size");
  // The upper limit is 64 MiB. It also bounds memory use, because the body is held whole until it
  // has been verified.
  if (size == nullptr || size->kind() != json::Value::Kind::Unsigned || size->u() == 0 || size->u() > kMaxMojmapsSize) {
    return std::unexpected(invalid_data("Invalid mappings size"));
  }
  const json::Value* address = mappings->find("url");
  if (address == nullptr || address->kind() != json::Value::Kind::String) {
    return std::unexpected(invalid_data("Missing mappings URL"));
  }
  auto parsed = url::parse(address->str());
  if (!parsed) return std::unexpected(invalid_data("Invalid mappings URL"));
  // Even an explicit port or a user name in the address is refused, so the first request can go
  // only to the data host over HTTPS.
  if (parsed->scheme() != "https" || parsed->hostname() != kMojmapsDataHost || parsed->port().has_value() ||
      parsed->has_credentials()) {
    return std::unexpected(invalid_data("Unexpected mappings source"));
  }
  return MappingsSource{std::move(*parsed), std::string(sha1->str()), size->u()};
}

void print_marker(const MojmapsOptions& options, std::uint64_t size, std::string_view sha1) {
  const std::string line = fmt::format("HALVENROD_VERIFIED_MOJMAPS bytes={} sha1={}\n", size, sha1);
  if (options.print_line) {
    options.print_line(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Pushes the line out at once, as standard output may be buffered when it is not a terminal.
  std::fflush(stdout);
}

}  // namespace

std::string MojmapsError::message() const {
  if (kind == Kind::Http) return fmt::format("Minecraft mappings HTTP {}", status);
  return "Minecraft mappings failed integrity verification";
}

std::expected<fs::path, platform::Error> mojmaps_output_path(const fs::path& runtime_folder, std::string_view output) {
  if (output.empty()) return std::unexpected(invalid_data("empty mappings output path"));
  std::error_code ec;
  // A relative output is taken from the process's current directory, not from the runtime folder.
  const fs::path absolute = fs::absolute(fs::path(output), ec);
  if (ec) return std::unexpected(fs_error(ec, "absolute mappings output path"));
  auto libraries = tessellark::java_compatible_path(runtime_folder / "libraries");
  if (!libraries) return std::unexpected(invalid_data("Mappings library directory not available"));
  const fs::path root = *libraries / "net" / "minecraft" / "client";
  // Both sides in their resolved form: the libraries folder may sit behind a link the
  // player chose, and ".." must not walk out of the root through one.
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  // The root itself passes is_within, so it is excluded separately: the output has to name
  // something below it. With "client/../x" the resolved path loses the "client" component and
  // fails.
  if (ec || has_dot_dot(resolved) || !is_within(resolved, root) || resolved == root) {
    return std::unexpected(invalid_data("Mappings output outside runtime"));
  }
  return resolved;
}

std::optional<url::Url> is_mojmaps_source(const url::Url& primary, std::string_view sha1) {
  // The digest goes unescaped into the path below, so it must be plain hex first. An empty result
  // means there is no fallback; the primary download still goes ahead.
  if (!is_hex40(sha1)) return std::nullopt;
  if (primary.scheme() != "https" || primary.hostname() != kMojmapsDataHost || primary.port().has_value() ||
      primary.has_credentials() || primary.query().has_value() || primary.fragment().has_value()) {
    return std::nullopt;
  }
  const std::string path = fmt::format("/v1/objects/{}/client.txt", sha1);
  if (primary.pathname() != path) return std::nullopt;
  auto fallback = url::parse(fmt::format("https://{}{}", kMojmapsLauncherHost, path));
  if (!fallback) return std::nullopt;
  return std::move(*fallback);
}

std::expected<std::string, MojmapsFailure> fetch_mojmaps(const http::Client& client, const url::Url& url,
                                                         std::uint64_t size, std::string_view sha1,
                                                         std::chrono::milliseconds timeout) {
  // The callbacks can only stop the transfer, so they leave their reason in these locals. Those
  // are read before the response, which keeps a refused status or an oversized body from being
  // reported as a transport error.
  std::optional<int> refused_status;
  bool too_long = false;
  std::string body;
  crypto::Hasher hasher(crypto::DigestAlgorithm::Sha1);
  http::Request request;
  request.url = url.href();
  request.timeout = timeout;
  request.on_head = [&](const http::ResponseHead& head) {
    if (head.status == 200) return true;
    refused_status = head.status;
    return false;
  };
  request.on_body = [&](std::string_view chunk) {
    // Refused before the extra bytes are kept: never more than `size` in memory.
    if (chunk.size() > size - body.size()) {
      too_long = true;
      return false;
    }
    body.append(chunk);
    hasher.update(chunk);
    return true;
  };
  auto response = client.perform(request);
  if (refused_status) {
    return std::unexpected(MojmapsError{MojmapsError::Kind::Http, url.hostname(), static_cast<std::uint16_t>(*refused_status)});
  }
  if (too_long) return std::unexpected(MojmapsError{MojmapsError::Kind::Integrity, {}, 0});
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return std::unexpected(MojmapsError{MojmapsError::Kind::Http, url.hostname(), static_cast<std::uint16_t>(response->status)});
  }
  // Too long a body was caught above, so the size test here catches one that ended early.
  if (body.size() != size || hasher.finish().hex() != sha1) {
    return std::unexpected(MojmapsError{MojmapsError::Kind::Integrity, {}, 0});
  }
  return body;
}

std::expected<std::string, MojmapsFailure> mojmaps_download(const http::Client& client, const url::Url& primary,
                                                            const std::optional<url::Url>& fallback,
                                                            std::uint64_t size, std::string_view sha1,
                                                            const MojmapsOptions& options) {
  // Attempts are numbered 0 to 2. The last one uses the fallback if there is one, and its result
  // is returned whatever it is.
  for (int attempt = 0;; ++attempt) {
    const url::Url& target = attempt == 2 && fallback ? *fallback : primary;
    auto fetched = fetch_mojmaps(client, target, size, sha1, options.request_timeout);
    if (fetched || attempt == 2) return fetched;
    // One try at the fallback, without a pause or a retry. This can happen after attempt 0 or 1,
    // so a 503, then a 404, then the fallback still makes three requests at most.
    if (fallback && sends_to_fallback(fetched.error())) {
      return fetch_mojmaps(client, *fallback, size, sha1, options.request_timeout);
    }
    if (!is_transient(fetched.error())) return fetched;
    // Gives 350 ms after attempt 0 and 700 ms after attempt 1.
    const auto pause = std::chrono::milliseconds(attempt * 350 + 350);
    if (options.pause) options.pause(pause);
    else std::this_thread::sleep_for(pause);
  }
}

std::expected<bool, MojmapsStepError> download_mojmaps(const std::vector<std::string>& arguments,
                                                       const fs::path& runtime_folder, const MojmapsOptions& options) {
  // A missing "--task" compares unequal too, so unrelated processors are handed back to the
  // installer.
  if (value_after(arguments, "--task") != kMojmapsTask) return false;
  // From here on a mismatch must be an error: returning false would let the installer start the
  // processor itself.
  if (value_after(arguments, "--version") != kGameVersion || value_after(arguments, "--side") != "client") {
    return step_failure(invalid_data("Unexpected mappings task"));
  }
  const auto output_arg = value_after(arguments, "--output");
  if (!output_arg) return step_failure(invalid_data("Missing mappings output"));
  auto output = mojmaps_output_path(runtime_folder, *output_arg);
  if (!output) return step_failure(std::move(output.error()));

  if (runtime_folder.empty()) return step_failure(invalid_data("empty runtime folder"));
  std::error_code ec;
  const fs::path runtime = fs::absolute(runtime_folder, ec);
  if (ec) return step_failure(fs_error(ec, "absolute runtime folder"));
  auto source = read_mappings_source(runtime);
  if (!source) return step_failure(std::move(source.error()));

  auto client = build_http_client();
  if (!client) return step_failure(platform::make_error(platform::ErrorKind::Other, client.error().message));
  auto bytes = mojmaps_download(*client, source->url, is_mojmaps_source(source->url, source->sha1), source->size,
                                source->sha1, options);
  if (!bytes) {
    // The text is copied out before the failure is moved into the step error as its cause.
    std::string text = failure_text(bytes.error());
    return step_failure(platform::make_error(platform::ErrorKind::Other, std::move(text)), std::move(bytes.error()));
  }

  const fs::path parent = output->parent_path();
  if (auto made = platform::create_dir_all(parent); !made) return step_failure(std::move(made.error()));
  // The parent had to be created first, since canonical fails on a path that does not exist. Both
  // sides have their links followed, so a link in the runtime's own path does not make them
  // differ, while a parent that leads elsewhere is caught.
  const fs::path resolved_parent = fs::canonical(parent, ec);
  if (ec) return step_failure(fs_error(ec, "resolve mappings folder"));
  const fs::path resolved_runtime = fs::canonical(runtime, ec);
  if (ec) return step_failure(fs_error(ec, "resolve runtime folder"));
  if (!is_within(resolved_parent, resolved_runtime)) {
    return step_failure(invalid_data("Mappings path resolves outside runtime"));
  }

  auto folder = platform::Dir::open(resolved_parent);
  if (!folder) return step_failure(std::move(folder.error()));
  const std::string final_name = output->filename().string();
  // Only the last extension is replaced: "client.txt" is written as "client.verified-pending".
  // Both names are in the same folder, so the rename does not cross file systems.
  const std::string pending_name = fs::path(final_name).replace_extension("verified-pending").string();
  {
    // Truncating clears what an interrupted run left behind, as the early returns below do not
    // delete the pending file.
    auto file = folder->open_file(pending_name, platform::OpenOptions::create_truncate());
    if (!file) return step_failure(std::move(file.error()));
    if (auto written = file->write_all(*bytes); !written) return step_failure(std::move(written.error()));
    // Synced before the rename, so the final name is given only to contents already flushed. The
    // file object's scope also ends before the rename.
    if (auto synced = file->sync(); !synced) return step_failure(std::move(synced.error()));
  }
  if (auto moved = folder->rename(pending_name, final_name); !moved) return step_failure(std::move(moved.error()));
  // Printed last, so the line appears only once the file stands under its final name.
  print_marker(options, source->size, source->sha1);
  return true;
}

}  // namespace halvenrod::core
