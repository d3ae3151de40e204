#include "common/crypto/ed25519.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "sodium_init.hpp"

namespace halvenrod::crypto {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};

}  // namespace

Ed25519Seed Ed25519KeyPair::seed() const noexcept {
  Ed25519Seed s{};
  std::copy_n(secret_key.begin(), s.size(), s.begin());
  return s;
}

// RFC 8032 point decoding, without the arithmetic shortcuts: y must be below p, and
// x^2 = (y^2 - 1) / (d y^2 + 1) must have a root (x = 0 only with the sign bit clear).
// libsodium offers no check that accepts exactly the decodable points (its point check
// also demands the prime-order subgroup), so the field arithmetic is done with BIGNUM.
bool ed25519_point_decodes(const Ed25519PublicKey& key) noexcept {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  BN_CTX* c = ctx.get();
  BN_CTX_start(c);
  BIGNUM* p = BN_CTX_get(c);
  BIGNUM* d = BN_CTX_get(c);
  BIGNUM* t = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  BIGNUM* y2 = BN_CTX_get(c);
  BIGNUM* u = BN_CTX_get(c);
  BIGNUM* v = BN_CTX_get(c);
  BIGNUM* w = BN_CTX_get(c);
  bool result = false;
  do {
    if (w == nullptr) break;
    // p = 2^255 - 19
    if (!BN_set_bit(p, 255) || !BN_sub_word(p, 19)) break;
    // d = -121665 / 121666 mod p
    if (!BN_set_word(t, 121666) || !BN_mod_inverse(t, t, p, c)) break;
    if (!BN_set_word(d, 121665) || !BN_mod_mul(d, d, t, p, c) || !BN_sub(d, p, d)) break;

    Ed25519PublicKey enc = key;
    const bool sign = (enc[31] & 0x80) != 0;
    enc[31] &= 0x7f;
    if (!BN_lebin2bn(enc.data(), static_cast<int>(enc.size()), y)) break;
    if (BN_cmp(y, p) >= 0) break;

    if (!BN_mod_sqr(y2, y, p, c)) break;
    if (!BN_copy(u, y2) || !BN_sub_word(u, 1) || !BN_nnmod(u, u, p, c)) break;  // y^2 - 1
    if (!BN_mod_mul(v, d, y2, p, c) || !BN_add_word(v, 1) || !BN_nnmod(v, v, p, c)) break;
    // d is not a square, so d y^2 + 1 is never zero.
    if (!BN_mod_inverse(t, v, p, c) || !BN_mod_mul(w, u, t, p, c)) break;
    if (BN_is_zero(w)) {
      result = !sign;
      break;
    }
    // Euler's criterion: w is a square mod p exactly when w^((p-1)/2) = 1.
    if (!BN_copy(t, p) || !BN_sub_word(t, 1) || !BN_rshift1(t, t)) break;
    if (!BN_mod_exp(t, w, t, p, c)) break;
    result = BN_is_one(t);
  } while (false);
  BN_CTX_end(c);
  return result;
}

Result<Ed25519PublicKey> ed25519_public_key_from_bytes(ByteView bytes) {
  Ed25519PublicKey key{};
  if (bytes.size() != key.size()) return std::unexpected(Error::InvalidLength);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  if (!ed25519_point_decodes(key)) return std::unexpected(Error::InvalidKey);
  return key;
}

Result<Ed25519Signature> ed25519_signature_from_bytes(ByteView bytes) {
  Ed25519Signature sig{};
  if (bytes.size() != sig.size()) return std::unexpected(Error::InvalidLength);
  std::copy(bytes.begin(), bytes.end(), sig.begin());
  return sig;
}

// libsodium's verification (built without ED25519_COMPAT, as Debian ships it) refuses a
// non-canonical S, a small-order R, and a non-canonical or small-order key.
bool ed25519_verify(const Ed25519PublicKey& key, ByteView message,
                    const Ed25519Signature& signature) noexcept {
  detail::ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

Ed25519Signature ed25519_sign(const Ed25519SecretKey& secret_key, ByteView message) noexcept {
  detail::ensure_sodium();
  Ed25519Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
  return sig;
}

Ed25519KeyPair ed25519_generate() noexcept {
  detail::ensure_sodium();
  Ed25519KeyPair kp;
  crypto_sign_keypair(kp.public_key.data(), kp.secret_key.data());
  return kp;
}

Ed25519KeyPair ed25519_from_seed(const Ed25519Seed& seed) noexcept {
  detail::ensure_sodium();
  Ed25519KeyPair kp;
  crypto_sign_seed_keypair(kp.public_key.data(), kp.secret_key.data(), seed.data());
  return kp;
}

}  // namespace halvenrod::crypto
