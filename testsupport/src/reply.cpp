/*
 * Looks up headers without regard to case and builds plain text and redirect replies, to which a
 * caller can still add headers or settings.
 */
#include <cctype>

#include "testsupport/server.hpp"

namespace halvenrod::testsupport {

// The first match wins when a name repeats. The returned view points into the list, so it dangles
// once the list is changed or destroyed.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return std::string_view(value);
  }
  return std::nullopt;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(content_type));
  return reply;
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

}  // namespace halvenrod::testsupport
