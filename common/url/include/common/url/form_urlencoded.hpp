#pragma once
// The application/x-www-form-urlencoded parser of the WHATWG URL Standard: pieces split on
// "&" (empty ones skipped), each at its first "=", "+" read as a space, percent escapes
// decoded. Names and values are bytes; a malformed escape stays as written.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvenrod::url {

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace halvenrod::url
