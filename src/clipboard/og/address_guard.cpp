/*
 * Classifies socket addresses against tables of non-public ranges and turns them into text. IPv4
 * addresses become host-order integers tested against prefix masks. IPv6 addresses are tested
 * prefix by prefix. Forms that embed an IPv4 address are unwrapped and judged by the IPv4 table.
 */
#include "clipboard/og/address_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tandrell::og {
namespace {

// One CIDR block: the network in host byte order and its prefix length, 0 to 32.
struct V4Range {
  uint32_t network;
  int prefix;
};

// Packs the four parts in host order, so v4(10, 0, 0, 0) is 0x0A000000.
constexpr uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

constexpr std::array<V4Range, 15> kBlockedV4 = {{
    {v4(0, 0, 0, 0), 8},        // "this" network
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // carrier-grade NAT
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local (cloud metadata services live here)
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 88, 99, 0), 24},   // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved and broadcast
}};

bool in_v4(uint32_t addr, const V4Range& r) {
  uint32_t mask = r.prefix == 0 ? 0 : ~uint32_t{0} << (32 - r.prefix);
  return (addr & mask) == (r.network & mask);
}

bool is_public_v4(uint32_t addr) {
  for (const auto& r : kBlockedV4) {
    if (in_v4(addr, r)) return false;
  }
  return true;
}

uint32_t v4_at(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Compares the first `bits` bits of `a` with `prefix`; bytes of `prefix` that were not written are
// zero. For fe80::/10 the first byte must equal 0xFE and the second is masked with 0xC0, so fe80
// through febf all match.
bool starts_with_bits(const uint8_t* a, std::array<uint8_t, 16> prefix, int bits) {
  for (int i = 0; i < bits / 8; ++i) {
    if (a[i] != prefix[i]) return false;
  }
  int rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[bits / 8] & mask) == (prefix[bits / 8] & mask);
}

bool is_public_v6(const uint8_t* a) {
  // ::ffff:a.b.c.d and the NAT64 prefix carry an IPv4 address.
  if (starts_with_bits(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96) ||
      starts_with_bits(a, {0x00, 0x64, 0xFF, 0x9B}, 96)) {
    return is_public_v4(v4_at(a + 12));
  }
  // 6to4 embeds an IPv4 address after its 16-bit prefix.
  if (starts_with_bits(a, {0x20, 0x02}, 16)) return is_public_v4(v4_at(a + 2));
  // ::/96 holds ::, ::1 and the old IPv4-compatible form.
  if (starts_with_bits(a, {}, 96)) return false;
  // With 7 bits the first byte is masked with 0xFE, so both fc and fd count.
  if (starts_with_bits(a, {0xFC}, 7)) return false;                        // unique local
  if (starts_with_bits(a, {0xFE, 0x80}, 10)) return false;                 // link-local
  if (starts_with_bits(a, {0xFE, 0xC0}, 10)) return false;                 // old site-local
  if (starts_with_bits(a, {0xFF}, 8)) return false;                        // multicast
  if (starts_with_bits(a, {0x20, 0x01, 0x0D, 0xB8}, 32)) return false;     // documentation
  if (starts_with_bits(a, {0x01, 0, 0, 0, 0, 0, 0, 0}, 64)) return false;  // discard-only
  return true;
}

}  // namespace

bool is_public_address(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    // Copying into a local struct avoids reading through a pointer of another type or alignment;
    // the caller's buffer must hold a whole sockaddr_in.
    std::memcpy(&in, address, sizeof in);
    // ntohl brings the address into the host order that the table uses.
    return is_public_v4(ntohl(in.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    return is_public_v6(in6.sin6_addr.s6_addr);
  }
  return false;
}

std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (address != nullptr && address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    if (inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf) != nullptr) return buf;
  } else if (address != nullptr && address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    if (inet_ntop(AF_INET6, &in6.sin6_addr, buf, sizeof buf) != nullptr) return buf;
  }
  // A null address, another family and an inet_ntop failure all end in this fixed text.
  return "an address of another family";
}

}  // namespace tandrell::og
