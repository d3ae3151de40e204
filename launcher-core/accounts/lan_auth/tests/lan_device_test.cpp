/*
 * Checks the device record's JSON form and the loading of it from a credential store. A record is
 * written, read back and then damaged in several ways; the same text then passes through an
 * in-memory store to tell absent, present, damaged and unreadable records apart. No server is
 * involved.
 */
#include <gtest/gtest.h>

#include "core/config/launcher_config.hpp"
#include "core/fixtures/test_launcher_config.hpp"
#include "core/lan_auth/lan_device.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;

using fixtures::launcher_config_for;

TEST(LanDeviceRecord, StrictReadingAndStoreSentences) {
  // The id and the profile id are not real ones: reading checks the shape of the record, not its
  // binding to a key.
  LanDevice device{.origin = "https://home.example.net/", .device_id = "id", .seed = {},
                   .selected_profile = {"p", "Steve"}, .expires_at = 5};
  // Puts the highest byte value in the last place, so a dropped final element or a narrower number
  // would show.
  device.seed[31] = 255;
  const std::string text = write_lan_device(device);
  auto back = read_lan_device(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->seed[31], 255);
  EXPECT_EQ(back->expires_at, 5u);
  // A record whose seed holds `zeros` zero bytes followed by `tail`.
  const auto with_seed = [](int zeros, std::string_view tail) {
    std::string seed = "0";
    // Starts at 1 because the string already holds one zero; 31 zeros and a tail of ",255" make 32
    // elements.
    for (int i = 1; i < zeros; ++i) seed += ",0";
    return R"({"origin":"o","deviceId":"d","seed":[)" + seed + std::string(tail) +
           R"(],"selectedProfile":{"id":"p","name":"n"},"expiresAt":1})";
  };
  EXPECT_TRUE(read_lan_device(with_seed(31, ",255")));
  // Covers missing members, an unknown key added to a good record, seeds of 2, 0, 31 and 33
  // elements, and a 32-element seed whose last value does not fit in a byte.
  for (std::string bad : {std::string("{}"), text.substr(0, text.size() - 1) + ",\"x\":1}",
                          std::string(R"({"origin":"o","deviceId":"d","seed":[1,2],"selectedProfile":{"id":"p","name":"n"},"expiresAt":1})"),
                          std::string(R"({"origin":"o","deviceId":"d","seed":[)") + std::string(31 * 2, ' ') + "]}",
                          with_seed(31, ""), with_seed(33, ""), with_seed(31, ",256")}) {
    EXPECT_FALSE(read_lan_device(bad)) << bad;
  }

  platform::MemoryCredentialStore store;
  auto config = launcher_config_for("https://id.halvenrod.ru/",
                            R"(,"lan":{"origin":"https://home.example.net/","serverAddress":"10.0.0.2:25565","serverId":"home"})");
  auto entry = device_entry(store, config, *config.lan);
  ASSERT_TRUE(entry);
  auto none = load_lan_device(*entry);
  ASSERT_TRUE(none);
  // Nothing stored is a success with an empty optional, not an error.
  EXPECT_FALSE(*none);
  ASSERT_TRUE(entry->store(text));
  EXPECT_TRUE(*load_lan_device(*entry));
  // The store reads this back without trouble, so the failure comes from parsing and gets the
  // "damaged" sentence.
  ASSERT_TRUE(entry->store("{broken"));
  EXPECT_EQ(user_message(failure_of(load_lan_device(*entry))), "Привязка устройства повреждена");
  // With reading refused the record is never parsed, so the user hears about the store and not
  // about damage.
  store.refuse_read(true);
  EXPECT_EQ(user_message(failure_of(load_lan_device(*entry))), "Системное хранилище доверенного устройства недоступно");
}
