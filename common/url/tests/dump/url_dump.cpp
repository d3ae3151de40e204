// Prints the parse result of each case as one JSON object per line, in the shape the
// reference script prints for the URL API (href, protocol, username, ..., origin), or
// {"failure":true}. Reads cases from stdin, one per line: the input in hex, then a space
// and the base in hex, or "-" for no base, and optionally a space and a new pathname in hex
// to set on the parsed URL. Hex keeps tabs, newlines and any byte intact.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "common/url/url.hpp"

namespace {

std::optional<std::string> unhex(const std::string& s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

int main() {
  namespace url = halvenrod::url;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) return 2;
    const auto input = unhex(line.substr(0, space));
    std::string base_field = line.substr(space + 1);
    std::optional<std::string> new_pathname;
    if (const auto second = base_field.find(' '); second != std::string::npos) {
      new_pathname = unhex(base_field.substr(second + 1));
      if (!new_pathname) return 2;
      base_field.resize(second);
    }
    if (!input) return 2;

    std::optional<url::Url> base;
    bool base_failed = false;
    if (base_field != "-") {
      const auto base_text = unhex(base_field);
      if (!base_text) return 2;
      auto b = url::parse(*base_text);
      if (b) {
        base = std::move(*b);
      } else {
        base_failed = true;
      }
    }
    auto u = base_failed ? std::expected<url::Url, url::ParseError>(std::unexpected(url::ParseError::MissingScheme))
                         : url::parse(*input, base ? &*base : nullptr);
    if (!u) {
      std::cout << "{\"failure\":true}\n";
      continue;
    }
    if (new_pathname) u->set_pathname(*new_pathname);
    const auto port = u->port();
    std::cout << "{\"href\":" << quote(u->href()) << ",\"protocol\":" << quote(u->scheme() + ":")
              << ",\"username\":" << quote(u->username()) << ",\"password\":" << quote(u->password())
              << ",\"host\":" << quote(u->host()) << ",\"hostname\":" << quote(u->hostname())
              << ",\"port\":" << quote(port ? std::to_string(*port) : "")
              << ",\"pathname\":" << quote(u->pathname()) << ",\"search\":" << quote(u->search())
              << ",\"hash\":" << quote(u->hash()) << ",\"origin\":" << quote(u->origin().serialize())
              << "}\n";
  }
  return 0;
}
