/*
 * proxy_bytes.h - PROXY protocol headers as a proxy in front of the host
 * sends them, byte by byte, for the tests that play the proxy (and those
 * that spoil a header on purpose).
 */
#ifndef TESTS_SUPPORT_PROXY_BYTES_H
#define TESTS_SUPPORT_PROXY_BYTES_H

#include <cstddef>
#include <string>

/* A version 1 line for a TCP caller at src:sport calling dst:dport; the
 * family (TCP4 or TCP6) follows src. */
std::string proxy_v1(const std::string &src, int sport, const std::string &dst, int dport);

/* The fixed 16 bytes of a version 2 header: the signature, the version
 * and command, the family and protocol, and len, the length of what
 * follows. */
std::string proxy_v2_fixed(unsigned char ver_cmd, unsigned char fam_proto, size_t len);

/* A whole version 2 header (PROXY command, TCP) for a caller at src:sport
 * calling dst:dport, IPv4 or IPv6 as src is, with extra bytes of
 * extensions after the addresses; ver_cmd and fam_proto, when not 0, take
 * the place of the header's own. */
std::string proxy_v2(const std::string &src, int sport, const std::string &dst, int dport, size_t extra = 0,
                     unsigned char ver_cmd = 0, unsigned char fam_proto = 0);

#endif
