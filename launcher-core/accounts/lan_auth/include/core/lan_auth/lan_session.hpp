#pragma once
// The home-server client (host name pinned to the configured private address, TLS checked for
// that name), the checks every LAN operation shares, and the signed LAN game session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/crypto/ed25519.hpp"
#include "common/http/client.hpp"
#include "common/url/url.hpp"
#include "core/account/session.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/lan_auth/lan_device.hpp"
#include "platform/clock.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kHomeRequestRefused =
    "Домашний HALV ID не подтвердил запрос. Проверь доступ к серверу и привязку устройства";
inline constexpr std::string_view kHomeAnswerTooLarge = "Слишком большой ответ домашнего сервера HALV ID";
inline constexpr std::string_view kDeviceBindingMismatch = "Привязка устройства не соответствует этому домашнему серверу";
inline constexpr std::string_view kCheckDeviceClock = "Проверь дату и время на устройстве";
inline constexpr std::string_view kLanExpiryRefused = "Срок действия локального разрешения истёк или часы расходятся";
inline constexpr std::string_view kBadLanChallenge = "Некорректный запрос подтверждения устройства";
inline constexpr std::string_view kBadLanSession = "Домашний сервер вернул неверную игровую сессию";

// Every LAN access token starts with this; the home server puts it there.
inline constexpr std::string_view kLanTokenPrefix = "HLANV1.";
inline constexpr std::string_view kLanSessionTag = "HALVENROD-LAN-SESSION-V1";

inline constexpr std::uint64_t kDeviceTrustWindowMs = 604800000;
inline constexpr std::uint64_t kChallengeWindowMs = 45000;
inline constexpr std::uint64_t kLanSessionWindowMs = 1800000;
inline constexpr std::size_t kHomeAnswerLimit = 16384;

// URL-safe unpadded base64 of SHA-256 over the public key.
std::string device_id_of(const crypto::Ed25519PublicKey& key);
bool same_profile_id(std::string_view a, std::string_view b);
// The wall clock the expiry checks read; tests give a fixed one.
using LanClock = std::function<std::chrono::nanoseconds()>;
CoreResult<void> check_expiry_window(std::uint64_t expires_at_ms, std::uint64_t window_ms,
                                     const LanClock& clock = platform::unix_time_now);
CoreResult<crypto::Ed25519KeyPair> check_device_binding(const LanDevice& device, const LanConfig& lan);

CoreResult<http::Client> home_server_client(const LanConfig& lan);
using HomeBody = std::vector<std::pair<std::string, std::string>>;
// POSTs the members (written with their keys in byte order) and reads the answer when its
// status is exactly `expected`.
CoreResult<std::string> post_home_server(const http::Client& client, const url::Url& origin, std::string_view route,
                                         HomeBody body, int expected, bool read_answer = true);

// The four lines that the device signs, and the signature (URL-safe base64, no padding).
std::string lan_session_text(const url::Url& origin, std::string_view device_id, std::string_view challenge);
std::string sign_lan_session(const url::Url& origin, std::string_view device_id, std::string_view challenge,
                             const crypto::Ed25519SecretKey& key);

CoreResult<Session> open_lan_session(const LanConfig& lan, const LanDevice& device,
                                     const LanClock& clock = platform::unix_time_now);

}  // namespace halvenrod::core
