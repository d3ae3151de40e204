#pragma once
// The account service's skin resource ("launcher/skin"), the texture preview and the local
// checks of an upload.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/bytes.hpp"
#include "common/http/request.hpp"
#include "core/account/session.hpp"
#include "core/auth/session_cache.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kSkinAnswerTooLarge = "Слишком большой ответ сервиса скинов";
inline constexpr std::string_view kSkinRejected = "Скин отклонён. Нужен PNG 64×64 или 64×32, до 64 КБ";
inline constexpr std::string_view kSkinSessionNotConfirmed = "Сессия HALV ID не подтверждена. Войди снова";
inline constexpr std::string_view kSkinTooManyAttempts = "Слишком много попыток. Попробуй позже";
inline constexpr std::string_view kSkinServiceUnavailable = "Сервис скинов временно недоступен";
inline constexpr std::string_view kBadSkinService = "Неверный сервис скинов";
inline constexpr std::string_view kForeignSkin = "Сервис вернул скин другого HALV ID";
inline constexpr std::string_view kBadTexturePath = "Неверный адрес текстуры скина";
inline constexpr std::string_view kBadTextureAddress = "Неверный адрес текстуры";
inline constexpr std::string_view kForeignTexture = "Чужой адрес текстуры";
inline constexpr std::string_view kNeedSkinPng = "Нужен PNG 64×64; 64×32 поддерживает классические руки. Максимум 64 КБ";
inline constexpr std::string_view kSkinTooLarge = "Скин больше 64 КБ";
inline constexpr std::string_view kBadSkinImage = "Некорректное изображение скина";

inline constexpr std::size_t kSkinAnswerLimit = 65536;
// The padded base64 length of the largest allowed file.
inline constexpr std::size_t kSkinImageTextLimit = 87384;

struct SkinView {
  bool has_skin = false;
  std::optional<std::string> variant;
  std::optional<std::string> preview_data_url;
  friend bool operator==(const SkinView&, const SkinView&) = default;
};

bool is_skin_variant(std::string_view text);
bool is_texture_path(std::string_view path, bool has_skin);
std::string_view skin_status_sentence(int status);
// {"hasSkin":…,"variant":…,"previewDataUrl":…}
std::string serialize_skin_view(const SkinView& view);

// One read, replacement (POST with `body`) or reset (DELETE) of the account's skin, with the
// texture fetched from the same origin and turned into a data URL.
CoreResult<SkinView> skin_request(const LauncherConfig& config, const Session& session, http::Method method,
                                  std::optional<std::string> body = std::nullopt);

CoreResult<void> check_skin_png(crypto::ByteView bytes, std::string_view variant);
CoreResult<SkinView> upload_skin_image(const LauncherConfig& config, const Session& session, std::string_view image,
                                       std::string_view variant);

// The command bodies after the operation lock and the game-running guard: the session is
// renewed first (before the image is looked at), then the service is called.
enum class SkinAction { Get, Reset };
std::expected<SkinView, std::string> run_skin_command(const AccountContext& context, SkinAction action);
std::expected<SkinView, std::string> run_skin_upload(const AccountContext& context, std::string_view image,
                                                     std::string_view variant);

}  // namespace halvenrod::core
