#pragma once
// The launcher endpoints of the HALV ID account service: one request routine with its status
// table and answer limit, the address builder, and the capabilities record.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/value.hpp"
#include "common/url/url.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadAccountAddress = "Неверный адрес сервиса аккаунтов";
inline constexpr std::string_view kBadAccountAnswer = "Неверный ответ сервиса аккаунтов";
inline constexpr std::string_view kAccountRequestRefused = "Запрос отклонён. Проверь данные; имя может быть занято";
inline constexpr std::string_view kSignInExpired = "Время входа истекло. Начни заново";
inline constexpr std::string_view kUpdateForSecureTransfer = "Обнови лаунчер для защищённой передачи HALV ID";
inline constexpr std::string_view kTooManyAccountRequests = "Слишком много попыток. Попробуй позже";
inline constexpr std::string_view kAccountServiceUnavailable = "Сервис аккаунтов временно недоступен";
inline constexpr std::string_view kAccountActionNotConfirmed = "Сервис аккаунтов не подтвердил действие";
inline constexpr std::string_view kUpdateForAccountService = "Обнови лаунчер для этого сервиса аккаунтов";

// Both services read at most this much of an answer.
inline constexpr std::size_t kServiceAnswerLimit = 65536;
inline constexpr std::chrono::seconds kServiceRequestTimeout{20};

// The sentence of a failed status of the account service.
std::string_view account_status_sentence(int status);

// The configuration checked, then `relative` (no leading "/", may carry a query) joined below
// the base address with exactly one "/" after its path. The error is the player's sentence.
std::expected<url::Url, std::string> account_service_url(const LauncherConfig& config, std::string_view relative);

// A request body: an object written compactly with its keys in ascending byte order at every
// level, whatever order they were built in.
std::string sorted_json(const json::Value& value);

// One exchange with an account or auth endpoint. Redirects are never followed: a request may
// carry a password or a token, and a 3xx is judged like any other failed status.
struct ServiceRequest {
  const url::Url* url = nullptr;
  std::optional<std::string> body{};        // POST with Content-Type application/json; GET without
  std::optional<std::string_view> bearer{};  // Authorization: Bearer …
  bool read_body = true;                   // false: the status alone answers
  std::string_view too_large{};              // the sentence for an answer over the limit
};
struct ServiceAnswer {
  int status = 0;
  std::string body;  // 2xx with read_body only
};
// Network for transport failures; Invalid `too_large` for an answer over the limit. Any status
// is an answer; the body of a status outside 200..299 is not read.
CoreResult<ServiceAnswer> service_exchange(const ServiceRequest& request);

// The account-service request routine: address, status table, limit; the bytes of a 2xx answer.
CoreResult<std::string> account_request_bytes(const LauncherConfig& config, std::string_view relative,
                                              const std::optional<json::Value>& body,
                                              std::optional<std::string_view> bearer);

// account_request_bytes decoded as one document with `read` (a json::Reader& -> json::Result<T>);
// anything but white space after it, or an empty answer, is a Json error.
template <class T, class Read>
CoreResult<T> account_request(const LauncherConfig& config, std::string_view relative,
                              const std::optional<json::Value>& body, std::optional<std::string_view> bearer,
                              Read&& read) {
  auto bytes = account_request_bytes(config, relative, body, bearer);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = json::read_document<T>(*bytes, std::forward<Read>(read));
  if (!value) return std::unexpected(CoreError::json(value.error().text()));
  return std::move(*value);
}

// Any one well-formed JSON document.
inline json::Result<json::Value> read_any_json(json::Reader& reader) { return reader.read_value(); }

struct Capabilities {
  std::uint32_t version = 0;
  bool password_registration = false;
  bool discord_enabled = false;
  bool reserve_enabled = false;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

json::Result<Capabilities> read_capabilities(json::Reader& reader);
// {"version":…,"passwordRegistration":…,"discordEnabled":…,"reserveEnabled":…}
std::string write_capabilities(const Capabilities& capabilities);

// The capabilities query; a version other than 1 is refused.
CoreResult<Capabilities> fetch_capabilities(const LauncherConfig& config);

}  // namespace halvenrod::core
