// The credential entries against a real Secret Service (run under with-secret-service.sh).

#include <gtest/gtest.h>

#include "core/credentials/credential_entries.hpp"
#include "platform/credentials/credential_store.hpp"

using namespace halvenrod;
using namespace halvenrod::core;

TEST(RealCredentialStore, SessionRoundTrip) {
  auto store = platform::make_system_credential_store();
  ASSERT_TRUE(store);
  // Entries may survive from an earlier run, so the slot is emptied first; the result is dropped
  // because the read below checks the outcome.
  const std::string auth = "https://id.test.invalid/";
  (void)delete_stored_session(*store, auth);

  auto empty = read_stored_session(*store, auth);
  EXPECT_FALSE(empty.session);
  // The message is dereferenced only when the expectation fails, which is exactly when it holds a
  // value.
  EXPECT_FALSE(empty.account_error) << *empty.account_error;

  const Session session{"access", "client", {"f81d4fae7dec11d0a76500a0c91e6bf6", "Steve"}};
  ASSERT_TRUE(save_session(*store, auth, session));
  auto stored = read_stored_session(*store, auth);
  EXPECT_EQ(stored.session, session);

  // Too long for every store: refused, the previous session kept.
  auto refused = save_session(*store, auth, Session{std::string(1300, 'a'), "c", session.selected_profile});
  // The 1300-byte token makes this save fail, and the read after it shows that a failed save
  // leaves the stored entry as it was.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Системное хранилище не сохранило сессию. Пароль на диск не записан");
  EXPECT_EQ(read_stored_session(*store, auth).session, session);

  ASSERT_TRUE(delete_stored_session(*store, auth));
  EXPECT_FALSE(read_stored_session(*store, auth).session);
  // Nothing is left to delete by now, and that still counts as success.
  EXPECT_TRUE(delete_stored_session(*store, auth));
}
