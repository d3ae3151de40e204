#pragma once
// The stored sign-in session and its game profile: readers, writers and the plausibility
// check every kept session passes.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadProfileMessage = "Сервер авторизации вернул неверный профиль";

struct Profile {
  std::string id;
  std::string name;
  friend bool operator==(const Profile&, const Profile&) = default;
};

struct Session {
  std::string access_token;
  std::string client_token;
  Profile selected_profile;
  friend bool operator==(const Session&, const Session&) = default;
};

// Whole-text readers: object or array form, unknown keys skipped, only white space after.
json::Result<Session> deserialize_session(std::string_view text);
json::Result<Profile> deserialize_profile(std::string_view text);
// Readers positioned on a value; the caller checks the end of input.
json::Result<Session> deserialize_session_slice(json::Reader& reader);
json::Result<Profile> deserialize_profile_slice(json::Reader& reader);

// Appends {"id":"…","name":"…"}.
void serialize_profile(const Profile& profile, std::string& out);
// The same object inside a larger document.
void write_profile(json::Writer& w, const Profile& profile);
// {"accessToken":"…","clientToken":"…","selectedProfile":{"id":"…","name":"…"}}
std::string serialize_session(const Session& session);

CoreResult<void> validate_session(const Session& session);
std::optional<Session> keep_valid_session(std::optional<Session> session);

}  // namespace halvenrod::core
