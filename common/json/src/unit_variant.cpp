/*
 * Reads an enum variant that carries no data, written either as a plain string or as an object
 * with one key whose value is null. A peek at the type picks the form, and both forms look the
 * name up in the same list and return its index. Failures, whether passed on from the reader or
 * found here, come back as errors.
 */
#include <optional>

#include "common/json/fields.hpp"

namespace halvenrod::json {

Result<std::size_t> read_unit_variant(Reader& r, const UnitVariants& variants) {
  // The launcher's own records name the enumeration in their errors; the game-install
  // documents answer every wrong shape with "expected value".
  const bool named = !variants.expected.empty();
  auto wrong_shape = [&]() { return named ? r.invalid_value("map", "map with a single key") : r.custom("expected value"); };
  auto find = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < variants.names.size(); ++i) {
      // Matching is exact and case-sensitive, and the first of two equal names wins.
      if (variants.names[i] == name) return i;
    }
    return std::nullopt;
  };

  auto type = r.peek();
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type == Type::String) {
    auto text = r.read_string_view();
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto index = find(*text)) return *index;
    return std::unexpected(r.unknown_variant(*text, variants.names));
  }
  if (*type != Type::Object) {
    return std::unexpected(named ? r.invalid_type(variants.expected) : r.custom("expected value"));
  }

  if (auto ok = r.begin_object(named ? variants.expected : "an enum"); !ok) return std::unexpected(std::move(ok.error()));
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // No first key means the object is empty, so there is no variant to name.
  if (!*key) return std::unexpected(wrong_shape());
  auto index = find(**key);
  if (!index) {
    const std::string name(**key);
    return std::unexpected(r.unknown_variant(name, variants.names));
  }
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (!*is_null) return std::unexpected(r.invalid_type(named ? "unit variant" : "unit"));
  auto end = r.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  // A second key is refused even if it repeats the first: {"A":null,"A":null} fails.
  if (*end) return std::unexpected(wrong_shape());
  return *index;
}

}  // namespace halvenrod::json
