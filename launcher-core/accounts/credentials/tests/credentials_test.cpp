/*
 * Tests the entry names and the session functions against an in-memory store whose open, write and
 * delete can each be made to refuse. The name tests pin the exact text that is hashed. The entry
 * test runs one store through saving, reading, refusals and deletion in sequence, so each step
 * relies on what the earlier ones left behind.
 */
#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "core/config/launcher_config.hpp"
#include "core/fixtures/test_launcher_config.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/account/session.hpp"
#include "core/digest/sha256.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;
using halvenrod::core::fixtures::launcher_config_for;

namespace {

// The defaults give equal sessions on every call, so a stored one can be compared with a fresh
// session().
Session session(std::string access = "access", std::string name = "Steve") {
  return Session{std::move(access), "client", Profile{"f81d4fae-7dec-11d0-a765-00a0c91e6bf6", std::move(name)}};
}

}  // namespace

TEST(CredentialNames, DigestOfConfigurationTexts) {
  EXPECT_EQ(session_user_name("https://id.halvenrod.ru/"), "game-session:" + sha256_bytes_hex("https://id.halvenrod.ru/"));
  // The address is taken as the URL parser writes it: with or without the final "/".
  EXPECT_EQ(launcher_config_for("https://id.halvenrod.ru").auth_base_url.href(),
            launcher_config_for("https://id.halvenrod.ru/").auth_base_url.href());
  EXPECT_NE(session_user_name("https://id.halvenrod.ru/"), session_user_name("https://id2.halvenrod.ru/"));

  const std::string device = device_user_name("https://id.halvenrod.ru/", "https://home.example.net/", "home");
  EXPECT_EQ(device, "lan-device:" + sha256_bytes_hex("https://id.halvenrod.ru/\nhttps://home.example.net/\nhome"));
  // Each of the three checks changes just one part, proving that origin, server id and account
  // address all enter the digest.
  EXPECT_NE(device, device_user_name("https://id.halvenrod.ru/", "https://home2.example.net/", "home"));
  EXPECT_NE(device, device_user_name("https://id.halvenrod.ru/", "https://home.example.net/", "home2"));
  EXPECT_NE(device, device_user_name("https://id2.halvenrod.ru/", "https://home.example.net/", "home"));
}

TEST(CredentialEntries, SaveReadDeleteAndRefusals) {
  platform::MemoryCredentialStore store;
  const std::string auth = "https://id.halvenrod.ru/";
  ASSERT_TRUE(save_session(store, auth, session()));
  // Pins the stored text itself, since a round trip alone would not notice renamed members.
  EXPECT_EQ(store.get(kApplicationIdentifier, session_user_name(auth)),
            R"({"accessToken":"access","clientToken":"client","selectedProfile":{"id":"f81d4fae-7dec-11d0-a765-00a0c91e6bf6","name":"Steve"}})");
  auto stored = read_stored_session(store, auth);
  EXPECT_EQ(stored.session, session());
  EXPECT_FALSE(stored.account_error);
  // Another account service never sees this session.
  EXPECT_FALSE(read_stored_session(store, "https://other.halvenrod.ru/").session);

  // Each refusal is switched off again before the next step, otherwise it would spoil the later
  // checks.
  store.refuse_write(true);
  EXPECT_EQ(failure_of(save_session(store, auth, session())),
            "Системное хранилище не сохранило сессию. Пароль на диск не записан");
  store.refuse_write(false);

  {
    // The entry itself keeps the store's own words for the developer.
    auto entry = session_entry(store, auth);
    ASSERT_TRUE(entry);
    // The byte 0xff never occurs in UTF-8, so the store refuses this text even though writes are
    // allowed again.
    auto refused = entry->store("\xff");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "secret is not UTF-8 text");
    store.refuse_delete(true);
    EXPECT_FALSE(failure_of(entry->remove()).empty());
    store.refuse_delete(false);
  }

  store.refuse_delete(true);
  // The refused deletions left the entry in place, so the next call still has something to delete.
  EXPECT_EQ(failure_of(delete_stored_session(store, auth)), "Не удалось удалить сессию из системного хранилища");
  store.refuse_delete(false);
  EXPECT_TRUE(delete_stored_session(store, auth));
  EXPECT_TRUE(delete_stored_session(store, auth)) << "a missing entry counts as deleted";

  // Stays on to the end: both remaining checks fail at opening, each with the sentence of its own
  // entry kind.
  store.refuse_open(true);
  EXPECT_EQ(failure_of(save_session(store, auth, session())), "Не удалось открыть системное хранилище аккаунтов");
  // The lan member has to be given here because the next line dereferences config.lan.
  auto config = launcher_config_for(auth, R"(,"lan":{"origin":"https://home.example.net","serverAddress":"10.0.0.2:25565","serverId":"home"})");
  EXPECT_EQ(failure_of(device_entry(store, config, *config.lan)),
            "Не удалось открыть системное хранилище доверенного устройства");
}

