#include "tessellark/records/java_version.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {
constexpr json::Field kFields[] = {
    {"component", json::Presence::Optional},
    {"majorVersion", json::Presence::Required},
};
constexpr json::RecordSpec kJavaVersion{"VersionJavaVersion", kFields};
}  // namespace

json::Result<std::optional<VersionJavaVersion>> deserialize_java_version(json::Reader& r) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<VersionJavaVersion>();
  VersionJavaVersion java;
  auto ok = json::read_record(r, kJavaVersion, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    if (field == 0) return detail::read_optional_text(v, java.component);
    return detail::assign(java.majorVersion, v.read_u32());
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return std::optional<VersionJavaVersion>(std::move(java));
}

void serialize_java_version_entry(json::Writer& w, const std::optional<VersionJavaVersion>& java) {
  w.key("javaVersion");
  if (!java) {
    w.null();
    return;
  }
  w.begin_object().key("component");
  if (java->component) {
    w.string(*java->component);
  } else {
    w.null();
  }
  w.key("majorVersion").u64(java->majorVersion);
  w.end_object();
}

}  // namespace tessellark
