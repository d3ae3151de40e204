/*
 * Computes digests through OpenSSL, either in one call or piecewise with a Hasher that owns its
 * context. Both routes take their algorithm from a table shared by the whole process, and the
 * results are plain arrays or a Digest that copies the bytes inline. OpenSSL failures abort the
 * process instead of reaching the caller. A Hasher is ready for update() after construction,
 * finish() or reset().
 */
#include "common/crypto/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/crypto/hex.hpp"

namespace halvenrod::crypto {
namespace {

// Explicitly fetched implementations, one per algorithm for the whole process: the implicit
// fetch behind EVP_sha256() and friends costs a provider lookup on every init, which shows
// when thousands of small files are hashed.
const EVP_MD* fetched(DigestAlgorithm algorithm) {
  // A function-local static is initialised once even when several threads arrive together. The
  // fetched objects are kept for the life of the process.
  static const auto table = [] {
    std::array<EVP_MD*, 4> t{
        EVP_MD_fetch(nullptr, "MD5", nullptr),
        EVP_MD_fetch(nullptr, "SHA1", nullptr),
        EVP_MD_fetch(nullptr, "SHA256", nullptr),
        EVP_MD_fetch(nullptr, "SHA512", nullptr),
    };
    // Missing only on a broken OpenSSL installation; there is no sensible way on.
    for (auto* md : t)
      if (md == nullptr) std::abort();
    return t;
  }();
  // The enum value is the index, so the table must keep the order of DigestAlgorithm.
  return table[static_cast<std::size_t>(algorithm)];
}

// OpenSSL's digest calls fail only on allocation failure or misuse; both are treated like
// running out of memory.
void check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

// Input beyond 64 bytes is cut off; a shorter one leaves the rest of the array zero and outside
// bytes().
Digest::Digest(DigestAlgorithm algorithm, ByteView bytes) noexcept
    : size_(std::min(bytes.size(), kMaxDigestSize)), algorithm_(algorithm) {
  std::copy_n(bytes.begin(), size_, bytes_.begin());
}

std::string Digest::hex() const { return hex_encode(bytes()); }

// Equal bytes under different algorithms do not compare equal.
bool operator==(const Digest& a, const Digest& b) noexcept {
  return a.algorithm_ == b.algorithm_ && std::ranges::equal(a.bytes(), b.bytes());
}

Hasher::Hasher(DigestAlgorithm algorithm) : ctx_(EVP_MD_CTX_new()), algorithm_(algorithm) {
  if (ctx_ == nullptr) std::abort();
  check(EVP_DigestInit_ex2(ctx_, fetched(algorithm_), nullptr));
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

// The source is left with a null context, which its destructor may free harmlessly. It must be
// assigned a new one before hashing again.
Hasher::Hasher(Hasher&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), algorithm_(other.algorithm_) {}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  // Without this test, self-assignment would free the context and then keep the dangling pointer.
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    algorithm_ = other.algorithm_;
  }
  return *this;
}

void Hasher::update(ByteView bytes) {
  // Empty input cannot change the digest, so it is skipped and a view's possibly null pointer
  // never reaches OpenSSL.
  if (!bytes.empty()) check(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()));
}

void Hasher::finish_into(std::span<std::uint8_t> out) {
  // OpenSSL writes the full digest whatever the span's length, so a mismatch has to stop here.
  if (out.size() != digest_size(algorithm_)) std::abort();
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_, out.data(), &len));
  // A null type keeps the context's current algorithm and starts a new message, which makes the
  // hasher reusable.
  check(EVP_DigestInit_ex2(ctx_, nullptr, nullptr));
}

Digest Hasher::finish() {
  std::array<std::uint8_t, kMaxDigestSize> buf{};
  const std::size_t n = digest_size(algorithm_);
  finish_into(std::span(buf.data(), n));
  return Digest(algorithm_, ByteView(buf.data(), n));
}

Digest Hasher::so_far() const {
  // Finalising ends a context's message, so it is done on a copy and ctx_ can still take more
  // input.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) std::abort();
  check(EVP_MD_CTX_copy_ex(copy, ctx_));
  std::array<std::uint8_t, kMaxDigestSize> buf{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(copy, buf.data(), &len));
  EVP_MD_CTX_free(copy);
  return Digest(algorithm_, ByteView(buf.data(), digest_size(algorithm_)));
}

void Hasher::reset() { check(EVP_DigestInit_ex2(ctx_, nullptr, nullptr)); }

namespace {

template <DigestAlgorithm A, std::size_t N>
std::array<std::uint8_t, N> one_shot(ByteView bytes) {
  // Ties the array length to the algorithm at compile time, since OpenSSL is given no buffer size.
  static_assert(N == digest_size(A));
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, fetched(A), nullptr));
  return out;
}

}  // namespace

Md5Digest md5(ByteView bytes) { return one_shot<DigestAlgorithm::Md5, 16>(bytes); }
Sha1Digest sha1(ByteView bytes) { return one_shot<DigestAlgorithm::Sha1, 20>(bytes); }
Sha256Digest sha256(ByteView bytes) { return one_shot<DigestAlgorithm::Sha256, 32>(bytes); }
Sha512Digest sha512(ByteView bytes) { return one_shot<DigestAlgorithm::Sha512, 64>(bytes); }

Digest digest(DigestAlgorithm algorithm, ByteView bytes) {
  std::array<std::uint8_t, kMaxDigestSize> buf{};
  unsigned int len = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), buf.data(), &len, fetched(algorithm), nullptr));
  // len was set by OpenSSL to the bytes written, so only that part of the 64-byte buffer is taken.
  return Digest(algorithm, ByteView(buf.data(), len));
}

std::string sha256_hex(ByteView bytes) { return hex_encode(sha256(bytes)); }
std::string sha1_hex(ByteView bytes) { return hex_encode(sha1(bytes)); }

}  // namespace halvenrod::crypto
