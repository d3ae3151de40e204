/*
 * Tests the UTF-8 check and both credential stores. A shared set of contract tests runs against
 * the memory store and the Secret Service alike, so code tested with the first can expect the same
 * answers from the second. The remaining tests cover what belongs to one store: switched-on
 * refusals in memory, and for the Secret Service the stored item as other clients see it, binary
 * secrets and an unreachable bus. The Secret Service tests need a running service, except the
 * last, and delete the items they store.
 */
#include "platform/credentials/credential_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/credentials/memory_credential_store.hpp"
#include "platform/process.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

using namespace std::chrono_literals;

TEST(PlatformUtf16Length, CountsCodeUnitsAndRefusesBrokenText) {
  const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xd0\x9f\xd1\x80\xd0\xb8", 3},    // "При": two bytes, one unit each
      {"\xe2\x82\xac", 1},                 // euro sign
      {"\xf0\x9f\x98\x80", 2},             // emoji: a surrogate pair
      {"\xc0\x80", std::nullopt},          // overlong NUL
      {"\xed\xa0\x80", std::nullopt},      // a lone surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xd0", std::nullopt},              // cut short
      {"\xff", std::nullopt},
  };
  // The text is printed through PrintToString because several cases are not valid UTF-8 and would
  // garble the output.
  for (const auto& [text, want] : cases) EXPECT_EQ(utf16_length(text), want) << ::testing::PrintToString(text);
}

// A unique service name per test, so runs never see each other's items.
std::string unique_service(const char* test) {
  // The process id keeps simultaneous runs apart, the test name keeps apart the tests of one run.
  return "org.halvenrod.test." + std::string(test) + "." + std::to_string(getpid());
}

// Holds a function and not a finished store, so each test makes its own, and nothing is opened
// while the tests are being registered.
struct StoreFactory {
  const char* name;
  std::function<std::unique_ptr<CredentialStore>()> make;
};

class CredentialStoreContract : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override { store = GetParam().make(); }

  // Opens a new handle on each call. A value written through one handle and read through the next
  // must therefore have come from the store.
  std::unique_ptr<CredentialEntry> entry(const std::string& service, const std::string& user) {
    auto e = store->open(service, user);
    EXPECT_TRUE(e) << e.error().message;
    return e ? std::move(*e) : nullptr;
  }

  std::unique_ptr<CredentialStore> store;
};

// Walks one entry through its life: missing, stored, replaced, deleted and missing again.
TEST_P(CredentialStoreContract, StoreReadReplaceDelete) {
  const auto service = unique_service("roundtrip");
  const std::string text =
      R"({"accessToken":"a.b.c","clientToken":"c","selectedProfile":{"id":"1","name":"Игрок"}})";

  auto missing = entry(service, "game-session:x")->get_secret();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::NoEntry);

  ASSERT_TRUE(entry(service, "game-session:x")->set_secret("first"));
  ASSERT_TRUE(entry(service, "game-session:x")->set_secret(text));  // replaces
  EXPECT_EQ(*entry(service, "game-session:x")->get_secret(), text);

  // Entries are told apart by user and by service.
  EXPECT_EQ(failure_of(entry(service, "game-session:y")->get_secret()).kind, CredentialErrorKind::NoEntry);
  EXPECT_EQ(failure_of(entry(service + ".other", "game-session:x")->get_secret()).kind,
            CredentialErrorKind::NoEntry);

  ASSERT_TRUE(entry(service, "game-session:x")->delete_credential());
  EXPECT_EQ(failure_of(entry(service, "game-session:x")->get_secret()).kind, CredentialErrorKind::NoEntry);
  // Deleting twice is not silently accepted; the second call says that nothing was there.
  auto again = entry(service, "game-session:x")->delete_credential();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, CredentialErrorKind::NoEntry);
}

TEST_P(CredentialStoreContract, LongSecretsAreKeptWholeAndBrokenTextIsRefused) {
  const auto service = unique_service("long");
  // Far beyond what some desktop stores keep per credential: sessions carry long tokens.
  std::string token(16384, 'a');
  // Adds a two-byte letter and a four-byte emoji, so the text has 16390 bytes but 16387 UTF-16
  // units, and a cut or a wrong conversion at the end would show.
  token += "\xd0\xaf\xf0\x9f\x98\x80";
  ASSERT_TRUE(entry(service, "u")->set_secret(token));
  EXPECT_EQ(*entry(service, "u")->get_secret(), token);

  // A refused write has to fail before the old value is touched, which the read below confirms.
  const auto broken = entry(service, "u")->set_secret("\xff");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, CredentialErrorKind::Refused);
  EXPECT_EQ(*entry(service, "u")->get_secret(), token);  // unchanged
  ASSERT_TRUE(entry(service, "u")->delete_credential());
}

// The last argument turns the factory's name into the test's suffix, as in
// StoreReadReplaceDelete/Memory, so a failure shows which store broke the contract.
INSTANTIATE_TEST_SUITE_P(
    Stores, CredentialStoreContract,
    ::testing::Values(StoreFactory{"Memory", [] { return std::make_unique<MemoryCredentialStore>(); }},
                      StoreFactory{"SecretService", [] { return make_system_credential_store(); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PlatformMemoryCredentialStore, RefusalsLeaveTheStoredValueAlone) {
  MemoryCredentialStore store;
  store.put("app", "u", "kept");
  store.refuse_open(true);
  EXPECT_EQ(failure_of(store.open("app", "u")).kind, CredentialErrorKind::Unavailable);
  store.refuse_open(false);

  // The entry is opened before the refusals are switched on, which shows that they reach handles
  // already in use.
  auto e = store.open("app", "u");
  ASSERT_TRUE(e);
  store.refuse_write(true);
  store.refuse_delete(true);
  EXPECT_EQ(failure_of((*e)->set_secret("new")).kind, CredentialErrorKind::Unavailable);
  EXPECT_EQ(failure_of((*e)->delete_credential()).kind, CredentialErrorKind::Unavailable);
  // Read through the store's direct access, which ignores the refusal flags.
  EXPECT_EQ(store.get("app", "u"), "kept");
  store.refuse_read(true);
  EXPECT_EQ(failure_of((*e)->get_secret()).kind, CredentialErrorKind::Unavailable);
}

// Checked with an independent client: the item carries exactly the attributes "service" and
// "user", a readable label, and the secret as text.
TEST(PlatformSecretServiceStore, ItemIsVisibleToOtherSecretServiceClients) {
  const auto service = unique_service("interop");
  auto store = make_system_credential_store();
  ASSERT_TRUE((*store->open(service, "lan-device:ab12"))->set_secret("секрет"));

  Command lookup;
  // secret-tool is the command line client that comes with libsecret; it must be installed for
  // this test.
  lookup.program = "secret-tool";
  lookup.args = {"lookup", "service", service, "user", "lan-device:ab12"};
  auto got = run_and_capture(lookup, 20s);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->std_out, "секрет");

  Command search;
  search.program = "secret-tool";
  search.args = {"search", "service", service};
  auto found = run_and_capture(search, 20s);
  ASSERT_TRUE(found);
  // Both output streams are joined, so the checks do not depend on which one the tool uses for a
  // given line.
  const auto all = found->std_out + found->std_err;
  // The label is the service and the user joined by ": ", as set_secret builds it.
  EXPECT_NE(all.find("label = " + service + ": lan-device:ab12"), std::string::npos) << all;
  EXPECT_NE(all.find("attribute.user = lan-device:ab12"), std::string::npos) << all;

  ASSERT_TRUE((*store->open(service, "lan-device:ab12"))->delete_credential());
}

TEST(PlatformSecretServiceStore, SecretThatIsNotTextIsBadData) {
  const auto service = unique_service("binary");
  // The length is given because the last byte is a NUL, which a C string would lose. The byte 0xFF
  // cannot occur in UTF-8.
  SecretValue* value = secret_value_new("\xff\xfe\x00", 3, "application/octet-stream");
  GError* err = nullptr;
  SecretSchema schema{};
  // Must be the same name as in the store's own schema, since the lookup matches it; otherwise the
  // read would end in NoEntry instead of BadData.
  schema.name = "org.halvenrod.Launcher.Credential";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "bad", value,
                                                nullptr, &err, "service", service.c_str(), "user",
                                                "u", nullptr));
  // Gives up the test's own reference; the service has its copy by now.
  secret_value_unref(value);
  auto store = make_system_credential_store();
  auto read = (*store->open(service, "u"))->get_secret();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialErrorKind::BadData);
  // Deleting does not look at the content, so an unreadable secret can still be removed.
  ASSERT_TRUE((*store->open(service, "u"))->delete_credential());
}

// Without a reachable service every operation fails as unavailable, never as "no entry"
// (which would read as "signed out" instead of an error). Runs in a fresh process so that
// no earlier connection is reused.
TEST(PlatformSecretServiceStore, UnreachableServiceIsAFailureNotAMissingEntry) {
  // In this style the child starts the test program anew instead of going on from a fork of this
  // process, so it has no D-Bus connection yet when the address is changed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 needs a successful open, which contacts nothing,
  // and Unavailable from reading, writing and deleting. _Exit ends it at once, without running
  // exit handlers.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halv-bus", 1);
        auto store = make_system_credential_store();
        auto e = store->open("org.halvenrod.test.unreachable", "u");
        const auto unavailable = [](const auto& r) { return !r && r.error().kind == CredentialErrorKind::Unavailable; };
        const bool all_unavailable = e && unavailable((*e)->get_secret()) && unavailable((*e)->set_secret("x")) &&
                                     unavailable((*e)->delete_credential());
        std::_Exit(all_unavailable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvenrod::platform
