// The basic URL parser of the URL Standard, as a state machine over the input's bytes.
// Non-ASCII input is UTF-8; its bytes only ever reach percent-encoding or the host parser,
// so working on bytes instead of code points gives the same result.

#include <algorithm>
#include <string>

#include "common/text/utf8.hpp"
#include "common/url/url.hpp"
#include "host.hpp"
#include "percent_encoding.hpp"

namespace halvenrod::url {
namespace {

using detail::EncodeSet;

// The end of input is handled as one extra step after the last byte. Bytes are passed as 0 to 255,
// so -1 cannot clash with one.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The Port state drops a port equal to this one. For "file" and non-special schemes the result is
// nullopt, which equals no port number.
std::optional<std::uint16_t> default_port_of(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The third character, if there is one, must end the segment: "C:/x" and a bare "C:" count, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// The path buffer keeps percent escapes as they were typed, so the escaped spellings of a dot have
// to be recognised too.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

}  // namespace

// Holds one parse: the input, the URL being built and the position shared by the states. run()
// moves url_ out and does not reset pointer_, so an object is good for one run. base_ is not owned
// and must stay alive until run() returns.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}
  // Runs from the path start state on an existing URL, as the pathname setter does.
  Parser(std::string input, Url url)
      : input_(std::move(input)), base_(nullptr), url_(std::move(url)), path_override_(true) {}

  std::expected<Url, ParseError> run();

 private:
  // Going through unsigned char keeps a 0xff byte from turning into -1 and ending the parse early.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // Leaves out the current byte, whereas from_pointer() includes it.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  // Reads url_.scheme_, so the answer holds only once the scheme has been set.
  bool special() const { return special_scheme(url_.scheme_); }
  void set_host(detail::Host host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
    url_.ipv4_ = host.ipv4;
    url_.ipv6_ = host.ipv6;
  }
  void copy_host_from_base() {
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.ipv4_ = base_->ipv4_;
    url_.ipv6_ = base_->ipv6_;
  }
  // A file URL keeps a drive letter that is its whole path, so ".." cannot leave the drive. On an
  // empty path nothing happens, so ".." cannot climb above the root.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  std::string input_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t pointer_ = 0;
  // While this is set, '?' and '#' are percent-encoded as path text instead of starting a query or
  // fragment.
  bool path_override_ = false;
};

// Each turn hands the byte at pointer_ to the current state. A state that wants its successor to
// see the same byte decrements pointer_, which cancels the loop's increment. buffer collects the
// token being read and has to be empty when a new one starts; the exception is a drive letter
// handed from FileHost to Path.
std::expected<Url, ParseError> Parser::run() {
  State state = path_override_ ? State::PathStart : State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer_;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before another state
          // uses it.
          buffer.clear();
          // "file" is a special scheme as well, so it has to be tested before the other special
          // cases.
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            // With the base's own scheme the input may still be relative: "http:x" against an http
            // base resolves like "x".
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            // OpaquePath appends to path_[0], so that element has to exist before the state is
            // entered.
            url_.path_.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          url_.scheme_.clear();
          state = State::NoScheme;
          // There was no scheme after all, as in "a/b". The loop's increment brings this to 0, and
          // the whole input is read again as a relative reference.
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        // Nothing can be resolved against an opaque base except a bare fragment, for which the
        // base lends its scheme, path and query.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
          return std::unexpected(ParseError::MissingScheme);
        } else if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --pointer_;
        } else {
          state = State::File;
          --pointer_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::Relative;
          --pointer_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::Relative:
        // Has to precede the special() call in the next condition, which looks at this scheme.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          copy_host_from_base();
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // No branch below handles the end of input, so an empty reference keeps the base's path
          // and query but not its fragment.
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            // A new path replaces the base's query and last segment: "c" against "/a/b?q" gives
            // "/a/c".
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --pointer_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          copy_host_from_base();
          url_.port_ = base_->port_;
          state = State::Path;
          --pointer_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier '@' turns out to be part of the credentials: "a@b@h" gives the user name
          // "a%40b" and the host "h". '%' is not in the Userinfo set, so "%40" is not escaped a
          // second time.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first ':' separates name and password and is dropped; later ones are escaped
            // into the password. The flag lives outside this loop because a further '@' continues
            // the same credentials.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::percent_encode_append(password_token_seen ? url_.password_ : url_.username_,
                                          static_cast<unsigned char>(b), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(ParseError::HostMissing);
          pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Inside brackets a ':' belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(ParseError::HostMissing);
          auto host = detail::parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          set_host(std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer.empty()) return std::unexpected(ParseError::HostMissing);
          auto host = detail::parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          set_host(std::move(*host));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so port is at most 65535 * 10 + 9 before the test and
              // cannot overflow, however many digits follow.
              if (port > 65535) return std::unexpected(ParseError::InvalidPort);
            }
            if (default_port_of(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer_;
        } else {
          return std::unexpected(ParseError::InvalidPort);
        }
        break;

      case State::File:
        // This state is also entered from NoScheme with a file base, when no scheme has been set
        // yet.
        url_.scheme_ = "file";
        url_.host_kind_ = HostKind::Empty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          copy_host_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that starts with a drive letter replaces the base path altogether;
            // others just replace its last segment.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::Path;
            --pointer_;
          }
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            copy_host_from_base();
            // Keeps "/x" on the base's drive: against "C:/a" it takes over "C:" as its first
            // segment. A reference with its own drive letter does not need it.
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_kind_ = HostKind::Empty;
            url_.host_.clear();
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, !special());
            if (!host) return std::unexpected(host.error());
            // For file URLs "localhost" means the same as no host. The comparison uses the parsed
            // text, which is lower-cased, so "LOCALHOST" matches too.
            if (host->kind == HostKind::Domain && host->text == "localhost") {
              host->kind = HostKind::Empty;
              host->text.clear();
            }
            set_host(std::move(*host));
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        // A special URL gets a path even if none was typed: at the end of input pointer_ steps
        // back, Path runs on kEof and adds one empty segment.
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!path_override_ && c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (!path_override_ && c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer_;
        } else if (path_override_ && url_.host_kind_ == HostKind::None) {
          // An empty pathname on a non-special URL without a host leaves one empty segment instead
          // of an empty path.
          url_.path_.emplace_back();
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') ||
            (!path_override_ && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            // With no slash after the dots, an empty segment keeps the trailing slash: "/a/b/.."
            // becomes "/a/", not "/a".
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            // Likewise "/a/." becomes "/a/", while the dot in "/a/./b" adds nothing.
            url_.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Stores "C|" as "C:", the form that shorten_path() and the base path checks look for.
            // Only the first segment can be a drive letter.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url_.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          detail::percent_encode_append(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that it survives
          // serialisation and re-parsing.
          const auto rest = remaining();
          url_.path_[0] += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          detail::percent_encode_append(url_.path_[0], static_cast<unsigned char>(c),
                                        EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == kEof || c == '#') {
          // Each switch to this state assigns query_ first, so the dereference is valid. The
          // scheme decides the set: special URLs also escape the single quote.
          detail::percent_encode_append(*url_.query_, buffer,
                                        special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        // The fragment runs to the end of the input, and a further '#' is kept as it stands. As
        // with the query, fragment_ has been assigned before the state is entered.
        if (c != kEof)
          detail::percent_encode_append(*url_.fragment_, static_cast<unsigned char>(c),
                                        EncodeSet::Fragment);
        break;
    }
    // Here the current state has already handled kEof. One that stepped back has a smaller
    // pointer_, so the next state still gets its turn at the end of input.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  url_.serialize();
  // url_ is a member, so without std::move the return would copy it.
  return std::move(url_);
}

namespace {

std::string without_tabs_and_newlines(std::string_view input) {
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  return cleaned;
}

}  // namespace

// Works on a copy whose path is emptied, because Path appends segments to what is there. The query
// and fragment stay as they were, and a URL with an opaque path is left unchanged.
void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  Url copy = *this;
  copy.path_.clear();
  // Parsing from the path start state cannot fail.
  if (auto parsed = Parser(text::decode_utf8_lossy(without_tabs_and_newlines(value)), std::move(copy)).run())
    *this = std::move(*parsed);
}

// base may be null; input without a scheme then fails with MissingScheme.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  return Parser(text::decode_utf8_lossy(without_tabs_and_newlines(input)), base).run();
}

}  // namespace halvenrod::url
