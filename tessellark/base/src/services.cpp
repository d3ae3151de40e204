/*
 * Builds download addresses from fixed hosts; an asset's folder is the first two characters of its
 * hash.
 */
#include "tessellark/base/services.hpp"

#include <fmt/format.h>

namespace tessellark {

std::string java_runtime_index_url() { return fmt::format("{}{}", kMetadataHost, kJavaRuntimeIndexPath); }

std::string asset_object_url(std::string_view hash_hex) {
  // A hash starting "ab12" is found under "ab/", followed by the full hash.
  return fmt::format("{}/{}/{}", kResourcesHost, hash_hex.substr(0, 2), hash_hex);
}

}  // namespace tessellark
