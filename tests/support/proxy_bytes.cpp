/*
 * proxy_bytes.cpp - PROXY protocol headers for the tests.
 */
#include "proxy_bytes.h"

#include <arpa/inet.h>

// Builds PROXY protocol headers as strings, version 1 as text and version 2 as binary. proxy_v2
// assembles addresses, ports and extensions first, because proxy_v2_fixed needs their length for
// the header in front. A colon in src selects IPv6 for both addresses, so dst must be of the same
// family.
std::string proxy_v1(const std::string &src, int sport, const std::string &dst, int dport)
{
    const char *family = src.find(':') == std::string::npos ? "TCP4" : "TCP6";
    return std::string("PROXY ") + family + " " + src + " " + dst + " " + std::to_string(sport) + " " +
           std::to_string(dport) + "\r\n";
}

std::string proxy_v2_fixed(unsigned char ver_cmd, unsigned char fam_proto, size_t len)
{
    // The signature contains a NUL; without the explicit 12 the string would end after four bytes.
    std::string s("\r\n\r\n\0\r\nQUIT\n", 12);
    s += static_cast<char>(ver_cmd);
    s += static_cast<char>(fam_proto);
    // The length goes out high byte first: 300 becomes 01 2c.
    s += static_cast<char>(len >> 8 & 0xff);
    s += static_cast<char>(len & 0xff);
    return s;
}

/* An address's bytes in its family. */
static std::string address_bytes(int family, const std::string &text)
{
    unsigned char b[16] = {};
    inet_pton(family, text.c_str(), b);
    return std::string(reinterpret_cast<char *>(b), family == AF_INET ? 4 : 16);
}

static std::string port_bytes(int port)
{
    return std::string{static_cast<char>(port >> 8 & 0xff), static_cast<char>(port & 0xff)};
}

std::string proxy_v2(const std::string &src, int sport, const std::string &dst, int dport, size_t extra,
                     unsigned char ver_cmd, unsigned char fam_proto)
{
    int family = src.find(':') == std::string::npos ? AF_INET : AF_INET6;
    // Without extensions this is 4 + 4 + 2 + 2 = 12 bytes for IPv4 and 16 + 16 + 2 + 2 = 36 for
    // IPv6.
    std::string body = address_bytes(family, src) + address_bytes(family, dst) + port_bytes(sport) + port_bytes(dport) +
                       std::string(extra, '\x04');
    unsigned char fp = fam_proto != 0 ? fam_proto : family == AF_INET ? 0x11 : 0x21;
    return proxy_v2_fixed(ver_cmd != 0 ? ver_cmd : 0x21, fp, body.size()) + body;
}
