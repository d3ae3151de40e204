// Password sign-in into a real Secret Service (run under with-secret-service.sh) against the
// fake HALV ID, with the longest access token the launcher accepts.

#include <gtest/gtest.h>

#include "core/auth/sign_in.hpp"
#include "core/config/launcher_config.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "core/fixtures/test_launcher_config.hpp"
#include "platform/credentials/credential_store.hpp"

using namespace halvenrod;
using namespace halvenrod::core;

// Follows one session through its whole life: sign-in, the stored copy, then sign-out, which must
// both revoke the token at the service and empty the store.
TEST(RealStoreSignIn, LongTokenSessionIsStoredAndReadBack) {
#ifndef HALV_TEST_HOOKS
  // Skipping returns from the test at once, so nothing below runs in a build without the hooks.
  GTEST_SKIP() << "the fake account service is trusted only with the test hooks";
#endif
  auto fake = fixtures::FakeHalvId::start();
  ASSERT_TRUE(fake) << fake.error();
  auto& halv = **fake;
  const auto steve = halv.add_account("Steve", "correct horse battery");
  ASSERT_TRUE(steve) << steve.error();
  // Must come before the sign-in, which is when the token gets issued.
  halv.set_access_token_length(16384);

  const LauncherConfig config = fixtures::launcher_config_for(halv.base_url());
  auto store = platform::make_system_credential_store();
  SessionCache cache;
  const AccountContext context{config, cache, *store};
  (void)delete_stored_session(*store, context.auth_base_text());

  auto profile = sign_in_with_password(context, "Steve", "correct horse battery");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, *steve);

  auto stored = read_stored_session(*store, context.auth_base_text());
  // A missing entry has no account_error, hence the fallback text.
  ASSERT_TRUE(stored.session) << stored.account_error.value_or("");
  EXPECT_EQ(stored.session->access_token.size(), 16384u);
  // Sign-in has to leave the same session in the store and in the cache.
  EXPECT_EQ(stored.session, *cache.lock());

  ASSERT_TRUE(sign_out(context));
  // The copy read before sign-out still holds the token, although its entry is gone by now.
  EXPECT_TRUE(halv.revoked(stored.session->access_token));
  EXPECT_FALSE(read_stored_session(*store, context.auth_base_text()).session);
}
