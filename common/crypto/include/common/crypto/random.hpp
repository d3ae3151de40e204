#pragma once
// The system's cryptographic random source.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/crypto/bytes.hpp"

namespace halvenrod::crypto {

void random_fill(std::span<std::uint8_t> out) noexcept;
Bytes random_bytes(std::size_t count);

}  // namespace halvenrod::crypto
