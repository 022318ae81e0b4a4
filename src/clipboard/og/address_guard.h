// Which network addresses a link preview may connect to. Previews fetch what
// outside pages name, so they must not be steered at this machine, the local
// network or multicast groups; only the host of a link the user copied on this
// device may be such an address (never that of a link sync brought in).
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>

namespace tandrell::og {

// True when the address is reachable on the public internet. Tests put their
// own classifier in its place to treat loopback addresses as public.
using AddressClassifier = std::function<bool(const sockaddr* address)>;

// Refuses unspecified, loopback, private, shared (carrier NAT), link-local,
// benchmark, documentation, multicast and reserved ranges of IPv4 and IPv6;
// IPv4-mapped and NAT64 IPv6 addresses are judged by their IPv4 part. Other
// address families are not public.
bool is_public_address(const sockaddr* address);

// The address as text ("10.0.0.1", "::1"), for error texts.
std::string address_text(const sockaddr* address);

}  // namespace tandrell::og
