#pragma once
// Header fields in arrival order. Names compare case-insensitively; repeated fields are
// kept as separate entries (Set-Cookie, Link, ...), never merged.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvenrod::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

// A field name is an RFC 9110 token; a value holds no control characters other than tab
// (so no CR or LF that could smuggle a second header into the request).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace halvenrod::http
