/*
 * Reads, replaces or resets the account's skin and builds the view with a preview. The commands
 * renew the session and end in `skin_request`; an upload is first decoded and checked locally.
 * `skin_request` sends the action, checks that the answer belongs to the session's profile, then
 * fetches the texture in a second request and embeds it as a data URL. Both responses pass through
 * `read_skin_response`, which applies the time limit, the size limit and the status rule.
 */
#include "core/profile/skin.hpp"

#include "common/crypto/base64.hpp"
#include "common/crypto/uuid.hpp"
#include "common/http/client.hpp"
#include "common/json/fields.hpp"
#include "common/json/writer.hpp"
#include "core/auth/auth_client.hpp"
#include "core/config/config_checks.hpp"
#include "core/http_fetch/http_fetch.hpp"

namespace halvenrod::core {
namespace {

struct SkinStatus {
  std::string id;
  std::string name;
  bool has_skin = false;
  std::optional<std::string> variant;
  std::optional<std::string> texture_path;
};

// Unknown keys are denied, so a field added by the service makes the answer fail until it is
// listed here. Only `variant` and `texturePath` are marked optional.
constexpr auto kSkinStatusTable = json::table<SkinStatus>(
    "Status", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&SkinStatus::id>("id"), json::field<&SkinStatus::name>("name"),
    json::field<&SkinStatus::has_skin>("hasSkin"),
    json::field<&SkinStatus::variant>("variant", json::Presence::Optional),
    json::field<&SkinStatus::texture_path>("texturePath", json::Presence::Optional));

// Also keeps the header reads in `png_header_fits` in range, the last of which touches byte 23.
constexpr std::size_t kMinTextureBytes = 45;
constexpr std::chrono::milliseconds kSkinRequestTime{20000};

// Any status outside 2xx fails by its number; a 2xx body is read up to the limit.
CoreResult<std::string> read_skin_response(const http::Client& client, http::Request request, std::size_t limit) {
  int status = 0;
  bool failed_status = false;
  bool too_large = false;
  std::string body;
  request.timeout = kSkinRequestTime;
  // The callbacks capture locals by reference, which works because `perform` is called before this
  // function returns. They record why they returned false in flags that are read afterwards.
  request.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    failed_status = head.status < 200 || head.status > 299;
    return !failed_status;
  };
  request.on_body = [&](std::string_view chunk) {
    // Checked before appending, so `body` never grows past the limit: 65536 bytes in total pass,
    // one more sets the flag.
    if (body.size() + chunk.size() > limit) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  const std::string address = request.url;
  auto response = client.perform(request);
  // The flags are tested before `response`, since a transfer stopped by a callback may also come
  // back as an error. Testing `response` first could hide the status or size reason behind a
  // network message.
  if (failed_status) {
    return std::unexpected(CoreError::invalid(skin_status_sentence(status))
                               .with_detail("HTTP " + std::to_string(status) + " from " + address));
  }
  if (too_large) return std::unexpected(CoreError::invalid(kSkinAnswerTooLarge));
  if (!response) return std::unexpected(CoreError::network(response.error().message));
  return body;
}

// Ids that do not parse never match, not even two identical strings.
bool same_uuid(std::string_view a, std::string_view b) {
  auto x = crypto::Uuid::parse(a);
  auto y = crypto::Uuid::parse(b);
  return x && y && *x == *y;
}

// Does no bounds check, so the caller must ensure that `at + 3` is inside the data. Bytes 00 00 00
// 40 give 64. Widening to 32 bits before the shift keeps a high first byte from overflowing a
// signed int.
std::uint32_t big_endian(crypto::ByteView bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

// Signature, IHDR, width 64, and the height; nothing else of the file is looked at.
bool png_header_fits(crypto::ByteView bytes, bool allow_32_high) {
  static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < kMinTextureBytes || bytes.size() > kSkinAnswerLimit) return false;
  if (!std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) return false;
  if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return false;
  // In a PNG the IHDR type sits at bytes 12 to 15, followed by the width at 16 and the height at
  // 20, both big-endian.
  if (big_endian(bytes, 16) != 64) return false;
  const std::uint32_t height = big_endian(bytes, 20);
  return height == 64 || (height == 32 && allow_32_high);
}

}  // namespace

bool is_skin_variant(std::string_view text) { return text == "slim" || text == "classic"; }

bool is_texture_path(std::string_view path, bool has_skin) {
  if (!has_skin || path.size() < 10 || !path.starts_with("/textures/")) return false;
  // Refuses two dots in a row anywhere, even inside a file name such as "/textures/a..b".
  if (path.find("..") != std::string_view::npos) return false;
  // The allowed set leaves out "%", "?", "#", ":" and the backslash, so a path cannot carry
  // escaped dots, a query, a fragment or a scheme into the later `join`.
  for (char c : path) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view skin_status_sentence(int status) {
  switch (status) {
    case 400:
    case 413: return kSkinRejected;
    case 401:
    case 403: return kSkinSessionNotConfirmed;
    case 429: return kSkinTooManyAttempts;
    default: return kSkinServiceUnavailable;
  }
}

// The three keys are written every time, with null for an absent value: a view without a skin
// gives {"hasSkin":false,"variant":null,"previewDataUrl":null}.
std::string serialize_skin_view(const SkinView& view) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("hasSkin").boolean(view.has_skin).key("variant");
  if (view.variant) w.string(*view.variant); else w.null();
  w.key("previewDataUrl");
  if (view.preview_data_url) w.string(*view.preview_data_url); else w.null();
  w.end_object();
  return out;
}

CoreResult<SkinView> skin_request(const LauncherConfig& config, const Session& session, http::Method method,
                                  std::optional<std::string> body) {
  if (auto valid = validate_launcher_config(config); !valid) return std::unexpected(std::move(valid.error()));
  if (auto valid = validate_session(session); !valid) return std::unexpected(std::move(valid.error()));
  auto client = build_no_redirect_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto address = config.auth_base_url.join("launcher/skin");
  if (!address) return std::unexpected(CoreError::invalid(kBadSkinService));

  http::Request request;
  request.method = method;
  request.url = address->href();
  request.headers.set("Authorization", "Bearer " + session.access_token);
  if (body) {
    request.body = std::move(*body);
    request.headers.set("Content-Type", "application/json");
  }
  auto bytes = read_skin_response(*client, std::move(request), kSkinAnswerLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto status = json::read_document(*bytes, kSkinStatusTable);
  if (!status) return std::unexpected(CoreError::json(status.error().text()));

  // The answer must carry the session's own id and the exact same name, so a session with an
  // outdated name fails here too. A missing variant is accepted, an unknown one is not.
  if (!same_uuid(status->id, session.selected_profile.id) || status->name != session.selected_profile.name ||
      (status->variant && !is_skin_variant(*status->variant))) {
    return std::unexpected(CoreError::invalid(kForeignSkin));
  }
  SkinView view{status->has_skin, status->variant, std::nullopt};
  // No texture path is a normal result even when `has_skin` is true: the view simply has no
  // preview. A path together with a false `has_skin` is an error in the next check.
  if (!status->texture_path) return view;

  if (!is_texture_path(*status->texture_path, status->has_skin)) return std::unexpected(CoreError::invalid(kBadTexturePath));
  auto texture = config.auth_base_url.join(*status->texture_path);
  if (!texture) return std::unexpected(CoreError::invalid(kBadTextureAddress));
  // Checked on the joined address and before the fetch, so no request goes to another origin.
  if (!texture->same_origin(config.auth_base_url)) return std::unexpected(CoreError::invalid(kForeignTexture));

  // A fresh request, so the bearer token set for the skin resource is not added to the texture
  // fetch.
  http::Request texture_request;
  texture_request.url = texture->href();
  auto png = read_skin_response(*client, std::move(texture_request), kSkinAnswerLimit);
  if (!png) return std::unexpected(std::move(png.error()));
  // A height of 32 is allowed whatever the variant, because this is a stored texture; only uploads
  // tie it to "classic".
  if (!png_header_fits(crypto::as_bytes(*png), true)) return std::unexpected(CoreError::invalid(kNeedSkinPng));
  view.preview_data_url = "data:image/png;base64," + crypto::base64_encode(crypto::as_bytes(*png));
  return view;
}

CoreResult<void> check_skin_png(crypto::ByteView bytes, std::string_view variant) {
  // For an upload, 64×32 passes with "classic" and fails with "slim"; 64×64 passes with either.
  if (!is_skin_variant(variant) || !png_header_fits(bytes, variant == "classic")) {
    return std::unexpected(CoreError::invalid(kNeedSkinPng));
  }
  return {};
}

CoreResult<SkinView> upload_skin_image(const LauncherConfig& config, const Session& session, std::string_view image,
                                       std::string_view variant) {
  // Bounds the work before decoding. 65536 bytes need 21846 groups of 4 characters, which is
  // 87384. Text of that length can still decode to 65538 bytes, so the byte limit in
  // `png_header_fits` is needed as well.
  if (image.size() > kSkinImageTextLimit) return std::unexpected(CoreError::invalid(kSkinTooLarge));
  auto bytes = crypto::base64_decode_standard(image);
  if (!bytes) return std::unexpected(CoreError::invalid(kBadSkinImage));
  if (auto fits = check_skin_png(*bytes, variant); !fits) return std::unexpected(std::move(fits.error()));
  std::string body;
  json::Writer w(body);
  // The decoded bytes serve only the check; the service receives the caller's base64 text
  // unchanged.
  w.begin_object().key("image").string(image).key("variant").string(variant).end_object();
  return skin_request(config, session, http::Method::Post, std::move(body));
}

std::expected<SkinView, std::string> run_skin_command(const AccountContext& context, SkinAction action) {
  auto session = refresh_session(context);
  if (!session) return std::unexpected(std::move(session.error()));
  // Anything other than `Get` becomes a DELETE, so a new `SkinAction` needs its own branch here or
  // it will reset the skin.
  auto view = skin_request(context.config, *session, action == SkinAction::Get ? http::Method::Get : http::Method::Delete);
  if (!view) return std::unexpected(user_message(std::move(view.error())));
  return std::move(*view);
}

std::expected<SkinView, std::string> run_skin_upload(const AccountContext& context, std::string_view image,
                                                     std::string_view variant) {
  auto session = refresh_session(context);
  if (!session) return std::unexpected(std::move(session.error()));
  auto view = upload_skin_image(context.config, *session, image, variant);
  if (!view) return std::unexpected(user_message(std::move(view.error())));
  return std::move(*view);
}

}  // namespace halvenrod::core
