#pragma once
// Ed25519 (RFC 8032, pure, no context) over libsodium.
//
// Verification is strict: besides the group equation it refuses a signature whose S is
// not below the group order, a signature whose R is of small order, and a public key that
// is not a canonical encoding of a curve point or is of small order.

#include <array>
#include <cstdint>
#include <string_view>

#include "common/crypto/bytes.hpp"
#include "common/crypto/error.hpp"

namespace halvenrod::crypto {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;
using Ed25519Seed = std::array<std::uint8_t, 32>;
// libsodium's layout: the 32-byte seed followed by the 32-byte public key.
using Ed25519SecretKey = std::array<std::uint8_t, 64>;

struct Ed25519KeyPair {
  Ed25519PublicKey public_key{};
  Ed25519SecretKey secret_key{};
  Ed25519Seed seed() const noexcept;
};

// True when the 32 bytes decode to a point of the curve (RFC 8032 decoding: y below
// the field prime and an x for the given sign exists). Small-order points decode too;
// verification refuses them.
bool ed25519_point_decodes(const Ed25519PublicKey& key) noexcept;

// Exactly 32 bytes that decode to a curve point; InvalidLength or InvalidKey otherwise.
Result<Ed25519PublicKey> ed25519_public_key_from_bytes(ByteView bytes);
// Exactly 64 bytes; InvalidLength otherwise (the content is judged by verification).
Result<Ed25519Signature> ed25519_signature_from_bytes(ByteView bytes);

// Strict verification of `signature` over `message`.
bool ed25519_verify(const Ed25519PublicKey& key, ByteView message,
                    const Ed25519Signature& signature) noexcept;
inline bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                           const Ed25519Signature& signature) noexcept {
  return ed25519_verify(key, as_bytes(message), signature);
}

Ed25519Signature ed25519_sign(const Ed25519SecretKey& secret_key, ByteView message) noexcept;
inline Ed25519Signature ed25519_sign(const Ed25519SecretKey& secret_key,
                                     std::string_view message) noexcept {
  return ed25519_sign(secret_key, as_bytes(message));
}

// A new key pair from the system's cryptographic random source.
Ed25519KeyPair ed25519_generate() noexcept;
// The key pair that RFC 8032 derives from a 32-byte seed (the "private key" of the RFC).
Ed25519KeyPair ed25519_from_seed(const Ed25519Seed& seed) noexcept;

}  // namespace halvenrod::crypto
