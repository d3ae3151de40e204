/*
 * Clears a fixed set of environment variables for the life of an object, sets the test ones on
 * request, and puts the old values back at the end. The environment belongs to the whole process,
 * so nested objects must end in reverse order.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

#include "testsupport/server.hpp"
#include "testsupport/test_ca.hpp"

namespace halvenrod::testsupport {
namespace {

constexpr const char* kVariables[] = {
    "HALV_TEST_CA_FILE", "HALV_TEST_CONNECT_TO", "http_proxy", "https_proxy", "all_proxy",
    "HTTP_PROXY",        "HTTPS_PROXY",          "ALL_PROXY",  "no_proxy",    "NO_PROXY",
};

}  // namespace

ScopedTestHooks::ScopedTestHooks(std::vector<std::string> connect_to, bool trust_test_ca) {
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    // An unset variable is kept apart from one set to an empty string, so that the destructor can
    // unset the first and restore the second.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  if (trust_test_ca) {
    if (auto ca = TestCa::shared()) setenv("HALV_TEST_CA_FILE", (*ca)->cert_file().c_str(), 1);
  }
  if (!connect_to.empty())
    setenv("HALV_TEST_CONNECT_TO", fmt::format("{}", fmt::join(connect_to, ",")).c_str(), 1);
}

ScopedTestHooks::~ScopedTestHooks() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

std::string ScopedTestHooks::route(std::string_view host, std::uint16_t port,
                                   const Server& server) {
  return fmt::format("{}:{}:127.0.0.1:{}", host, port, server.port());
}

}  // namespace halvenrod::testsupport
