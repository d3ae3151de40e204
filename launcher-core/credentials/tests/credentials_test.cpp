/*
 * Tests the naming, storage, parsing and validation of sessions and device records, and the
 * joining of service addresses. config_with and session build inputs in which only the part under
 * test varies. MemoryCredentialStore takes the place of the system store and has switches that
 * make opening, reading, writing or deleting fail. Entry names, stored JSON and user messages are
 * compared as exact text, so changing one of them in the code means changing it here.
 */
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "core/config/launcher_config.hpp"
#include "core/credentials/auth_service_url.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/credentials/lan_device.hpp"
#include "core/credentials/session.hpp"
#include "core/digest/sha256.hpp"
#include "platform/credentials/memory_credential_store.hpp"

using namespace halvenrod;
using namespace halvenrod::core;

namespace {

// lan is raw JSON placed just before the closing brace, so it must start with a comma unless it is
// empty. auth goes between quotes without escaping and must not contain a quote itself.
LauncherConfig config_with(std::string_view auth, std::string_view lan = "") {
  std::string text = R"({"catalogUrl":"https://files.halvenrod.ru/catalog.json","authBaseUrl":")" + std::string(auth) +
                     R"(","publicKey":"nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=","downloadOrigins":[],)"
                     R"("development":false,"portableData":true,"localClient":true)" +
                     std::string(lan) + "}";
  auto config = read_launcher_config(text);
  // The streamed part is evaluated only on failure, so error() is not called on a config that was
  // read.
  EXPECT_TRUE(config) << config.error().text();
  return *config;
}

// The defaults give a session that passes validate_session, so a case needs to pass only the value
// it wants to vary.
Session session(std::string access = "access", std::string name = "Steve") {
  return Session{std::move(access), "client", Profile{"f81d4fae-7dec-11d0-a765-00a0c91e6bf6", std::move(name)}};
}

}  // namespace

// Fixes the exact text that goes into each digest. With a different text the names would change,
// and entries saved under the old names would no longer be found.
TEST(CredentialNames, DigestOfConfigurationTexts) {
  EXPECT_EQ(session_user_name("https://id.halvenrod.ru/"), "game-session:" + sha256_bytes_hex("https://id.halvenrod.ru/"));
  // The address is taken as the URL parser writes it: with or without the final "/".
  EXPECT_EQ(config_with("https://id.halvenrod.ru").auth_base_url.href(),
            config_with("https://id.halvenrod.ru/").auth_base_url.href());
  EXPECT_NE(session_user_name("https://id.halvenrod.ru/"), session_user_name("https://id2.halvenrod.ru/"));

  const std::string device = device_user_name("https://id.halvenrod.ru/", "https://home.example.net/", "home");
  // The three parts are joined with newlines before hashing. The checks below change one part at a
  // time to show that each of them affects the name.
  EXPECT_EQ(device, "lan-device:" + sha256_bytes_hex("https://id.halvenrod.ru/\nhttps://home.example.net/\nhome"));
  EXPECT_NE(device, device_user_name("https://id.halvenrod.ru/", "https://home2.example.net/", "home"));
  EXPECT_NE(device, device_user_name("https://id.halvenrod.ru/", "https://home.example.net/", "home2"));
  EXPECT_NE(device, device_user_name("https://id2.halvenrod.ru/", "https://home.example.net/", "home"));
}

// The steps share one store and depend on their order: the session saved first must survive the
// refused saves, and deletion comes after that. Each switch is turned off again before the next
// step, except the last one.
TEST(CredentialEntries, SaveReadDeleteAndRefusals) {
  platform::MemoryCredentialStore store;
  const std::string auth = "https://id.halvenrod.ru/";
  ASSERT_TRUE(save_session(store, auth, session()));
  // Compares the raw stored text, which fixes the key names, their order and the lack of
  // whitespace.
  EXPECT_EQ(store.get(kApplicationIdentifier, session_user_name(auth)),
            R"({"accessToken":"access","clientToken":"client","selectedProfile":{"id":"f81d4fae-7dec-11d0-a765-00a0c91e6bf6","name":"Steve"}})");
  auto stored = read_stored_session(store, auth);
  EXPECT_EQ(stored.session, session());
  EXPECT_FALSE(stored.account_error);
  // Another account service never sees this session.
  EXPECT_FALSE(read_stored_session(store, "https://other.halvenrod.ru/").session);

  // A secret the store cannot hold is refused as a whole.
  auto too_long = save_session(store, auth, session(std::string(1300, 'a')));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "Системное хранилище не сохранило сессию. Пароль на диск не записан");
  // The refused save left the earlier session in place instead of removing or shortening it.
  EXPECT_EQ(read_stored_session(store, auth).session, session());

  // A write refused by the store gives the same sentence as a secret that is too long.
  store.refuse_write(true);
  EXPECT_EQ(save_session(store, auth, session()).error(),
            "Системное хранилище не сохранило сессию. Пароль на диск не записан");
  store.refuse_write(false);

  store.refuse_delete(true);
  EXPECT_EQ(delete_stored_session(store, auth).error(), "Не удалось удалить сессию из системного хранилища");
  store.refuse_delete(false);
  EXPECT_TRUE(delete_stored_session(store, auth));
  EXPECT_TRUE(delete_stored_session(store, auth)) << "a missing entry counts as deleted";

  // A store that cannot be opened has its own sentence, different from a refused write, and the
  // device entry words it differently from the session.
  store.refuse_open(true);
  EXPECT_EQ(save_session(store, auth, session()).error(), "Не удалось открыть системное хранилище аккаунтов");
  auto config = config_with(auth, R"(,"lan":{"origin":"https://home.example.net","serverAddress":"10.0.0.2:25565","serverId":"home"})");
  EXPECT_EQ(device_entry(store, config, *config.lan).error(),
            "Не удалось открыть системное хранилище доверенного устройства");
}

// Runs two tables: the first asks only whether a text parses, the second whether a parsed session
// is acceptable. An id such as "i" reads well but would not validate.
TEST(SessionRecord, ReadingAndValidity) {
  const std::string good = R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"f81d4fae7dec11d0a76500a0c91e6bf6","name":"Abc"}})";
  struct Case {
    std::string text;
    bool reads;
  };
  // A final newline is allowed, other trailing text is not. Unknown keys are skipped, at both
  // levels, but a repeated key is refused even with an equal value, and key names are
  // case-sensitive. The array form needs all its elements.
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
  // Shows which position of the array form fills which field.
  EXPECT_EQ(*deserialize_session(R"(["a","c",["i","n"]])"), (Session{"a", "c", {"i", "n"}}));

  struct Validity {
    Session s;
    bool valid;
  };
  // Most cases sit in pairs around a limit: names of 3 and 16 bytes pass while 2 and 17 fail, and
  // client tokens of 1024 bytes pass while 1025 fail. The id cases cover upper case, braces, a URN
  // prefix, 31 digits and an empty text.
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
      EXPECT_EQ(user_message(checked.error()), "Сервер авторизации вернул неверный профиль");
    }
    // keep_valid_session has to agree with validate_session on each case.
    EXPECT_EQ(keep_valid_session(c.s).has_value(), c.valid);
  }
}

TEST(LanDeviceRecord, StrictReadingAndStoreSentences) {
  LanDevice device{.origin = "https://home.example.net/", .device_id = "id", .seed = {},
                   .selected_profile = {"p", "Steve"}, .expires_at = 5};
  // Setting the last byte to 255 covers both the end of the array and the largest value a byte can
  // hold.
  device.seed[31] = 255;
  const std::string text = write_lan_device(device);
  auto back = read_lan_device(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->seed[31], 255);
  EXPECT_EQ(back->expires_at, 5u);
  // The bad texts are an empty object, a good record with its final brace cut off and an unknown
  // key added, a seed of two bytes, and a seed of blanks with the later fields missing.
  for (std::string bad : {std::string("{}"), text.substr(0, text.size() - 1) + ",\"x\":1}",
                          std::string(R"({"origin":"o","deviceId":"d","seed":[1,2],"selectedProfile":{"id":"p","name":"n"},"expiresAt":1})"),
                          std::string(R"({"origin":"o","deviceId":"d","seed":[)") + std::string(31 * 2, ' ') + "]}"}) {
    EXPECT_FALSE(read_lan_device(bad)) << bad;
  }

  // The same entry goes through four states in turn: missing, stored, damaged and unreadable.
  platform::MemoryCredentialStore store;
  auto config = config_with("https://id.halvenrod.ru/",
                            R"(,"lan":{"origin":"https://home.example.net/","serverAddress":"10.0.0.2:25565","serverId":"home"})");
  auto entry = device_entry(store, config, *config.lan);
  ASSERT_TRUE(entry);
  auto none = load_lan_device(*entry);
  ASSERT_TRUE(none);
  // The result itself succeeded and the optional inside is empty: a missing entry is not an error.
  EXPECT_FALSE(*none);
  ASSERT_TRUE(entry->store(text));
  // The star unwraps the result, so this tests that the optional inside holds a device.
  EXPECT_TRUE(*load_lan_device(*entry));
  ASSERT_TRUE(entry->store("{broken"));
  EXPECT_EQ(user_message(load_lan_device(*entry).error()), "Привязка устройства повреждена");
  // The entry still holds broken text here, yet the answer is the store message, because a failed
  // read returns before parsing.
  store.refuse_read(true);
  EXPECT_EQ(user_message(load_lan_device(*entry).error()), "Системное хранилище доверенного устройства недоступно");
}

TEST(AuthServiceUrl, JoinsBelowTheBase) {
  struct Case {
    std::string_view base, expected;
  };
  // Whether the base ends in no slash, one or three, exactly one must stand before the relative
  // path. The port stays, while the query and fragment of the base are dropped.
  const Case cases[] = {
      {"https://id.halvenrod.ru/", "https://id.halvenrod.ru/web/registration"},
      {"https://id.halvenrod.ru", "https://id.halvenrod.ru/web/registration"},
      {"https://id.halvenrod.ru/api", "https://id.halvenrod.ru/api/web/registration"},
      {"https://id.halvenrod.ru/api///", "https://id.halvenrod.ru/api/web/registration"},
      {"https://id.halvenrod.ru:8443/api/", "https://id.halvenrod.ru:8443/api/web/registration"},
      {"https://id.halvenrod.ru/api/?v=1#top", "https://id.halvenrod.ru/api/web/registration"},
  };
  for (const auto& c : cases) {
    auto joined = auth_service_url(config_with(c.base), "web/registration");
    ASSERT_TRUE(joined) << c.base;
    EXPECT_EQ(joined->href(), c.expected);
  }
  // A plain http base is accepted when the configuration is read; the refusal comes from the HTTPS
  // check on the joined address.
  auto plain = auth_service_url(config_with("http://id.halvenrod.ru/"), "web/registration");
  ASSERT_FALSE(plain);
  EXPECT_EQ(user_message(plain.error()), "Для сервера требуется защищённое HTTPS-соединение");
}
