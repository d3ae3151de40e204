#pragma once
// Field codecs shared by the launcher's own strict records (configuration, catalog, pack
// manifest, preferences): the record table in the JSON layer walks the record, these read
// and write the values it has no built-in form for.

#include <cstddef>
#include <expected>
#include <utility>
#include <vector>

#include "common/json/fields.hpp"
#include "common/url/url.hpp"

namespace halvenrod::core {

using json::store;

// A URL text parsed by the WHATWG rules; a text that is not an absolute URL is an invalid value.
json::Result<url::Url> read_url(json::Reader& r);
void write_url(json::Writer& w, const url::Url& u);
using UrlCodec = json::Via<read_url, write_url>;

// An array whose elements are read one by one with `read_element(reader)` and appended.
template <class T, class ReadElement>
json::Result<void> read_list(json::Reader& r, std::vector<T>& out, ReadElement&& read_element) {
  return json::read_seq(r, [&](std::size_t, json::Reader& element) -> json::Result<void> {
    auto value = read_element(element);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
    return {};
  });
}

}  // namespace halvenrod::core
