#pragma once
// The error type of the launcher core. Every core operation that can fail returns
// CoreResult<T>; the command layer turns the error into one Russian sentence with
// user_message and answers the page with it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace halvenrod::core {

enum class CoreErrorKind : std::uint8_t { Invalid, SessionExpired, Io, Network, Json };

struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Invalid;
  // Invalid: the complete sentence for the player.
  // Io: the system's description of the failure (what user_message appends).
  // Network, Json: the lower layer's text, for tests and diagnostics; never shown as is.
  std::string message;
  // Io: the system error, when there is one.
  std::error_code code;
  // Network: the HTTP status of a status error (400..599), 0 for transport failures.
  std::uint16_t http_status = 0;
  // The cause for the developer (errno text, libcurl error, reader message), kept apart from
  // the player's sentence so a worded failure still says what really went wrong. Written to
  // the launcher's standard error, never shown on the page; never carries a secret.
  std::string detail;
  // Io: the entry the failure is at, when the layer that met it knows: a path below the folder
  // whose handle the failing call went through. A caller that names the file it was handling
  // names this entry instead, unless it is that file or a folder on its way.
  std::string entry;

  static CoreError invalid(std::string sentence);
  static CoreError invalid(std::string_view sentence) { return invalid(std::string(sentence)); }
  static CoreError invalid(const char* sentence) { return invalid(std::string(sentence)); }
  static CoreError session_expired();
  static CoreError io(std::error_code ec);
  static CoreError io(std::string description);
  static CoreError network(std::string detail, std::uint16_t status = 0);
  static CoreError json(std::string detail);

  // The same error with its cause attached; an existing cause stays, after the new text as context.
  [[nodiscard]] CoreError with_detail(std::string_view cause) const&;
  [[nodiscard]] CoreError with_detail(std::string_view cause) &&;

  // The same error at `path`, unless it knows its entry already (the layer below knew it first).
  // A refusal keeps none: it names its entry in its sentence.
  [[nodiscard]] CoreError at(std::string_view path) &&;

  [[nodiscard]] bool is_invalid(std::string_view sentence) const {
    return kind == CoreErrorKind::Invalid && message == sentence;
  }
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

// The one sentence the page shows for the error.
std::string user_message(CoreError error);

// One line for the launcher's standard error: the player's sentence and, when known, the
// cause, with line breaks and other control characters flattened and the text of refused
// values left out.
std::string developer_line(const CoreError& error);

// The error already worded: the Invalid kind carrying user_message's sentence. For
// operations whose every failure is a final text for the page.
CoreError as_user_sentence(CoreError error);

}  // namespace halvenrod::core
