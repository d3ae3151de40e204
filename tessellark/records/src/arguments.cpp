#include "tessellark/records/arguments.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr json::Field kArgumentsFields[] = {
    {"game", json::Presence::Defaulted},
    {"jvm", json::Presence::Defaulted},
};
constexpr json::RecordSpec kArguments{"VersionArguments", kArgumentsFields};

constexpr json::Field kConditionalFields[] = {
    {"value", json::Presence::Required},
    {"rules", json::Presence::Optional},
};
constexpr json::RecordSpec kConditional{"VersionConditionalArgument", kConditionalFields};

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum VersionArgument";

}  // namespace

std::expected<SingleOrVec, std::string> deserialize_single_or_vec(const json::Value& value) {
  if (value.kind() == json::Value::Kind::String) return SingleOrVec(std::string(value.str()));
  if (value.kind() == json::Value::Kind::Array) {
    std::vector<std::string> texts;
    texts.reserve(value.items().size());
    for (const json::Value& item : value.items()) {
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
  std::optional<SingleOrVec> text;
  std::optional<RuleList> rules;
  auto ok = json::read_record(r, kConditional, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    if (field == 1) return detail::assign(rules, deserialize_rule_list(v));
    auto raw = v.read_value();
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto single_or_vec = deserialize_single_or_vec(*raw);
    if (!single_or_vec) return std::unexpected(v.custom(single_or_vec.error()));
    text = std::move(*single_or_vec);
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error().message));
  return VersionConditionalArgument{std::move(*text), std::move(rules)};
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
    if (!conditional) return std::unexpected(v.custom(kNoVariant));
    list.emplace_back(std::move(*conditional));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return list;
}

json::Result<std::optional<VersionArguments>> deserialize_arguments(json::Reader& r) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<VersionArguments>();
  VersionArguments arguments;
  auto ok = json::read_record(r, kArguments, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    return detail::assign(field == 0 ? arguments.game : arguments.jvm, deserialize_argument_list(v));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return std::optional<VersionArguments>(std::move(arguments));
}

void serialize_argument_list(json::Writer& w, std::string_view key, const std::vector<VersionArgument>& list) {
  w.key(key).begin_array();
  for (const VersionArgument& argument : list) {
    if (const auto* plain = std::get_if<std::string>(&argument)) {
      w.string(*plain);
      continue;
    }
    const auto& conditional = std::get<VersionConditionalArgument>(argument);
    w.begin_object().key("value");
    if (const auto* one = std::get_if<std::string>(&conditional.value)) {
      w.string(*one);
    } else {
      w.begin_array();
      for (const std::string& text : std::get<std::vector<std::string>>(conditional.value)) w.string(text);
      w.end_array();
    }
    w.key("rules");
    if (conditional.rules) {
      write_rule(w, *conditional.rules);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
}

void serialize_arguments_entry(json::Writer& w, const std::optional<VersionArguments>& arguments) {
  w.key("arguments");
  if (!arguments) {
    w.null();
    return;
  }
  w.begin_object();
  if (!arguments->game.empty()) serialize_argument_list(w, "game", arguments->game);
  if (!arguments->jvm.empty()) serialize_argument_list(w, "jvm", arguments->jvm);
  w.end_object();
}

}  // namespace tessellark
