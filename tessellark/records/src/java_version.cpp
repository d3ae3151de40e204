/*
 * Reads and writes the optional Java requirement of a version through one field table, so both
 * directions share the same keys. JSON null stands for an empty optional.
 */
#include "tessellark/records/java_version.hpp"

#include "common/json/fields.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr auto kJavaVersionTable = json::table<VersionJavaVersion>(
    "VersionJavaVersion", {},
    json::field<&VersionJavaVersion::component>("component", json::Presence::Optional),
    json::field<&VersionJavaVersion::majorVersion>("majorVersion"));

}  // namespace

// The component may be absent from the object, but majorVersion must be there.
json::Result<std::optional<VersionJavaVersion>> deserialize_java_version(json::Reader& r) {
  return json::OptionalOf<VersionJavaVersion, json::Nested<kJavaVersionTable>>::read(r);
}

void write_java_version(json::Writer& w, const std::optional<VersionJavaVersion>& java) {
  (void)json::OptionalOf<VersionJavaVersion, json::Nested<kJavaVersionTable>>::write(w, java);
}

// Adds a key and its value, so the writer must be inside an open object; write_java_version emits
// the bare value.
void serialize_java_version_entry(json::Writer& w, const std::optional<VersionJavaVersion>& java) {
  w.key("javaVersion");
  write_java_version(w, java);
}

}  // namespace tessellark
