/*
 * netaddr.cpp - networks of addresses.
 */
#include "base/netaddr.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

/* The address as IPv4 (from IPv4 or an IPv4-mapped IPv6 address). */
static int as_ipv4(const std::string &addr, struct in_addr *v4)
{
    if (inet_pton(AF_INET, addr.c_str(), v4) == 1)
        return 1;
    struct in6_addr v6;
    if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        // A mapped address, ::ffff:a.b.c.d, keeps the IPv4 address in the last 4 of its 16 bytes,
        // in network order as in_addr has it.
        memcpy(v4, v6.s6_addr + 12, 4);
        return 1;
    }
    return 0;
}

std::string network_of(const std::string &addr)
{
    char text[INET6_ADDRSTRLEN];
    struct in_addr v4;
    if (as_ipv4(addr, &v4)) {
        v4.s_addr &= htonl(0xffffff00u);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return std::string(text) + "/24";
    }
    struct in6_addr v6;
    if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1) {
        // The first 8 bytes are the 64 bits kept: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::.
        // Writing it back with inet_ntop gives one text however the address was spelled.
        memset(v6.s6_addr + 8, 0, 8);
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        return std::string(text) + "/64";
    }
    return addr;
}

int is_loopback(const std::string &addr)
{
    struct in_addr v4;
    if (as_ipv4(addr, &v4))
        return (ntohl(v4.s_addr) >> 24) == 127;
    struct in6_addr v6;
    return inet_pton(AF_INET6, addr.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

/* The numeric address text into its family and bytes, an IPv4 address
 * mapped into IPv6 as the IPv4 one. Returns 0, or -1. */
static int address_bytes(const std::string &text, int *family, unsigned char *bytes)
{
    // A zone, as in fe80::1%eth0, is cut off because inet_pton does not take one. Without a '%'
    // the whole text is kept.
    std::string a = text.substr(0, text.find('%'));
    if (inet_pton(AF_INET, a.c_str(), bytes) == 1) {
        *family = AF_INET;
        return 0;
    }
    // This writes 16 bytes even when the result turns out to be IPv4, so the caller's buffer must
    // hold 16.
    if (inet_pton(AF_INET6, a.c_str(), bytes) != 1)
        return -1;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(bytes, mapped, sizeof mapped) == 0) {
        memmove(bytes, bytes + 12, 4);
        *family = AF_INET;
        return 0;
    }
    *family = AF_INET6;
    return 0;
}

int net_range_parse(const std::string &text, net_range *r, std::string *why)
{
    *r = net_range{};
    std::string address = text, prefix;
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        address = text.substr(0, slash);
        prefix = text.substr(slash + 1);
    }
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    if (address_bytes(address, &r->family, r->net) != 0) {
        *why = "the address is not a numeric IPv4 or IPv6 address";
        return -1;
    }
    int bits = r->family == AF_INET ? 32 : 128;
    if (slash != std::string::npos) {
        // The length is tested before atoi runs, so at most three digits reach it and it cannot
        // overflow.
        if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos ||
            atoi(prefix.c_str()) > bits) {
            *why = "the prefix is not a number of bits from 0 to " + std::to_string(bits);
            return -1;
        }
        bits = atoi(prefix.c_str());
    }
    r->prefix = bits;
    return 0;
}

int net_range_has(const net_range &r, const std::string &addr)
{
    int family;
    unsigned char bytes[16];
    if (address_bytes(addr, &family, bytes) != 0 || family != r.family)
        return 0;
    // The prefix splits into whole bytes and the bits left over: /20 gives 2 bytes to compare in
    // full and 4 bits of the third, under the mask 0xf0.
    int whole = r.prefix / 8, rest = r.prefix % 8;
    if (memcmp(bytes, r.net, static_cast<size_t>(whole)) != 0)
        return 0;
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    // rest must be tested first: for a /128, whole is 16, and bytes[16] would lie past the end of
    // the array.
    return rest == 0 || (bytes[whole] & mask) == (r.net[whole] & mask);
}
