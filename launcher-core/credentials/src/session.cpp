/*
 * Reads, writes and checks a Session and the Profile inside it. The slice functions work on a
 * reader that is already inside a document, so they can be nested; the functions that take text
 * wrap them in read_document, which also refuses trailing text. Parsing does not judge the values:
 * validate_session does, and keep_valid_session turns a session that fails it into none.
 */
#include "core/credentials/session.hpp"

#include <array>

#include "common/crypto/uuid.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"

namespace halvenrod::core {
namespace {

constexpr std::array kProfileFields = {
    json::Field{"id", json::Presence::Required},
    json::Field{"name", json::Presence::Required},
};
// This spec and kSessionSpec leave the unknown-key and array settings at their defaults, which
// skip unknown keys and also accept ["a","c",["i","n"]] by position. The field order is therefore
// part of the accepted format.
constexpr json::RecordSpec kProfileSpec{.name = "Profile", .fields = kProfileFields};

constexpr std::array kSessionFields = {
    json::Field{"accessToken", json::Presence::Required},
    json::Field{"clientToken", json::Presence::Required},
    json::Field{"selectedProfile", json::Presence::Required},
};
constexpr json::RecordSpec kSessionSpec{.name = "Session", .fields = kSessionFields};

// Assigns only after a successful read, so out keeps its old value on failure.
json::Result<void> read_text(json::Reader& r, std::string& out) {
  auto text = r.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

// Accepts 3 to 16 ASCII letters, digits and underscores. The size counts bytes: three Cyrillic
// letters make 6 and pass the length test, then fail on the first byte.
bool valid_player_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Also used by read_lan_device, so a change to the profile format affects stored device records as
// well as sessions.
json::Result<Profile> deserialize_profile_slice(json::Reader& reader) {
  Profile profile;
  auto ok = json::read_record(reader, kProfileSpec, [&](std::size_t index, json::Reader& r) {
    return read_text(r, index == 0 ? profile.id : profile.name);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return profile;
}

json::Result<Session> deserialize_session_slice(json::Reader& reader) {
  Session session;
  auto ok = json::read_record(reader, kSessionSpec, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
    switch (index) {
      case 0: return read_text(r, session.access_token);
      case 1: return read_text(r, session.client_token);
      default: {
        auto profile = deserialize_profile_slice(r);
        if (!profile) return std::unexpected(std::move(profile.error()));
        session.selected_profile = std::move(*profile);
        return {};
      }
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return session;
}

json::Result<Session> deserialize_session(std::string_view text) {
  return json::read_document<Session>(text, [](json::Reader& r) { return deserialize_session_slice(r); });
}

json::Result<Profile> deserialize_profile(std::string_view text) {
  return json::read_document<Profile>(text, [](json::Reader& r) { return deserialize_profile_slice(r); });
}

void serialize_profile(const Profile& profile, std::string& out) {
  json::Writer w(out);
  w.begin_object().key("id").string(profile.id).key("name").string(profile.name).end_object();
}


namespace {
// Takes a writer that is already open, so the profile can become a value inside another object.
void write_profile(json::Writer& w, const Profile& profile) {
  w.begin_object().key("id").string(profile.id).key("name").string(profile.name).end_object();
}
}  // namespace

std::string serialize_session(const Session& session) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("accessToken").string(session.access_token);
  w.key("clientToken").string(session.client_token);
  // The key must be followed directly by its value, which write_profile supplies.
  w.key("selectedProfile");
  write_profile(w, session.selected_profile);
  w.end_object();
  return out;
}

CoreResult<void> validate_session(const Session& session) {
  const auto& p = session.selected_profile;
  // The limits are inclusive byte counts: an access token of 16384 passes and one of 16385 fails.
  // The id may have any form that Uuid::parse takes, with or without hyphens. One message covers
  // all failures, so the caller does not learn which rule was broken.
  bool ok = crypto::Uuid::parse(p.id).has_value() && valid_player_name(p.name) &&
            !session.access_token.empty() && session.access_token.size() <= 16384 &&
            !session.client_token.empty() && session.client_token.size() <= 1024;
  if (!ok) return std::unexpected(CoreError::invalid(std::string(kBadProfileMessage)));
  return {};
}

std::optional<Session> keep_valid_session(std::optional<Session> session) {
  // Emptiness is tested first, because validate_session needs a value to look at. An absent
  // session and an invalid one look the same to the caller.
  if (!session || !validate_session(*session)) return std::nullopt;
  return session;
}

}  // namespace halvenrod::core
