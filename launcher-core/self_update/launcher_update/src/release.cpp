/*
 * Decides whether a launcher release is acceptable, from the envelope text to the final comparison
 * with the last accepted one. The text is opened into a Release, its version is parsed, and its
 * fields are held against the built-in trust record, the clock and the running version. When an
 * earlier envelope is supplied, it is opened the same way and acts as a floor that the new release
 * may not fall below. The checks stop at the first failure, and the release is returned only after
 * the last one.
 */
#include "core/launcher_update/release.hpp"

#include <charconv>
#include <chrono>

#include "common/json/fields.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/record_fields.hpp"
#include "core/envelope/envelope.hpp"

namespace halvenrod::core {
namespace {

// Binds JSON keys to members; only the shape is settled here. Limits on values such as schema,
// size or sha256 are applied later in verify_launcher_release.
constexpr auto kReleaseTable = json::table<Release>(
    "Release", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&Release::schema>("schema"), json::field<&Release::product>("product"),
    json::field<&Release::platform>("platform"), json::field<&Release::channel>("channel"),
    json::field<&Release::version>("version"), json::field<&Release::sequence>("sequence"),
    json::field<&Release::expires_at>("expiresAt"), json::field<&Release::url, UrlCodec>("url"),
    json::field<&Release::size>("size"), json::field<&Release::sha256>("sha256"),
    json::field<&Release::notes>("notes"));

// One numeric identifier of a semantic version: digits, no leading zero, fits 64 bits.
bool read_number(std::string_view part, std::uint64_t& out) {
  // "0" is accepted, "01" is not, so each number has a single spelling.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  for (char c : part)
    if (c < '0' || c > '9') return false;
  // The digits are already checked, so what can still fail is the range: 18446744073709551616 is
  // one too large for 64 bits and is refused.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

// Pre-release and build identifiers: dot-separated, non-empty, [0-9A-Za-z-]; numeric
// pre-release identifiers without leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    // After a trailing dot, start equals text.size(); substr then yields an empty identifier,
    // which the next line refuses. "rc." and "a..b" both fail this way.
    auto id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
      all_digits = all_digits && digit;
    }
    // With numeric_rule, "rc.01" is refused but "rc.0a" passes, as the rule concerns only
    // identifiers made wholly of digits. Build parts are checked without it, so "01" is fine
    // there.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Upper case is refused because the digest is compared as text and becomes part of the download
// path, so it needs one spelling.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Shared by the channel, expiry, floor, size and address checks, so the message alone does not
// tell which of them failed.
CoreError stale() { return CoreError::invalid(kStaleReleaseMessage); }
CoreError rollback() { return CoreError::invalid(kReleaseRollbackMessage); }

}  // namespace

json::Result<Release> read_release(std::string_view payload) { return json::read_document(payload, kReleaseTable); }

CoreResult<LauncherVersion> parse_launcher_version(std::string_view text) {
  auto core = text;
  // Optionals keep "no suffix" apart from an empty one: "1.2.3-" has a present but empty
  // pre-release part and is malformed.
  std::optional<std::string_view> pre, build;
  // The plus must be cut first, because a build part may contain dashes: "1.2.3+a-b" has build
  // "a-b" and no pre-release part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  LauncherVersion v;
  auto first = core.find('.');
  auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  bool ok = second != std::string_view::npos && read_number(core.substr(0, first), v.major) &&
            read_number(core.substr(first + 1, second - first - 1), v.minor) &&
            read_number(core.substr(second + 1), v.patch) && (!pre || valid_identifiers(*pre, true)) &&
            (!build || valid_identifiers(*build, false));
  if (!ok) return std::unexpected(CoreError::invalid(kBadLauncherVersionMessage));
  // Reached only by well-formed text: "1.2.3-rc.1" gets this message, while "1.2.3-01" gets the
  // one above.
  if (pre || build) return std::unexpected(CoreError::invalid(kUnstableLauncherVersionMessage));
  return v;
}

LauncherConfig update_trust_config(const UpdaterTrust& trust) {
  LauncherConfig config;
  // All three address fields carry the metadata address, so validating the configuration validates
  // that address.
  config.catalog_url = trust.metadata_url;
  config.auth_base_url = trust.metadata_url;
  config.download_origins = {trust.metadata_url};
  config.public_key = trust.public_key;
  config.development = false;
  config.portable_data = true;
  config.local_client = true;
  return config;
}

// Applies no release policy: an expired or older release can still come out of here, which the
// comparison with the stored envelope relies on.
CoreResult<Release> open_release_envelope(const LauncherConfig& config, std::string_view text) {
  return open_envelope_as(config, text, read_release);
}

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string release_executable_path(const Release& release) {
  return "/launcher/releases/" + release.version + "-" + release.sha256 + ".exe";
}

CoreResult<Release> verify_launcher_release(const UpdaterTrust& trust, std::string_view text,
                                            std::string_view installed_version,
                                            std::optional<std::string_view> highest, const UnixClock& clock) {
  auto config = update_trust_config(trust);
  if (auto valid = validate_launcher_config(config); !valid) return std::unexpected(std::move(valid.error()));
  auto release = open_release_envelope(config, text);
  if (!release) return release;
  auto version = parse_launcher_version(release->version);
  if (!version) return std::unexpected(std::move(version.error()));
  // The running version must be a plain stable one too; otherwise the check fails whatever the
  // release says.
  auto running = parse_launcher_version(installed_version);
  if (!running) return std::unexpected(std::move(running.error()));
  const Release& r = *release;

  if (r.schema != 1) return std::unexpected(stale());
  if (r.product != kReleaseProduct || r.platform != kReleasePlatform || r.channel != kReleaseChannel)
    return std::unexpected(stale());
  // Expiry must lie after now and at most kReleaseMaxLifetime ahead. With the clock at 1000000,
  // values from 1000001 to 4888000 pass.
  if (r.expires_at <= clock()) return std::unexpected(stale());
  if (r.expires_at > clock() + kReleaseMaxLifetime) return std::unexpected(stale());
  if (r.sequence < trust.installed_sequence) return std::unexpected(stale());
  if (*version < *running) return std::unexpected(stale());
  // A newer version needs a sequence above the built-in floor, while the running version may equal
  // it. With installed_sequence 7 and 1.2.0 running, 1.2.0 at 7 passes, 1.3.0 at 7 is refused and
  // 1.3.0 at 8 passes.
  if (*version > *running && r.sequence <= trust.installed_sequence) return std::unexpected(stale());
  if (r.size < kReleaseMinSize || r.size > kReleaseMaxSize) return std::unexpected(stale());
  if (!is_lower_hex_digest(r.sha256)) return std::unexpected(stale());
  // Counts bytes, not characters: Cyrillic letters take two each in UTF-8, so about 1000 of them
  // fill the limit.
  if (r.notes.size() > kReleaseNotesLimit) return std::unexpected(stale());
  if (!r.url.same_origin(trust.metadata_url)) return std::unexpected(stale());
  if (trust.metadata_url.pathname() != kReleaseMetadataPath) return std::unexpected(stale());
  // By now the version is known to be digits and dots and the digest lower-case hex, so the
  // expected path cannot gain extra segments.
  if (r.url.pathname() != release_executable_path(r)) return std::unexpected(stale());
  // The path comparison does not cover a query, so one is refused separately.
  if (r.url.query() || trust.metadata_url.query()) return std::unexpected(stale());
  if (auto https = require_https(r.url); !https) return std::unexpected(std::move(https.error()));

  if (!highest) return release;
  // The stored envelope is opened again but not tested for expiry, so it still serves as a floor
  // long after it has expired. If it cannot be opened, the whole check fails instead of carrying
  // on without a floor.
  auto stored = open_release_envelope(config, *highest);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto stored_version = parse_launcher_version(stored->version);
  if (!stored_version) return std::unexpected(std::move(stored_version.error()));
  if (*version < *stored_version) return std::unexpected(rollback());
  // A version stays tied to one executable: publishing it again with a higher sequence is fine,
  // but only with the same digest.
  if (r.version == stored->version && r.sha256 != stored->sha256) return std::unexpected(rollback());
  if (r.sequence < stored->sequence) return std::unexpected(rollback());
  // An equal sequence is accepted only for the identical envelope text. If sequence 12 is stored,
  // fetching the same text again passes, while sequence 12 with another expiry is refused and
  // would need 13.
  if (r.sequence == stored->sequence && text != *highest) return std::unexpected(rollback());
  return release;
}

}  // namespace halvenrod::core
