#pragma once

// IP address classes, as an outbound-request guard needs them.

#include <optional>
#include <string>
#include <string_view>

namespace orvant::net {

// Addresses are numeric text; brackets and an IPv6 zone suffix ("%eth0") are ignored. The IPv6 forms
// that stand for an IPv4 address (mapped, compatible, NAT64 64:ff9b::/96, 6to4, Teredo) are judged
// by the IPv4 address inside.
bool is_ip_literal(std::string_view host); // IPv4 dotted quad or IPv6 (with or without brackets)
bool is_loopback(std::string_view ip);     // 127.0.0.0/8, ::1, and the IPv6 forms of 127.x
bool is_private(std::string_view ip);      // not global and not multicast: RFC 1918, link-local, CGNAT, ...
// Globally reachable as the IANA IPv4 and IPv6 special-purpose registries say, and neither the shared
// address space 100.64.0.0/10, reserved, unassigned (IPv6 outside 2000::/3) nor multicast.
bool is_global(std::string_view ip);

} // namespace orvant::net
