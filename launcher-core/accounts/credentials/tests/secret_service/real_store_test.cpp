// The credential entries against a real Secret Service (run under with-secret-service.sh).

#include <gtest/gtest.h>

#include "core/credentials/credential_entries.hpp"
#include "platform/credentials/credential_store.hpp"

using namespace halvenrod;
using namespace halvenrod::core;

TEST(RealCredentialStore, SessionRoundTrip) {
  auto store = platform::make_system_credential_store();
  ASSERT_TRUE(store);
  const std::string auth = "https://id.test.invalid/";
  (void)delete_stored_session(*store, auth);

  // The deletion above clears leftovers of an earlier run, so this read meets a missing entry: no
  // session and no explanation.
  auto empty = read_stored_session(*store, auth);
  EXPECT_FALSE(empty.session);
  // The message is evaluated only when the check fails, which is when account_error holds a value.
  EXPECT_FALSE(empty.account_error) << *empty.account_error;

  // The profile id has no dashes here, and must still pass the validation done on reading.
  const Session session{"access", "client", {"f81d4fae7dec11d0a76500a0c91e6bf6", "Steve"}};
  ASSERT_TRUE(save_session(*store, auth, session));
  auto stored = read_stored_session(*store, auth);
  EXPECT_EQ(stored.session, session);

  // The longest session the launcher accepts is kept whole.
  const Session long_session{std::string(16384, 'a'), std::string(1024, 'c'), session.selected_profile};
  // Written over the short session without deleting it first, so replacement is covered too.
  ASSERT_TRUE(save_session(*store, auth, long_session));
  EXPECT_EQ(read_stored_session(*store, auth).session, long_session);

  ASSERT_TRUE(delete_stored_session(*store, auth));
  EXPECT_FALSE(read_stored_session(*store, auth).session);
  EXPECT_TRUE(delete_stored_session(*store, auth));
}
