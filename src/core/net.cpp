#include "core/net.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvant::net {

namespace {

struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
};

// A numeric address in its standard form; brackets and an IPv6 zone suffix are dropped.
std::optional<Address> parse(std::string_view ip) {
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']')
        ip = ip.substr(1, ip.size() - 2);
    if (ip.empty() || ip.size() > 64)
        return std::nullopt;
    std::string text(ip);
    Address a;
    if (text.find(':') == std::string::npos) {
        if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) != 1)
            return std::nullopt;
        return a;
    }
    if (auto zone = text.find('%'); zone != std::string::npos)
        text.erase(zone);
    if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1)
        return std::nullopt;
    a.v6 = true;
    return a;
}

struct Net {
    const char* prefix;
    int bits;
};

bool in_net(const Address& a, const Net& net) {
    std::array<std::uint8_t, 16> p{};
    bool v6 = std::strchr(net.prefix, ':') != nullptr;
    if (v6 != a.v6 || inet_pton(v6 ? AF_INET6 : AF_INET, net.prefix, p.data()) != 1)
        return false;
    int full = net.bits / 8, rest = net.bits % 8;
    if (std::memcmp(a.bytes.data(), p.data(), static_cast<std::size_t>(full)) != 0)
        return false;
    if (rest == 0)
        return true;
    auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a.bytes[static_cast<std::size_t>(full)] & mask) == (p[static_cast<std::size_t>(full)] & mask);
}

template <std::size_t N> bool in_any(const Address& a, const Net (&nets)[N]) {
    for (const Net& n : nets)
        if (in_net(a, n))
            return true;
    return false;
}

Address v4_at(const Address& a, std::size_t offset, bool inverted = false) {
    Address v4;
    for (std::size_t i = 0; i < 4; ++i)
        v4.bytes[i] = inverted ? static_cast<std::uint8_t>(~a.bytes[offset + i]) : a.bytes[offset + i];
    return v4;
}

// The IANA IPv4 special-purpose registry's blocks that are not globally reachable, plus the shared
// address space and the reserved block (the registry leaves their reachability to the operator).
constexpr Net V4_NOT_GLOBAL[] = {
    {"0.0.0.0", 8},       {"10.0.0.0", 8},     {"100.64.0.0", 10}, {"127.0.0.0", 8},        {"169.254.0.0", 16},
    {"172.16.0.0", 12},   {"192.0.0.0", 24},   {"192.0.2.0", 24},  {"192.168.0.0", 16},     {"198.18.0.0", 15},
    {"198.51.100.0", 24}, {"203.0.113.0", 24}, {"240.0.0.0", 4},   {"255.255.255.255", 32},
};
// Inside 192.0.0.0/24 but globally reachable (PCP and TURN anycast).
constexpr Net V4_GLOBAL_EXCEPTIONS[] = {{"192.0.0.9", 32}, {"192.0.0.10", 32}};
constexpr Net V4_MULTICAST[] = {{"224.0.0.0", 4}};

// Outside the global unicast block 2000::/3 everything is special or unassigned; inside it these
// blocks of the IPv6 registry are not globally reachable.
constexpr Net V6_GLOBAL_UNICAST = {"2000::", 3};
constexpr Net V6_NOT_GLOBAL[] = {{"2001::", 23}, {"2001:db8::", 32}, {"3fff::", 20}};
// Inside 2001::/23 but globally reachable.
constexpr Net V6_GLOBAL_EXCEPTIONS[] = {
    {"2001:1::1", 128},   {"2001:1::2", 128}, {"2001:1::3", 128}, {"2001:3::", 32},
    {"2001:4:112::", 48}, {"2001:20::", 28},  {"2001:30::", 28},
};
constexpr Net V6_MULTICAST = {"ff00::", 8};
constexpr Net V6_LOOPBACK = {"::1", 128};
constexpr Net V6_UNSPECIFIED = {"::", 128};

// The IPv4 addresses that an IPv6 address stands for: IPv4-mapped and -compatible, NAT64 (well-known
// prefix), 6to4, and Teredo (server and obfuscated client). Empty for any other address.
std::vector<Address> inner_v4(const Address& a) {
    if (!a.v6 || in_net(a, V6_UNSPECIFIED) || in_net(a, V6_LOOPBACK))
        return {};
    if (in_net(a, {"::ffff:0:0", 96}) || in_net(a, {"::", 96}) || in_net(a, {"64:ff9b::", 96}))
        return {v4_at(a, 12)};
    if (in_net(a, {"2002::", 16}))
        return {v4_at(a, 2)};
    if (in_net(a, {"2001::", 32}))
        return {v4_at(a, 4), v4_at(a, 12, true)};
    return {};
}

bool v4_global(const Address& a) {
    if (in_any(a, V4_GLOBAL_EXCEPTIONS))
        return true;
    return !in_any(a, V4_NOT_GLOBAL) && !in_any(a, V4_MULTICAST);
}

bool global_address(const Address& a) {
    if (!a.v6)
        return v4_global(a);
    if (auto inner = inner_v4(a); !inner.empty()) {
        for (const Address& v4 : inner)
            if (!v4_global(v4))
                return false;
        return true;
    }
    if (!in_net(a, V6_GLOBAL_UNICAST))
        return false;
    return !in_any(a, V6_NOT_GLOBAL) || in_any(a, V6_GLOBAL_EXCEPTIONS);
}

bool multicast(const Address& a) {
    if (!a.v6)
        return in_any(a, V4_MULTICAST);
    if (in_net(a, V6_MULTICAST))
        return true;
    for (const Address& v4 : inner_v4(a))
        if (in_any(v4, V4_MULTICAST))
            return true;
    return false;
}

} // namespace

bool is_ip_literal(std::string_view host) {
    return parse(host).has_value();
}

bool is_loopback(std::string_view ip) {
    auto a = parse(ip);
    if (!a)
        return false;
    if (in_net(*a, V6_LOOPBACK) || in_net(*a, {"127.0.0.0", 8}))
        return true;
    for (const Address& v4 : inner_v4(*a))
        if (in_net(v4, {"127.0.0.0", 8}))
            return true;
    return false;
}

bool is_private(std::string_view ip) {
    auto a = parse(ip);
    return a && !global_address(*a) && !multicast(*a);
}

bool is_global(std::string_view ip) {
    auto a = parse(ip);
    return a && global_address(*a);
}

} // namespace orvant::net
