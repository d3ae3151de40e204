#include "core/errors/core_error.hpp"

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
  CoreError e = make(CoreErrorKind::Io, ec.message());
  e.code = ec;
  return e;
}

CoreError CoreError::io(std::string description) { return make(CoreErrorKind::Io, std::move(description)); }

CoreError CoreError::network(std::string detail, std::uint16_t status) {
  CoreError e = make(CoreErrorKind::Network, std::move(detail));
  e.http_status = status;
  return e;
}

CoreError CoreError::json(std::string detail) { return make(CoreErrorKind::Json, std::move(detail)); }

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
  return "Неверный формат данных сервера";
}

CoreError as_user_sentence(CoreError error) {
  if (error.kind == CoreErrorKind::Invalid) return error;
  return CoreError::invalid(user_message(std::move(error)));
}

}  // namespace halvenrod::core
