#pragma once
// Signed documents: {"payload": base64 JSON, "signature": base64 Ed25519 over the decoded bytes}.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::size_t kEnvelopeLimit = 2097152;
inline constexpr std::string_view kEnvelopeTooLargeMessage = "Слишком большой манифест";
inline constexpr std::string_view kBadPayloadMessage = "Неверный манифест";
inline constexpr std::string_view kBadSignatureMessage = "Неверная подпись сборки";
inline constexpr std::string_view kSignatureRejectedMessage = "Подпись сборки не подтверждена. Установка остановлена";

struct Envelope {
  std::string payload;
  std::string signature;
};

// The envelope record itself: exactly the two keys, nothing after the object.
CoreResult<Envelope> read_envelope(std::string_view bytes);

// Checks the envelope against the configuration's trust key and returns the payload bytes,
// unread. The payload's content rules are the typed readers' business.
CoreResult<std::string> open_envelope(const LauncherConfig& config, std::string_view bytes);

// open_envelope, then the payload read as one record with `read(payload)`, which answers a
// json::Result. A payload that is not that record is the Json kind, found only after the
// signature was verified.
template <class Read>
auto open_envelope_as(const LauncherConfig& config, std::string_view bytes, Read&& read)
    -> CoreResult<typename std::invoke_result_t<Read&, std::string_view>::value_type> {
  auto payload = open_envelope(config, bytes);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto record = read(std::string_view(*payload));
  if (!record) return std::unexpected(CoreError::json(record.error().text()));
  return std::move(*record);
}

}  // namespace halvenrod::core
