#pragma once
// A local HTTPS server, the test hooks that make the download client trust it, and a
// fresh folder that also holds the user's cache folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "download_test_support.hpp"
#include "testsupport/server.hpp"

namespace tessellark::test {

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks to trust the test CA";
#endif
    auto started = halvenrod::testsupport::Server::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  std::string body_of(std::size_t size, char seed = 'a') {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
    return s;
  }

  halvenrod::testsupport::ScopedTestHooks hooks;
  TempFolder folder;
  std::unique_ptr<halvenrod::testsupport::Server> server;
};

}  // namespace tessellark::test
