/*
 * Fills buffers with random bytes from libsodium, initialising the library before the first draw;
 * a new buffer is sized, then filled.
 */
#include "common/crypto/random.hpp"

#include <sodium.h>

#include "sodium_init.hpp"

namespace halvenrod::crypto {

void random_fill(std::span<std::uint8_t> out) noexcept {
  detail::ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  random_fill(out);
  return out;
}

}  // namespace halvenrod::crypto
