/*
 * Turns a stored resource into the answer for one request. The conditional headers are judged
 * first and may end in a 304; after that a byte range may cut the body to a 206 or fail with a
 * 416. Replies whose status is not 200, and methods other than GET and HEAD, get the extra headers
 * but keep their status and body. The helpers take header text as it came and report malformed
 * input instead of throwing.
 */
#include "resource.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace halvenrod::testsupport {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Drops the weakness mark, so W/"a" and "a" compare equal.
std::string_view opaque_tag(std::string_view tag) {
  tag = trim(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// If-None-Match uses the weak comparison.
bool none_match_hits(std::string_view list, const std::string& etag) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    if (item == "*" || opaque_tag(item) == opaque_tag(etag)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  // strptime needs a terminated string, which a view does not promise. The end check below refuses
  // trailing text, and timegm reads the fields as UTC whatever the local zone is.
  std::string copy(trim(text));
  std::tm tm{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  // from_chars takes no sign and reports overflow through ec. The ptr check refuses leftovers such
  // as the x in 12x.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Range {
  bool valid = false;  // syntactically one byte range
  bool satisfiable = false;
  std::uint64_t first = 0, last = 0;
};

// Bounds are inclusive. With length 100, bytes=-30 gives 70 to 99, bytes=90-200 gives 90 to 99,
// and bytes=100- is valid but not satisfiable. Input left invalid, such as bytes=9-5, makes the
// caller send the whole body.
Range parse_range(std::string_view header, std::uint64_t length) {
  Range r;
  header = trim(header);
  if (!header.starts_with("bytes=")) return r;
  std::string_view spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return r;  // multipart ranges: not served
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return r;
  auto a = trim(spec.substr(0, dash));
  auto b = trim(spec.substr(dash + 1));
  if (a.empty()) {
    auto n = parse_number(b);
    if (!n) return r;
    r.valid = true;
    if (*n == 0 || length == 0) return r;
    r.satisfiable = true;
    // A suffix longer than the body means all of it; without this test the unsigned subtraction
    // would wrap.
    r.first = *n >= length ? 0 : length - *n;
    r.last = length - 1;
    return r;
  }
  auto first = parse_number(a);
  if (!first) return r;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = parse_number(b);
    if (!last || *last < *first) return r;
  }
  r.valid = true;
  // This also catches length 0, so length - 1 below cannot wrap.
  if (*first >= length) return r;
  r.satisfiable = true;
  r.first = *first;
  r.last = last ? std::min(*last, length - 1) : length - 1;
  return r;
}

}  // namespace

Reply answer_resource(const Reply& resource, const RecordedRequest& request) {
  Reply out = resource;
  out.resource = false;
  if (resource.etag) out.headers.emplace_back("ETag", *resource.etag);
  if (resource.last_modified) out.headers.emplace_back("Last-Modified", *resource.last_modified);
  out.headers.emplace_back("Accept-Ranges", "bytes");
  if (resource.status != 200) return out;
  bool read_only = request.method == "GET" || request.method == "HEAD";
  if (!read_only) return out;

  bool not_modified = false;
  // If-None-Match decides alone when it is present: even if no tag matches, If-Modified-Since is
  // not looked at.
  if (auto inm = request.header("If-None-Match")) {
    not_modified = resource.etag && none_match_hits(*inm, *resource.etag);
  } else if (auto ims = request.header("If-Modified-Since"); ims && resource.last_modified) {
    auto since = parse_http_date(*ims);
    auto modified = parse_http_date(*resource.last_modified);
    not_modified = since && modified && *modified <= *since;
  }
  if (not_modified) {
    out.status = 304;
    out.body.clear();
    return out;
  }

  auto range_header = request.header("Range");
  if (!range_header || request.method != "GET") return out;
  // A date in If-Range must equal Last-Modified as text; the two are not compared as times.
  if (auto if_range = request.header("If-Range")) {
    std::string_view v = trim(*if_range);
    bool is_tag = v.starts_with("\"") || v.starts_with("W/");
    // A range is served only while the validator still names this representation;
    // otherwise the whole body goes out with 200. Weak tags never match here.
    bool current = is_tag ? (resource.etag && !v.starts_with("W/") &&
                             !resource.etag->starts_with("W/") && v == *resource.etag)
                          : (resource.last_modified && v == trim(*resource.last_modified));
    if (!current) return out;
  }
  const std::uint64_t length = resource.body.size();
  Range range = parse_range(*range_header, length);
  if (!range.valid) return out;
  if (!range.satisfiable) {
    out.status = 416;
    out.body.clear();
    out.headers.emplace_back("Content-Range", fmt::format("bytes */{}", length));
    return out;
  }
  out.status = 206;
  // Both ends are inclusive, hence the + 1: 90 to 99 is 10 bytes.
  out.body = resource.body.substr(range.first, range.last - range.first + 1);
  out.headers.emplace_back("Content-Range",
                           fmt::format("bytes {}-{}/{}", range.first, range.last, length));
  return out;
}

}  // namespace halvenrod::testsupport
