/*
 * Pins down parsing, the getters, origins, joining and the pathname setter through the public URL
 * interface. Most tests walk a table and attach the input to each failure, so one bad row doesn't
 * hide the others. must_parse supplies URLs that are expected to be valid, while failures are
 * checked on the result of parse or join itself.
 */
#include "common/url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::url {
namespace {

// A failed parse is recorded against the text and yields a default Url, so the calling test
// carries on instead of throwing on an empty result.
Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto u = parse(text, base);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(Url{});
}

// Each row gives the input, then the expected components. A port of {} means none is stored, as
// for a scheme's default port, whereas 0 is a real port and stays in href. In "0xa.1" the first
// part is hex 10 and the last fills the remaining three bytes, giving 10.0.0.1. Host case is
// folded for https but kept for "sc".
TEST(Url, NormalisesWhatConfigurationChecksLookAt) {
  const struct {
    std::string_view input;
    std::string_view href, scheme, hostname;
    HostKind kind;
    std::optional<std::uint16_t> port;
    std::string_view pathname;
  } cases[] = {
      {"HTTPS://Example.COM", "https://example.com/", "https", "example.com", HostKind::Domain, {}, "/"},
      {"https://example.com:443/catalog.json", "https://example.com/catalog.json", "https", "example.com",
       HostKind::Domain, {}, "/catalog.json"},
      {"https://example.com:8443", "https://example.com:8443/", "https", "example.com", HostKind::Domain,
       8443, "/"},
      {"https://example.com:0/", "https://example.com:0/", "https", "example.com", HostKind::Domain, 0, "/"},
      {"http://h:80/a/./b/../c", "http://h/a/c", "http", "h", HostKind::Domain, {}, "/a/c"},
      {"https://10.0.0.1/", "https://10.0.0.1/", "https", "10.0.0.1", HostKind::Ipv4, {}, "/"},
      {"https://0xa.1/", "https://10.0.0.1/", "https", "10.0.0.1", HostKind::Ipv4, {}, "/"},
      {"https://[0:0::1]:8443/", "https://[::1]:8443/", "https", "[::1]", HostKind::Ipv6, 8443, "/"},
      {"file:///C:/x", "file:///C:/x", "file", "", HostKind::Empty, {}, "/C:/x"},
      {"mailto:a@b", "mailto:a@b", "mailto", "", HostKind::None, {}, "a@b"},
      {"sc://Host/p", "sc://Host/p", "sc", "Host", HostKind::Opaque, {}, "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Url u = must_parse(c.input);
    EXPECT_EQ(u.href(), c.href);
    EXPECT_EQ(u.scheme(), c.scheme);
    EXPECT_EQ(u.hostname(), c.hostname);
    EXPECT_EQ(u.host_kind(), c.kind);
    EXPECT_EQ(u.port(), c.port);
    EXPECT_EQ(u.pathname(), c.pathname);
  }
}

TEST(Url, CredentialsQueryAndFragmentArePresentOrAbsent) {
  const Url plain = must_parse("https://h/p");
  EXPECT_FALSE(plain.has_credentials());
  EXPECT_FALSE(plain.query().has_value());
  EXPECT_FALSE(plain.fragment().has_value());

  // An empty fragment or query is still there, though the URL API shows it as "".
  const Url empty = must_parse("https://h/p?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");

  // The last "@" ends the credentials, so the password is "p@ss" and its inner "@" is stored as
  // %40.
  const Url creds = must_parse("https://us er:p@ss@h/?a b#c d");
  EXPECT_TRUE(creds.has_credentials());
  EXPECT_EQ(creds.username(), "us%20er");
  EXPECT_EQ(creds.password(), "p%40ss");
  EXPECT_EQ(creds.search(), "?a%20b");
  EXPECT_EQ(creds.hash(), "#c%20d");
  // Either part alone counts as credentials; a bare "@" with both parts empty does not.
  EXPECT_TRUE(must_parse("https://:p@h/").has_credentials());
  EXPECT_FALSE(must_parse("https://@h/").has_credentials());
}

// 65536 is one more than a 16-bit port can hold. "a%25b" decodes to "a%b", and the "%" is then
// forbidden in the host. "example.09" ends in a numeric label, so it is judged as IPv4, where 09
// is not valid octal. The literal with \xBC is split in two because the "c" of "cher" would
// otherwise be read as another hex digit of the escape.
TEST(Url, Failures) {
  const struct {
    std::string_view input;
    ParseError error;
  } cases[] = {
      {"", ParseError::MissingScheme},
      {"relative/path", ParseError::MissingScheme},
      {"https://", ParseError::HostMissing},
      {"https://u@/", ParseError::HostMissing},
      {"sc://:1/", ParseError::HostMissing},
      {"https://h:65536/", ParseError::InvalidPort},
      {"https://h:8o/", ParseError::InvalidPort},
      {"https://a b/", ParseError::InvalidHost},
      {"https://a%25b/", ParseError::InvalidHost},
      {"sc://a^b/", ParseError::InvalidHost},
      {"https://1.2.3.4.5/", ParseError::InvalidIpv4},
      {"https://example.09/", ParseError::InvalidIpv4},
      {"https://[::1/", ParseError::InvalidIpv6},
      {"https://[1::2::3]/", ParseError::InvalidIpv6},
      {"https://b\xC3\xBC" "cher.example/", ParseError::UnsupportedDomain},
      {"https://b%C3%BCcher.example/", ParseError::UnsupportedDomain},
      {"https://XN--bcher-kva.example/", ParseError::UnsupportedDomain},
  };
  for (const auto& c : cases) {
    auto u = parse(c.input);
    // Must be fatal: error() may only be called on a result that holds no value.
    ASSERT_FALSE(u.has_value()) << c.input;
    EXPECT_EQ(u.error(), c.error) << c.input << ": " << describe(u.error());
  }
}

TEST(Url, OriginsCompareSchemeHostAndPort) {
  const Url a = must_parse("https://Example.com/catalog.json?x");
  EXPECT_EQ(a.origin().serialize(), "https://example.com");
  // The port was not written in the URL, so 443 comes from the scheme.
  EXPECT_EQ(a.port_or_default(), 443);

  const struct {
    std::string_view other;
    bool same;
  } cases[] = {
      {"https://example.com:443/other/path", true},
      {"HTTPS://EXAMPLE.COM./", false},  // a trailing dot is another host
      {"https://example.com:8443/", false},
      {"http://example.com/", false},
      {"https://cdn.example.com/", false},
      {"https://user:pw@example.com/", true},  // credentials are not part of the origin
  };
  for (const auto& c : cases) EXPECT_EQ(a.same_origin(must_parse(c.other)), c.same) << c.other;

  EXPECT_EQ(must_parse("https://h:8443/").origin().serialize(), "https://h:8443");
  EXPECT_EQ(must_parse("https://[::1]:8443/").origin().serialize(), "https://[::1]:8443");
  // The origin is that of the URL inside the blob path.
  EXPECT_EQ(must_parse("blob:https://h/x").origin().serialize(), "https://h");

  // Opaque origins are never the same, not even as themselves.
  const Url opaque = must_parse("sc://h/");
  EXPECT_EQ(opaque.origin().serialize(), "null");
  EXPECT_FALSE(opaque.same_origin(opaque));
  EXPECT_FALSE(must_parse("file:///x").same_origin(must_parse("file:///x")));
}

TEST(Url, JoinsResolveRelativeReferences) {
  const Url api = must_parse("https://h/api/?x#y");
  const struct {
    std::string_view base, reference, href;
  } cases[] = {
      {"https://h/api/", "launcher/register", "https://h/api/launcher/register"},
      {"https://h/api/?x#y", "auth/refresh", "https://h/api/auth/refresh"},
      {"https://h/api/", "auth/refresh?v=2", "https://h/api/auth/refresh?v=2"},
      {"https://h/api", "auth/refresh", "https://h/auth/refresh"},
      {"https://h:8443/a/b", "../c", "https://h:8443/c"},
      {"https://h/a/b", "/c", "https://h/c"},
      {"https://h/a/b", "//other/c", "https://other/c"},
      {"https://h/a/b", "?q", "https://h/a/b?q"},
      {"https://h/a/b", "#f", "https://h/a/b#f"},
      {"https://h/a/b", "http://x/", "http://x/"},
  };
  for (const auto& c : cases) {
    const Url base = must_parse(c.base);
    auto joined = base.join(c.reference);
    ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.reference;
    EXPECT_EQ(joined->href(), c.href);
  }
  // An opaque path has no segments to resolve "x" against, so this base is as good as none.
  EXPECT_EQ(failure_of(must_parse("sc:opaque").join("x")), ParseError::MissingScheme);
  // The reference has its own scheme and an empty host; the host of the base does not fill the
  // gap.
  EXPECT_EQ(failure_of(api.join("https://")), ParseError::HostMissing);
}

TEST(Url, PathnameSetterPreparesABaseForJoining) {
  // Trailing slashes trimmed to one, so that every form of the base joins the same way.
  for (std::string_view base : {"https://h/api", "https://h/api/", "https://h/api//?q#f"}) {
    Url u = must_parse(base);
    std::string path = u.pathname();
    while (path.ends_with('/')) path.pop_back();
    // For "/api//" the loop leaves "/api", and one slash is put back. The query and fragment of
    // the third base survive the setter but are dropped by the join.
    u.set_pathname(path + "/");
    EXPECT_EQ(u.join("auth/refresh")->href(), "https://h/api/auth/refresh") << base;
  }
  Url root = must_parse("https://h");
  root.set_pathname("/");
  EXPECT_EQ(root.join("auth/refresh")->href(), "https://h/auth/refresh");

  Url u = must_parse("https://h/a?q#f");
  // The setter takes its text as path only: "?" and "#" are encoded instead of starting a new
  // query or fragment, and the existing ones stay.
  u.set_pathname("/x?y#z");
  EXPECT_EQ(u.href(), "https://h/x%3Fy%23z?q#f");
  u.set_pathname("/x/../w");
  EXPECT_EQ(u.href(), "https://h/w?q#f");
  // An opaque path cannot be replaced; the call leaves the URL as it was.
  Url opaque = must_parse("mailto:a@b");
  opaque.set_pathname("/x");
  EXPECT_EQ(opaque.href(), "mailto:a@b");
}

TEST(Url, AddressesAndIllFormedUtf8) {
  // 127 is the top byte and the last part, 1, fills the lower 24 bits.
  EXPECT_EQ(must_parse("http://127.1/").ipv4(), 0x7f000001u);
  // "::" expands to four zero pieces here, and the dotted tail packs two bytes into each of the
  // last two: 1.2 is 0x0102 and 3.4 is 0x0304.
  EXPECT_EQ(must_parse("http://[1::ffff:1.2.3.4]/").ipv6(),
            (std::array<std::uint16_t, 8>{1, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}));
  EXPECT_FALSE(must_parse("http://h/").ipv4().has_value());
  // Bytes that are not UTF-8 read as U+FFFD, as decoding the text would give.
  EXPECT_EQ(must_parse("http://h/\xff\xC3").pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(must_parse("http://h/\xC3\xA9").pathname(), "/%C3%A9");
  // The replacement character is not ASCII, so in a host it fails as an internationalised name.
  EXPECT_EQ(failure_of(parse("http://\xff/")), ParseError::UnsupportedDomain);
}

}  // namespace
}  // namespace halvenrod::url
