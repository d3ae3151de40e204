#pragma once
// Message digests over OpenSSL's EVP layer: a reusable streaming hasher and one-shot helpers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/crypto/bytes.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace halvenrod::crypto {

enum class DigestAlgorithm : std::uint8_t { Md5, Sha1, Sha256, Sha512 };

inline constexpr std::size_t kMaxDigestSize = 64;

// Size of the algorithm's output in bytes (16, 20, 32, 64).
constexpr std::size_t digest_size(DigestAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case DigestAlgorithm::Md5: return 16;
    case DigestAlgorithm::Sha1: return 20;
    case DigestAlgorithm::Sha256: return 32;
    case DigestAlgorithm::Sha512: return 64;
  }
  return 0;
}

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// A digest of any supported algorithm, held inline.
class Digest {
 public:
  Digest() = default;
  Digest(DigestAlgorithm algorithm, ByteView bytes) noexcept;

  DigestAlgorithm algorithm() const noexcept { return algorithm_; }
  ByteView bytes() const noexcept { return {bytes_.data(), size_}; }
  std::size_t size() const noexcept { return size_; }
  // Lower-case hex, most significant nibble first.
  std::string hex() const;

  friend bool operator==(const Digest& a, const Digest& b) noexcept;

 private:
  std::array<std::uint8_t, kMaxDigestSize> bytes_{};
  std::size_t size_ = 0;
  DigestAlgorithm algorithm_ = DigestAlgorithm::Sha256;
};

// Streaming hasher. Construction allocates one small OpenSSL context (the algorithm
// implementation is fetched once per process); finish() resets the hasher so that one
// instance can hash many files in turn. Movable, not copyable.
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  DigestAlgorithm algorithm() const noexcept { return algorithm_; }

  void update(ByteView bytes);
  void update(std::string_view text) { update(as_bytes(text)); }

  // Digest of everything fed since construction or the last finish()/reset().
  Digest finish();
  // Same, written into `out`, which must be digest_size() bytes long.
  void finish_into(std::span<std::uint8_t> out);
  // Digest of everything fed so far, leaving the hasher to go on from there.
  Digest so_far() const;
  // Drops what was fed so far.
  void reset();

 private:
  ::evp_md_ctx_st* ctx_ = nullptr;
  DigestAlgorithm algorithm_;
};

Md5Digest md5(ByteView bytes);
Sha1Digest sha1(ByteView bytes);
Sha256Digest sha256(ByteView bytes);
Sha512Digest sha512(ByteView bytes);
inline Md5Digest md5(std::string_view text) { return md5(as_bytes(text)); }
inline Sha1Digest sha1(std::string_view text) { return sha1(as_bytes(text)); }
inline Sha256Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }
inline Sha512Digest sha512(std::string_view text) { return sha512(as_bytes(text)); }

Digest digest(DigestAlgorithm algorithm, ByteView bytes);

// Lower-case hex of the SHA-256 / SHA-1 digest (64 / 40 characters).
std::string sha256_hex(ByteView bytes);
std::string sha1_hex(ByteView bytes);
inline std::string sha256_hex(std::string_view text) { return sha256_hex(as_bytes(text)); }
inline std::string sha1_hex(std::string_view text) { return sha1_hex(as_bytes(text)); }

}  // namespace halvenrod::crypto
