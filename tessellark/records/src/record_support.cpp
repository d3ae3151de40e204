#include "record_support.hpp"

namespace tessellark::detail {

json::Result<std::size_t> read_unit_variant(json::Reader& r, std::span<const std::string_view> names) {
  auto type = r.peek();
  if (!type) return std::unexpected(std::move(type.error()));
  auto find = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  if (*type == json::Type::String) {
    auto text = r.read_string_view();
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto index = find(*text)) return *index;
    return std::unexpected(r.unknown_variant(*text, names));
  }
  if (*type != json::Type::Object) return std::unexpected(r.custom("expected value"));

  // The long form of a value without content: exactly one member, whose value is null.
  if (auto ok = r.begin_object("an enum"); !ok) return std::unexpected(std::move(ok.error()));
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected(r.custom("expected value"));
  auto index = find(**key);
  if (!index) {
    std::string name(**key);
    return std::unexpected(r.unknown_variant(name, names));
  }
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (!*is_null) return std::unexpected(r.invalid_type("unit"));
  auto end = r.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  if (*end) return std::unexpected(r.custom("expected value"));
  return *index;
}

json::Result<Download> read_kept_download(json::Reader& r, FlattenedMembers& kept) {
  if (auto download = deserialize_flattened_download(kept)) return download;
  kept.at = r.location();
  kept.path = r.path();
  return deserialize_flattened_download(kept);
}

}  // namespace tessellark::detail
