#pragma once

// IP address classes, as an outbound-request guard needs them.

#include <optional>
#include <string>
#include <string_view>

namespace orvant::net {

bool is_ip_literal(std::string_view host); // IPv4 dotted quad or IPv6 (with or without brackets)
bool is_loopback(std::string_view ip);     // 127.0.0.0/8, ::1, ::ffff:127.x
bool is_private(std::string_view ip);      // RFC 1918, link-local, unique-local, CGNAT, unspecified, ...
// Python ipaddress' is_global: a public address (not private, loopback, link-local, multicast,
// reserved or unspecified).
bool is_global(std::string_view ip);

} // namespace orvant::net
