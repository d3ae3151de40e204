/*
 * Builds CoreError values and turns them into text for two readers, the player and the developer.
 * The factories fill message and detail for each kind; with_detail and at then add context to a
 * temporary and pass it on, so the calls chain. user_message picks the page's sentence without
 * looking at detail, while developer_line starts from that same sentence and appends detail.
 * as_user_sentence folds the other kinds into Invalid, after which the original kind, code, status
 * and entry are gone.
 */
#include "core/errors/core_error.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace halvenrod::core {

namespace {
CoreError make(CoreErrorKind kind, std::string message) {
  CoreError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}
}  // namespace

CoreError CoreError::invalid(std::string sentence) { return make(CoreErrorKind::Invalid, std::move(sentence)); }

CoreError CoreError::session_expired() { return make(CoreErrorKind::SessionExpired, {}); }

CoreError CoreError::io(std::error_code ec) {
  // An operating-system error names its code too: support can look that up, a translated
  // system message alone is ambiguous.
  std::string text = ec.message();
  // A code from another category gets no suffix, since its number has a meaning in that category
  // alone.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    text += " (os error " + std::to_string(ec.value()) + ")";
  }
  CoreError e = make(CoreErrorKind::Io, std::move(text));
  e.code = ec;
  e.detail = e.message;
  return e;
}

CoreError CoreError::io(std::string description) {
  CoreError e = make(CoreErrorKind::Io, std::move(description));
  e.detail = e.message;
  return e;
}

// Network and Json texts are the lower layer's words, never shown: they are the cause.
CoreError CoreError::network(std::string detail, std::uint16_t status) {
  // Copied, not moved: the same text is still needed for e.detail below.
  CoreError e = make(CoreErrorKind::Network, detail);
  e.detail = std::move(detail);
  e.http_status = status;
  return e;
}

CoreError CoreError::json(std::string detail) {
  CoreError e = make(CoreErrorKind::Json, detail);
  e.detail = std::move(detail);
  return e;
}

CoreError CoreError::with_detail(std::string_view cause) const& { return CoreError(*this).with_detail(cause); }

CoreError CoreError::with_detail(std::string_view cause) && {
  if (cause.empty()) return std::move(*this);
  // A cause equal to the present one is not repeated. Otherwise the newest context goes in front:
  // "reading a" added to "denied" gives "reading a: denied".
  if (detail.empty() || detail == cause) {
    detail = std::string(cause);
  } else {
    detail = std::string(cause) + ": " + detail;
  }
  return std::move(*this);
}

CoreError CoreError::at(std::string_view path) && {
  if (kind == CoreErrorKind::Io && entry.empty()) entry = std::string(path);
  return std::move(*this);
}

// Taken by value so that the Invalid sentence can be moved out; a caller that passes a named error
// keeps its own copy intact.
std::string user_message(CoreError error) {
  switch (error.kind) {
    case CoreErrorKind::Invalid:
      return std::move(error.message);
    case CoreErrorKind::SessionExpired:
      return "Вход в HALV ID истёк. Выйди и войди снова";
    case CoreErrorKind::Io:
      return "Ошибка файлов установки: " + error.message;
    case CoreErrorKind::Network:
      return "Сервер не ответил или соединение прервано";
    case CoreErrorKind::Json:
      return "Неверный формат данных сервера";
  }
  // Reached only if kind holds a number outside the enumerators; the function must still return a
  // string then.
  return "Неверный формат данных сервера";
}

std::string developer_line(const CoreError& error) {
  std::string line = user_message(error);
  // The comparison is with the whole sentence, so an Io error, whose sentence has a prefix, still
  // prints its detail.
  if (!error.detail.empty() && error.detail != line) {
    line += " (";
    line += error.detail;
    line += ')';
  }
  for (char& c : line) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
    // count as below 0x20 and Cyrillic text would turn into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  // The reader quotes a value it refuses as `string "..."`; a value read from a service's
  // answer may be a token, so it never reaches the log.
  constexpr std::string_view kQuoted = "string \"";
  for (std::size_t at = line.find(kQuoted); at != std::string::npos; at = line.find(kQuoted, at)) {
    const std::size_t open = at + kQuoted.size();
    // A backslash skips two bytes, so an escaped quote does not end the value. A line ending in a
    // backslash can push close one past the end, which is why the length below is clamped with
    // min.
    std::size_t close = open;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    line.replace(open, std::min(close, line.size()) - open, "…");
    // Goes on after the mark and the closing quote. If the quote never came, this is one past the
    // end, where find returns npos and the loop stops.
    at = open + std::string_view("…").size() + 1;
  }
  return line;
}

CoreError as_user_sentence(CoreError error) {
  if (error.kind == CoreErrorKind::Invalid) return error;
  // Taken out before error is moved away in the next statement.
  std::string cause = std::move(error.detail);
  return CoreError::invalid(user_message(std::move(error))).with_detail(cause);
}

}  // namespace halvenrod::core
