/*
 * Builds the embedded Download from kept members; on failure it decodes them again with the
 * position filled in, so the error can name it.
 */
#include "record_support.hpp"

namespace tessellark::detail {

json::Result<Download> read_kept_download(json::Reader& r, FlattenedMembers& kept) {
  if (auto download = deserialize_flattened_download(kept)) return download;
  kept.at = r.location();
  kept.path = r.path();
  return deserialize_flattened_download(kept);
}

}  // namespace tessellark::detail
