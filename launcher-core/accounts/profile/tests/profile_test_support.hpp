#pragma once
// A signed-in launcher talking to the fake HALV ID, with an in-memory credential store.

#include <gtest/gtest.h>

#include "core/auth/sign_in.hpp"
#include "core/fixtures/account_test.hpp"

namespace halvenrod::core::testing {

class SignedInTest : public fixtures::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto signed_in = sign_in_with_password(context(), "Steve", "correct horse");
    ASSERT_TRUE(signed_in) << signed_in.error();
  }

  Session cached() { return cache_.lock()->value(); }
};

}  // namespace halvenrod::core::testing
