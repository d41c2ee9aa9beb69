/*
 * netaddr.h - what a caller's address says of where it calls from: the
 * network it belongs to, so that the caps that count callers per address
 * count them per network too (a /24 of IPv4, a /64 of IPv6), and whether
 * it is a loopback address; and a range of addresses an operator lists
 * (ADDRESS[/PREFIX]) with the test of an address against it.
 *
 * Layer: base
 */
#ifndef HOST_BASE_NETADDR_H
#define HOST_BASE_NETADDR_H

#include <string>

/* The network of a numeric address, as a text that is the same for every
 * address in it ("192.0.2.0/24", "2001:db8:1:2::/64"); an IPv4 address
 * written as IPv6 (::ffff:192.0.2.7) is taken as IPv4. Anything that is not
 * a numeric address is its own network. */
std::string network_of(const std::string &addr);

/* Nonzero for a loopback address (127.0.0.0/8, ::1, and 127.x as IPv6). */
int is_loopback(const std::string &addr);

/* A range of addresses: a network's address and the bits of it that must
 * match. */
struct net_range {
    int family;            /* AF_INET or AF_INET6 */
    unsigned char net[16]; /* the network's address, family's size */
    int prefix;            /* its bits that must match */
};

/* Read "ADDRESS[/PREFIX]": a numeric IPv4 or IPv6 address (IPv6 plain or in
 * brackets; IPv4 written as IPv6 is IPv4) and a prefix of at most its bits,
 * all of them when none is given. Returns 0, or -1 with why. */
int net_range_parse(const std::string &text, net_range *r, std::string *why);

/* Nonzero when the numeric address addr is in r. An IPv4 address mapped
 * into IPv6 is taken as the IPv4 one; a text that is no address is in no
 * range. */
int net_range_has(const net_range &r, const std::string &addr);

#endif
