/*
 * netaddr.h - what a caller's address says of where it calls from: the
 * network it belongs to, so that the caps that count callers per address
 * count them per network too (a /24 of IPv4, a /64 of IPv6), and whether
 * it is a loopback address.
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

#endif
