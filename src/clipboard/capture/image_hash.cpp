/*
 * Hashes captured PNG data to spot duplicates. siphash runs the keyed hash over any byte span with
 * caller-chosen round counts. image_hash builds its message from a length prefix and at most
 * kImageHashPrefix leading bytes, so pictures whose first 10,240 bytes agree hash alike.
 */
#include "clipboard/capture/image_hash.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace tandrell {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Reads n bytes (0 to 8) little-endian. An n of 0 gives 0, which is the last block's content when
// the length is a multiple of 8.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto absorb = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) absorb(load_le(data.data() + i, 8));
  // The last block carries the length's low byte in its top byte. For 13 bytes: one full block,
  // then 5 tail bytes with 13 in bits 56 to 63.
  absorb(load_le(data.data() + full, data.size() - full) | (std::uint64_t(data.size()) << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t image_hash(std::span<const std::uint8_t> png) {
  const std::size_t n = std::min(png.size(), kImageHashPrefix);
  std::vector<std::uint8_t> message(8 + n);
  for (int i = 0; i < 8; ++i) message[i] = std::uint8_t(std::uint64_t(n) >> (8 * i));
  std::copy_n(png.begin(), n, message.begin() + 8);
  return siphash(1, 3, 0, 0, message);
}

}  // namespace tandrell
