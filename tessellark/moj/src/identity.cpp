/*
 * Gives a MojInstaller a player identity without a login and derives the UUIDs behind it. The
 * three setters write UUID and name as a pair and end in reset_identity_texts, so session values
 * never outlive the player they belonged to. moj_install combines host_name and host_offline_uuid
 * when no complete identity has been set.
 */
#include <unistd.h>

#include <climits>

#include "tessellark/moj/installer.hpp"

namespace tessellark {

namespace {
// Namespace of the host-name identities.
constexpr Uuid::Octets kHostNamespace = {0x8d, 0xf5, 0xa4, 0x64, 0x38, 0xde, 0x11, 0xec,
                                         0xaa, 0x66, 0x3f, 0xd6, 0x36, 0xee, 0x2e, 0xd7};
}  // namespace

MojInstaller& MojInstaller::reset_identity_texts() {
  user_type.clear();
  access_token.clear();
  xuid.clear();
  return *this;
}

MojInstaller& MojInstaller::set_offline_uuid(const Uuid& id) {
  uuid = id;
  player_name = id.to_string().substr(0, 8);
  return reset_identity_texts();
}

MojInstaller& MojInstaller::set_offline_name(std::string name) {
  // Hashed before the next line moves the name away; in the other order the UUID would come from a
  // moved-from string.
  uuid = Uuid::name_v3_unscoped("OfflinePlayer:" + name);
  player_name = std::move(name);
  return reset_identity_texts();
}

MojInstaller& MojInstaller::set_offline_identity(const Uuid& id, std::string name) {
  if (name.size() > 16) {
    // name[cut] is the first byte dropped; while it is a continuation byte, the cut moves back to
    // the lead byte.
    std::size_t cut = 16;
    // Never leave half a UTF-8 character behind.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  uuid = id;
  player_name = std::move(name);
  return reset_identity_texts();
}

MojInstaller moj_installer_new(MojVersion version) {
  const auto& main = default_main_dir();
  MojInstaller installer{base_installer_new(main ? *main : std::filesystem::path{})};
  installer.requested_version = std::move(version);
  return installer;
}

Uuid default_offline_uuid() {
  MojInstaller installer{BaseInstaller{}};
  installer.set_offline_name("Player");
  return installer.uuid;
}

Uuid host_offline_uuid(std::string_view host_name) { return Uuid::name_v5(Uuid(kHostNamespace), host_name); }

// The computer's name, or "localhost" when the system will not say.
std::string host_name() {
  // The zeroed spare byte keeps the text terminated even if the system truncates the name.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "localhost";
  return buffer;
}

}  // namespace tessellark
