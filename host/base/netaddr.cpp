/*
 * netaddr.cpp - networks of addresses.
 */
#include "base/netaddr.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

/* The address as IPv4 (from IPv4 or an IPv4-mapped IPv6 address). */
static int as_ipv4(const std::string &addr, struct in_addr *v4)
{
    if (inet_pton(AF_INET, addr.c_str(), v4) == 1)
        return 1;
    struct in6_addr v6;
    if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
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
