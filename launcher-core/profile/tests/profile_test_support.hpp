/*
 * Gives account tests a starting point where sign-in has already happened. For each test the
 * fixture starts its own fake service, points a configuration at that service's address, registers
 * one account and signs in with it. Tests then act through context() and compare the outcome in
 * the session cache and the credential store.
 */
#pragma once
// A signed-in launcher talking to the fake HALV ID, with an in-memory credential store.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/auth/session_cache.hpp"
#include "core/auth/sign_in.hpp"
#include "core/config/launcher_config.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "platform/credentials/memory_credential_store.hpp"

namespace halvenrod::core::testing {

// The address is pasted between JSON quotes without escaping, so it must contain no quote or
// backslash. EXPECT is used because gtest's ASSERT macros need a function returning void.
inline LauncherConfig config_for(std::string_view auth_base) {
  auto config = read_launcher_config(
      R"({"catalogUrl":"https://files.halvenrod.ru/catalog.json","authBaseUrl":")" + std::string(auth_base) +
      R"(","publicKey":"nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=","downloadOrigins":[],)"
      R"("development":false,"portableData":true,"localClient":true})");
  EXPECT_TRUE(config) << config.error().text();
  return *config;
}

class SignedInTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    // Skipping in SetUp also skips the test body, so halv_ is still null whenever this branch is
    // taken.
    GTEST_SKIP() << "the fake account service is trusted only with the test hooks";
#endif
    auto fake = fixtures::FakeHalvId::start();
    ASSERT_TRUE(fake) << fake.error();
    halv_ = std::move(*fake);
    // The service has to be running first, since its address goes into the configuration.
    config_ = config_for(halv_->base_url());
    steve_ = halv_->add_account("Steve", "correct horse");
    auto signed_in = sign_in_with_password(context(), "Steve", "correct horse");
    ASSERT_TRUE(signed_in) << signed_in.error();
  }

  AccountContext context() { return AccountContext{config_, cache_, store_}; }
  Session cached() { return cache_.lock()->value(); }
  std::optional<std::string> stored() const {
    return store_.get(kApplicationIdentifier, session_user_name(config_.auth_base_url.href()));
  }

  // Declared first and therefore destroyed last, so the fake service outlives the members set up
  // against it.
  std::unique_ptr<fixtures::FakeHalvId> halv_;
  LauncherConfig config_;
  SessionCache cache_;
  platform::MemoryCredentialStore store_;
  Profile steve_;
};

}  // namespace halvenrod::core::testing
