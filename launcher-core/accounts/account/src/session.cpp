/*
 * Turns sessions and profiles into JSON and back, and decides whether a session is fit to use. The
 * two field tables serve reading and writing alike, so both directions share the same keys.
 * Reading does not run the validity check; a caller that needs it goes through validate_session or
 * keep_valid_session afterwards.
 */
#include "core/account/session.hpp"

#include <array>

#include "common/crypto/uuid.hpp"
#include "common/json/fields.hpp"

namespace halvenrod::core {
namespace {

constexpr auto kProfileTable = json::table<Profile>("Profile", {},
    json::field<&Profile::id>("id"),
    json::field<&Profile::name>("name"));

// Reads and writes the nested object through the profile table, so a change to that table alters
// the session format too.
constexpr auto kSessionTable = json::table<Session>("Session", {},
    json::field<&Session::access_token>("accessToken"),
    json::field<&Session::client_token>("clientToken"),
    json::field<&Session::selected_profile, json::Nested<kProfileTable>>("selectedProfile"));

bool valid_player_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

json::Result<Profile> deserialize_profile_slice(json::Reader& reader) { return json::read(reader, kProfileTable); }

json::Result<Session> deserialize_session_slice(json::Reader& reader) { return json::read(reader, kSessionTable); }

json::Result<Session> deserialize_session(std::string_view text) { return json::read_document(text, kSessionTable); }

json::Result<Profile> deserialize_profile(std::string_view text) { return json::read_document(text, kProfileTable); }

void write_profile(json::Writer& w, const Profile& profile) { json::write(w, kProfileTable, profile); }

void serialize_profile(const Profile& profile, std::string& out) {
  json::Writer w(out);
  write_profile(w, profile);
}

std::string serialize_session(const Session& session) { return json::write_document(kSessionTable, session); }

// The token limits are in bytes and inclusive: an access token of 16384 passes, one of 16385
// fails. Each failure gives the same message, so the error does not tell which field was wrong.
CoreResult<void> validate_session(const Session& session) {
  const auto& p = session.selected_profile;
  bool ok = crypto::Uuid::parse(p.id).has_value() && valid_player_name(p.name) &&
            !session.access_token.empty() && session.access_token.size() <= 16384 &&
            !session.client_token.empty() && session.client_token.size() <= 1024;
  if (!ok) return std::unexpected(CoreError::invalid(std::string(kBadProfileMessage)));
  return {};
}

// An empty input and an invalid session both come back empty; the reason is dropped.
std::optional<Session> keep_valid_session(std::optional<Session> session) {
  if (!session || !validate_session(*session)) return std::nullopt;
  return session;
}

}  // namespace halvenrod::core
