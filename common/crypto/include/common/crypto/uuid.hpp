#pragma once
// UUIDs of RFC 9562: name-based versions 3 (MD5) and 5 (SHA-1), random version 4, the
// text forms and the nil check.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/crypto/bytes.hpp"
#include "common/crypto/error.hpp"

namespace halvenrod::crypto {

class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Octets& octets) : octets_(octets) {}

  // Reads any of the four text forms, hex digits in either case:
  //   "f81d4fae7dec11d0a76500a0c91e6bf6"                 (32 hex digits)
  //   "f81d4fae-7dec-11d0-a765-00a0c91e6bf6"             (hyphenated, 36)
  //   "{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}"           (braced, 38)
  //   "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6"    (URN, 45; prefix in any case)
  static Result<Uuid> parse(std::string_view text);

  // Version 4: 122 random bits from the system's cryptographic random source.
  static Uuid random_v4();
  // Name-based versions over the namespace's 16 octets followed by the name's bytes.
  static Uuid name_v3(const Uuid& name_space, ByteView name);
  static Uuid name_v5(const Uuid& name_space, ByteView name);
  static Uuid name_v3(const Uuid& name_space, std::string_view name) {
    return name_v3(name_space, as_bytes(name));
  }
  static Uuid name_v5(const Uuid& name_space, std::string_view name) {
    return name_v5(name_space, as_bytes(name));
  }

  // Version 3 over the name's bytes alone, without a namespace: the form in which the
  // game derives offline player ids (Java's UUID.nameUUIDFromBytes).
  static Uuid name_v3_unscoped(ByteView name);
  static Uuid name_v3_unscoped(std::string_view name) { return name_v3_unscoped(as_bytes(name)); }

  // Predefined namespaces of RFC 9562.
  static const Uuid kNamespaceDns;
  static const Uuid kNamespaceUrl;
  static const Uuid kNamespaceOid;
  static const Uuid kNamespaceX500;

  constexpr const Octets& octets() const noexcept { return octets_; }
  bool is_nil() const noexcept;
  // The version field (high nibble of octet 6).
  constexpr int version() const noexcept { return octets_[6] >> 4; }

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string to_string() const;
  // 32 lower-case hex digits.
  std::string to_simple_string() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Octets octets_{};
};

}  // namespace halvenrod::crypto
