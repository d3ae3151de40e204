/*
 * Builds UUIDs from text, random bytes or hashed names, and writes them back as text. Parsing
 * picks the layout by length alone, strips any wrapping and leaves the digits to the hex decoder.
 * The generated kinds all pass through with_version(), which stamps the version and variant over
 * whatever octets it is given.
 */
#include "common/crypto/uuid.hpp"

#include <algorithm>

#include "common/crypto/digest.hpp"
#include "common/crypto/hex.hpp"
#include "common/crypto/random.hpp"

namespace halvenrod::crypto {
namespace {

// The four predefined namespaces differ only in octet 3, which the argument supplies.
constexpr Uuid::Octets octets_of(std::uint8_t third) {
  // 6ba7b81x-9dad-11d1-80b4-00c04fd430c8
  return {0x6b, 0xa7, 0xb8, third, 0x9d, 0xad, 0x11, 0xd1,
          0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
}

Uuid with_version(Uuid::Octets o, int version) {
  // Replaces the high nibble and keeps the low one: 0xab becomes 0x4b for version 4. Octet 8 keeps
  // its low six bits, so 0xff becomes 0xbf.
  o[6] = static_cast<std::uint8_t>((o[6] & 0x0f) | (version << 4));
  o[8] = static_cast<std::uint8_t>((o[8] & 0x3f) | 0x80);  // RFC variant 10xx
  return Uuid(o);
}

// Reads the 8-4-4-4-12 layout.
Result<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::unexpected(Error::InvalidFormat);
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::unexpected(Error::InvalidFormat);
  std::string plain;
  plain.reserve(32);
  // Dropping the four hyphens leaves exactly 32 characters. A hyphen anywhere else is kept and
  // then fails as a hex digit.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) plain += text[i];
  Uuid::Octets o{};
  if (!hex_decode_into(plain, o)) return std::unexpected(Error::InvalidFormat);
  return Uuid(o);
}

// Folds ASCII letters only, independent of the locale; texts of different length are unequal.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// These are constant-initialised, so initialisers in other source files can rely on them.
const Uuid Uuid::kNamespaceDns{octets_of(0x10)};
const Uuid Uuid::kNamespaceUrl{octets_of(0x11)};
const Uuid Uuid::kNamespaceOid{octets_of(0x12)};
const Uuid Uuid::kNamespaceX500{octets_of(0x14)};

// Every failure becomes InvalidFormat, whatever the hex decoder reported. Version and variant bits
// are not checked.
Result<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: {
      Octets o{};
      if (!hex_decode_into(text, o)) return std::unexpected(Error::InvalidFormat);
      return Uuid(o);
    }
    case 36:
      return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::unexpected(Error::InvalidFormat);
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      if (!iequals(text.substr(0, 9), "urn:uuid:")) return std::unexpected(Error::InvalidFormat);
      // 45 characters less the 9 of the prefix leave the 36 of the hyphenated form.
      return parse_hyphenated(text.substr(9));
    default:
      return std::unexpected(Error::InvalidFormat);
  }
}

Uuid Uuid::random_v4() {
  Octets o{};
  random_fill(o);
  return with_version(o, 4);
}

Uuid Uuid::name_v3(const Uuid& name_space, ByteView name) {
  Hasher h(DigestAlgorithm::Md5);
  // The namespace must go in before the name, as the order decides the hash.
  h.update(ByteView(name_space.octets_));
  h.update(name);
  Octets o{};
  // MD5 yields exactly 16 octets, so it can be written straight into place.
  h.finish_into(o);
  return with_version(o, 3);
}

Uuid Uuid::name_v3_unscoped(ByteView name) { return with_version(md5(name), 3); }

Uuid Uuid::name_v5(const Uuid& name_space, ByteView name) {
  Hasher h(DigestAlgorithm::Sha1);
  h.update(ByteView(name_space.octets_));
  h.update(name);
  const Digest d = h.finish();
  Octets o{};
  // SHA-1 yields 20 bytes; the first 16 are kept and the last four dropped.
  std::copy_n(d.bytes().begin(), o.size(), o.begin());
  return with_version(o, 5);
}

bool Uuid::is_nil() const noexcept {
  return std::ranges::all_of(octets_, [](std::uint8_t b) { return b == 0; });
}

std::string Uuid::to_simple_string() const { return hex_encode(octets_); }

std::string Uuid::to_string() const {
  const std::string h = to_simple_string();
  std::string out;
  out.reserve(36);
  // The groups start at digits 0, 8, 12, 16 and 20 of the plain form.
  out.append(h, 0, 8).append(1, '-').append(h, 8, 4).append(1, '-').append(h, 12, 4)
      .append(1, '-').append(h, 16, 4).append(1, '-').append(h, 20, 12);
  return out;
}

}  // namespace halvenrod::crypto
