#include "core/net.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstring>

namespace orvant::net {

namespace {

struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
};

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
    // An IPv4-mapped address is judged by its IPv4 part.
    static constexpr std::uint8_t MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a.bytes.data(), MAPPED, 12) == 0) {
        Address v4;
        std::memcpy(v4.bytes.data(), a.bytes.data() + 12, 4);
        return v4;
    }
    return a;
}

struct Net {
    const char* prefix;
    int bits;
};

bool in_net(const Address& a, const Net& net) {
    std::array<std::uint8_t, 16> p{};
    if (inet_pton(a.v6 ? AF_INET6 : AF_INET, net.prefix, p.data()) != 1)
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

constexpr Net V4_PRIVATE[] = {
    {"0.0.0.0", 8},       {"10.0.0.0", 8},     {"100.64.0.0", 10}, {"127.0.0.0", 8},        {"169.254.0.0", 16},
    {"172.16.0.0", 12},   {"192.0.0.0", 24},   {"192.0.2.0", 24},  {"192.168.0.0", 16},     {"198.18.0.0", 15},
    {"198.51.100.0", 24}, {"203.0.113.0", 24}, {"240.0.0.0", 4},   {"255.255.255.255", 32},
};
constexpr Net V4_MULTICAST[] = {{"224.0.0.0", 4}};

constexpr Net V6_PRIVATE[] = {
    {"::", 128},        {"::1", 128},  {"64:ff9b:1::", 48}, {"100::", 64},  {"2001::", 23},
    {"2001:db8::", 32}, {"fc00::", 7}, {"fe80::", 10},      {"fec0::", 10},
};
// Inside 2001::/23 but globally reachable.
constexpr Net V6_GLOBAL_EXCEPTIONS[] = {
    {"2001:1::1", 128},   {"2001:1::2", 128}, {"2001:3::", 32},
    {"2001:4:112::", 48}, {"2001:20::", 28},  {"2001:30::", 28},
};
constexpr Net V6_MULTICAST[] = {{"ff00::", 8}};

bool private_address(const Address& a) {
    if (!a.v6)
        return in_any(a, V4_PRIVATE);
    return in_any(a, V6_PRIVATE) && !in_any(a, V6_GLOBAL_EXCEPTIONS);
}

} // namespace

bool is_ip_literal(std::string_view host) {
    return parse(host).has_value();
}

bool is_loopback(std::string_view ip) {
    auto a = parse(ip);
    if (!a)
        return false;
    return a->v6 ? in_net(*a, {"::1", 128}) : in_net(*a, {"127.0.0.0", 8});
}

bool is_private(std::string_view ip) {
    auto a = parse(ip);
    return a && private_address(*a);
}

bool is_global(std::string_view ip) {
    auto a = parse(ip);
    if (!a || private_address(*a))
        return false;
    return a->v6 ? !in_any(*a, V6_MULTICAST) : !in_any(*a, V4_MULTICAST);
}

} // namespace orvant::net
