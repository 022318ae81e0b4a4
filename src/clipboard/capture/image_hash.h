// The duplicate test for captured pictures: a fast, non-cryptographic hash of
// the first 10,240 bytes of the PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrell {

inline constexpr std::size_t kImageHashPrefix = 10240;

// SipHash with `c` compression and `d` finalisation rounds and keys k0, k1.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data);

// SipHash-1-3 with zero keys over n (the smaller of the length and 10,240) as
// a 64-bit little-endian number followed by the first n bytes.
std::uint64_t image_hash(std::span<const std::uint8_t> png);

}  // namespace tandrell
