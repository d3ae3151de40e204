#include "updater/updater_trust.hpp"

#include <array>

#include "common/json/record.hpp"
#include "common/url/url.hpp"

namespace halvenrod::app {
namespace {

constexpr std::array kTrustFields = {
    json::Field{"metadataUrl", json::Presence::Required},
    json::Field{"publicKey", json::Presence::Required},
    json::Field{"installedSequence", json::Presence::Required},
};
constexpr json::RecordSpec kTrustSpec{.name = "UpdaterTrust", .fields = kTrustFields, .unknown = json::UnknownKeys::Deny};

}  // namespace

json::Result<UpdaterTrust> read_updater_trust(std::string_view text) {
  return json::read_document<UpdaterTrust>(text, [](json::Reader& reader) -> json::Result<UpdaterTrust> {
    UpdaterTrust trust;
    auto ok = json::read_record(reader, kTrustSpec, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
      if (index == 2) {
        auto sequence = r.read_u64();
        if (!sequence) return std::unexpected(std::move(sequence.error()));
        trust.installed_sequence = *sequence;
        return {};
      }
      auto text_value = r.read_string();
      if (!text_value) return std::unexpected(std::move(text_value.error()));
      if (index == 1) {
        trust.public_key = std::move(*text_value);
        return {};
      }
      auto parsed = url::parse(*text_value);
      if (!parsed) return std::unexpected(r.custom("invalid metadataUrl"));
      trust.metadata_url = std::string(parsed->href());
      return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return trust;
  });
}

}  // namespace halvenrod::app
