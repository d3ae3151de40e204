/*
 * Converts between JSON strings and URLs; a failed parse becomes an invalid-value error carrying
 * the rejected text and the parser's reason, while writing emits the URL's href.
 */
#include "core/config/record_fields.hpp"

namespace halvenrod::core {

json::Result<url::Url> read_url(json::Reader& r) {
  auto text = r.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = url::parse(*text);
  if (!parsed) return std::unexpected(r.invalid_value(json::found::string(*text), url::describe(parsed.error())));
  return std::move(*parsed);
}

void write_url(json::Writer& w, const url::Url& u) { w.string(u.href()); }

}  // namespace halvenrod::core
