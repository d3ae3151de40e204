/*
 * Checks the two stages a session passes before use: deserialize_session accepts or refuses the
 * shape of the text, and validate_session then judges the contents. Both run on tables of cases
 * without a server or a store, and keep_valid_session must agree with validate_session on each
 * validity case.
 */
#include <gtest/gtest.h>

#include "core/account/session.hpp"

using namespace halvenrod;
using namespace halvenrod::core;

namespace {

Session session(std::string access = "access", std::string name = "Steve") {
  return Session{std::move(access), "client", Profile{"f81d4fae-7dec-11d0-a765-00a0c91e6bf6", std::move(name)}};
}

}  // namespace

TEST(SessionRecord, ReadingAndValidity) {
  const std::string good = R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"f81d4fae7dec11d0a76500a0c91e6bf6","name":"Abc"}})";
  struct Case {
    std::string text;
    bool reads;
  };
  // Unknown keys are ignored at both levels, but a repeated key, a key in the wrong case or text
  // after the document is refused. An id of "i" reads fine, because contents are not judged at
  // this stage.
  const Case reading[] = {
      {good, true},
      {good + "\n", true},
      {good + "x", false},
      {R"({"accessToken":"a","extra":[1,{}],"clientToken":"c","selectedProfile":{"id":"i","name":"n","x":1}})", true},
      {R"({"accessToken":"a","accessToken":"a","clientToken":"c","selectedProfile":{"id":"i","name":"n"}})", false},
      {R"({"AccessToken":"a","clientToken":"c","selectedProfile":{"id":"i","name":"n"}})", false},
      {R"({"accessToken":"a","clientToken":"c"})", false},
      {R"(["a","c",["i","n"]])", true},
      {R"(["a","c"])", false},
      {R"(null)", false},
  };
  for (const auto& c : reading) EXPECT_EQ(deserialize_session(c.text).has_value(), c.reads) << c.text;
  EXPECT_EQ(*deserialize_session(R"(["a","c",["i","n"]])"), (Session{"a", "c", {"i", "n"}}));

  struct Validity {
    Session s;
    bool valid;
  };
  // The access token may hold 1 to 16384 bytes and the client token 1 to 1024. The id may be
  // plain, hyphenated, in braces or behind a "urn:uuid:" prefix in any case, but 31 hex digits are
  // one too few.
  const Validity validity[] = {
      {session("a", "Abc"), true},
      {session("a", std::string(16, 'z')), true},
      {session("a", "a_1"), true},
      {session("a", "ab"), false},
      {session("a", std::string(17, 'z')), false},
      {session("a", "a-b"), false},
      {session("a", "ab c"), false},
      {session("a", "абв"), false},
      {session("", "Abc"), false},
      {session(std::string(16384, 'a'), "Abc"), true},
      {session(std::string(16385, 'a'), "Abc"), false},
      {Session{"a", std::string(1024, 'c'), {"F81D4FAE7DEC11D0A76500A0C91E6BF6", "Abc"}}, true},
      {Session{"a", std::string(1025, 'c'), {"f81d4fae7dec11d0a76500a0c91e6bf6", "Abc"}}, false},
      {Session{"a", "", {"f81d4fae7dec11d0a76500a0c91e6bf6", "Abc"}}, false},
      {Session{"a", "c", {"{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}", "Abc"}}, true},
      {Session{"a", "c", {"URN:UUID:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "Abc"}}, true},
      {Session{"a", "c", {"f81d4fae7dec11d0a76500a0c91e6bf", "Abc"}}, false},
      {Session{"a", "c", {"", "Abc"}}, false},
  };
  for (const auto& c : validity) {
    auto checked = validate_session(c.s);
    EXPECT_EQ(checked.has_value(), c.valid) << c.s.selected_profile.id << " " << c.s.selected_profile.name;
    if (!checked) {
      // Every cause gives the same sentence, so the player is not told which field was wrong.
      EXPECT_EQ(user_message(checked.error()), "Сервер авторизации вернул неверный профиль");
    }
    EXPECT_EQ(keep_valid_session(c.s).has_value(), c.valid);
  }
}
