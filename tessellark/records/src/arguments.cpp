/*
 * Reads and writes the game and jvm argument lists, in which an element is either a plain string
 * or an object with a value and optional rules. Reading runs from the table of both lists into
 * deserialize_argument_list, which buffers an element, looks at its JSON kind and hands anything
 * but a string to the conditional reader. Writing goes back through the same tables and follows
 * the alternative the variant holds, so a lone string and an array of one string stay distinct.
 */
#include "tessellark/records/arguments.hpp"

#include "common/json/fields.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum VersionArgument";

// Buffers the whole value first, because the reader cannot step back once the first of the two
// forms has been tried. The plain error text is turned into a reader error through r.custom.
json::Result<SingleOrVec> read_single_or_vec(json::Reader& r) {
  auto raw = r.read_value();
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto single_or_vec = deserialize_single_or_vec(*raw);
  if (!single_or_vec) return std::unexpected(r.custom(single_or_vec.error()));
  return std::move(*single_or_vec);
}

void write_single_or_vec(json::Writer& w, const SingleOrVec& value) {
  if (const auto* one = std::get_if<std::string>(&value)) {
    w.string(*one);
    return;
  }
  w.begin_array();
  for (const std::string& text : std::get<std::vector<std::string>>(value)) w.string(text);
  w.end_array();
}

// Names one codec pair for both directions, so a change to the accepted form of value or rules has
// to be made in its reader and its writer together.
constexpr auto kConditionalTable = json::table<VersionConditionalArgument>(
    "VersionConditionalArgument", {},
    json::field<&VersionConditionalArgument::value, json::Via<read_single_or_vec, write_single_or_vec>>("value"),
    json::field<&VersionConditionalArgument::rules, json::Via<deserialize_rule_list, write_rule_list>>(
        "rules", json::Presence::Optional));

// std::get throws on any other alternative, so a further kind of argument would need its own
// branch here.
void write_argument(json::Writer& w, const VersionArgument& argument) {
  if (const auto* plain = std::get_if<std::string>(&argument)) {
    w.string(*plain);
  } else {
    (void)json::write(w, kConditionalTable, std::get<VersionConditionalArgument>(argument));
  }
}

void write_argument_list(json::Writer& w, const std::vector<VersionArgument>& list) {
  w.begin_array();
  for (const VersionArgument& argument : list) write_argument(w, argument);
  w.end_array();
}

using ArgumentListCodec = json::Via<deserialize_argument_list, write_argument_list>;

constexpr auto kArgumentsTable = json::table<VersionArguments>(
    "VersionArguments", {},
    json::field<&VersionArguments::game, ArgumentListCodec, json::OmitEmpty>("game", json::Presence::Defaulted),
    json::field<&VersionArguments::jvm, ArgumentListCodec, json::OmitEmpty>("jvm", json::Presence::Defaulted));

}  // namespace

std::expected<SingleOrVec, std::string> deserialize_single_or_vec(const json::Value& value) {
  if (value.kind() == json::Value::Kind::String) return SingleOrVec(std::string(value.str()));
  if (value.kind() == json::Value::Kind::Array) {
    std::vector<std::string> texts;
    texts.reserve(value.items().size());
    for (const json::Value& item : value.items()) {
      // Leaving the loop early makes texts shorter than the array, and the size check below then
      // refuses it: ["a", 1, "b"] stops with one text against three items. An empty array passes
      // with 0 == 0 and gives an empty vector.
      if (item.kind() != json::Value::Kind::String) break;
      texts.emplace_back(item.str());
    }
    if (texts.size() == value.items().size()) return SingleOrVec(std::move(texts));
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum SingleOrVec"));
}

std::expected<VersionConditionalArgument, std::string> deserialize_conditional_argument(const json::Value& value) {
  // Replayed from memory: the element was buffered whole to try the kinds in turn.
  json::Reader r(value, json::Location{}, std::string());
  auto conditional = json::read(r, kConditionalTable);
  // Only the message is handed on, since this reader started from an empty location and path.
  if (!conditional) return std::unexpected(std::move(conditional.error().message));
  return std::move(*conditional);
}

json::Result<std::vector<VersionArgument>> deserialize_argument_list(json::Reader& r) {
  std::vector<VersionArgument> list;
  auto ok = json::read_seq(r, [&](std::size_t, json::Reader& v) -> json::Result<void> {
    auto element = v.read_value();
    if (!element) return std::unexpected(std::move(element.error()));
    if (element->kind() == json::Value::Kind::String) {
      list.emplace_back(std::string(element->str()));
      return {};
    }
    auto conditional = deserialize_conditional_argument(*element);
    // The detailed reason is dropped for the general variant message, raised on the element's own
    // reader v.
    if (!conditional) return std::unexpected(v.custom(kNoVariant));
    list.emplace_back(std::move(*conditional));
    return {};
  });
  // A single bad element fails the whole list; the elements gathered so far are discarded.
  if (!ok) return std::unexpected(std::move(ok.error()));
  return list;
}

json::Result<std::optional<VersionArguments>> deserialize_arguments(json::Reader& r) {
  return json::OptionalOf<VersionArguments, json::Nested<kArgumentsTable>>::read(r);
}

void write_arguments(json::Writer& w, const std::optional<VersionArguments>& arguments) {
  (void)json::OptionalOf<VersionArguments, json::Nested<kArgumentsTable>>::write(w, arguments);
}

void serialize_argument_list(json::Writer& w, std::string_view key, const std::vector<VersionArgument>& list) {
  w.key(key);
  write_argument_list(w, list);
}

// Writes the key without looking at arguments, so a caller that wants no entry for an absent value
// must test before calling.
void serialize_arguments_entry(json::Writer& w, const std::optional<VersionArguments>& arguments) {
  w.key("arguments");
  write_arguments(w, arguments);
}

}  // namespace tessellark
