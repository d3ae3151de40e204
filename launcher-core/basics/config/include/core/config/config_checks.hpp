#pragma once
// The checks that guard every network use of the configuration. Failures are the Invalid
// kind of CoreError carrying the player's sentence. Pure functions: no disk, no network.

#include <array>
#include <cstdint>

#include "common/crypto/ed25519.hpp"
#include "common/url/url.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kDevelopmentConfigMessage =
    "Этот файл настроек предназначен только для разработки";
inline constexpr std::string_view kHttpsRequiredMessage = "Для сервера требуется защищённое HTTPS-соединение";
inline constexpr std::string_view kBadLanConfigMessage = "Неверный адрес локального сервера HALV ID";
inline constexpr std::string_view kUntrustedSourceMessage = "Источник файла отсутствует в списке доверенных серверов";
inline constexpr std::string_view kBadTrustKeyMessage = "Неверный ключ доверия";

// A decoded Ed25519 public key that decompresses to a valid curve point.
using TrustKey = crypto::Ed25519PublicKey;

CoreResult<void> validate_launcher_config(const LauncherConfig& config);
CoreResult<void> require_https(const url::Url& url);
CoreResult<void> validate_lan_config(const LanConfig& lan);
CoreResult<void> check_trusted_source(const LauncherConfig& config, const url::Url& url);
CoreResult<TrustKey> trust_key(const LauncherConfig& config);

}  // namespace halvenrod::core
