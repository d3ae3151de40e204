#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "testsupport/server.hpp"
#include "testsupport/test_ca.hpp"

namespace halvenrod::testsupport {
namespace {

std::optional<std::string> current(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

ScopedTestHooks::ScopedTestHooks(std::vector<std::string> connect_to, bool trust_test_ca)
    : old_ca_(current("HALV_TEST_CA_FILE")), old_connect_to_(current("HALV_TEST_CONNECT_TO")) {
  unsetenv("HALV_TEST_CA_FILE");
  if (trust_test_ca) {
    if (auto ca = TestCa::shared()) setenv("HALV_TEST_CA_FILE", (*ca)->cert_file().c_str(), 1);
  }
  if (connect_to.empty())
    unsetenv("HALV_TEST_CONNECT_TO");
  else
    setenv("HALV_TEST_CONNECT_TO", fmt::format("{}", fmt::join(connect_to, ",")).c_str(), 1);
}

ScopedTestHooks::~ScopedTestHooks() {
  restore("HALV_TEST_CA_FILE", old_ca_);
  restore("HALV_TEST_CONNECT_TO", old_connect_to_);
}

std::string ScopedTestHooks::route(std::string_view host, std::uint16_t port,
                                   const Server& server) {
  return fmt::format("{}:{}:127.0.0.1:{}", host, port, server.port());
}

}  // namespace halvenrod::testsupport
