/*
 * proxy_header.cpp - reading and checking a PROXY protocol header.
 */
#include "transport/proxy_header.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

static const unsigned char V2_SIGNATURE[12] = {0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a};
static const char V1_START[] = "PROXY ";
constexpr size_t V1_START_LEN = sizeof V1_START - 1;

/* The v2 families and protocols (the high and the low half of byte 13), and
 * its commands (the low half of byte 12). */
enum { FAM_UNSPEC = 0, FAM_INET = 1, FAM_INET6 = 2, FAM_UNIX = 3 };
enum { PROTO_UNSPEC = 0, PROTO_STREAM = 1, PROTO_DGRAM = 2 };
enum { CMD_LOCAL = 0, CMD_PROXY = 1 };

static void bad(proxy_parser *p, const char *why)
{
    p->phase = PXP_BAD;
    p->why = why;
}

/* The v2 header's length: its fixed part and the length it gives. */
static size_t v2_length(const proxy_parser *p)
{
    return PROXY_V2_FIXED + (static_cast<size_t>(p->buf[14]) << 8 | p->buf[15]);
}

size_t proxy_want(const proxy_parser *p)
{
    if (p->phase != PXP_MORE)
        return 0;
    if (p->have < PROXY_MIN)
        return PROXY_MIN - p->have;
    if (p->version == 2)
        return (p->have < PROXY_V2_FIXED ? PROXY_V2_FIXED : v2_length(p)) - p->have;
    /* A v1 line ends in CR LF: after a CR the LF is next, else the end is
     * two bytes away at the nearest. */
    size_t step = p->buf[p->have - 1] == '\r' ? 1 : 2;
    return step < PROXY_V1_MAX - p->have ? step : PROXY_V1_MAX - p->have;
}

/* A port: 1 to 5 digits, at most 65535. Returns it, or -1. */
static int port_of(const std::string &t)
{
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int v = atoi(t.c_str());
    return v <= 65535 ? v : -1;
}

/* The numeric address text of family in bytes. */
static std::string address_text(int family, const void *bytes)
{
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(family, bytes, text, sizeof text) != nullptr ? text : "";
}

/* The whole v1 line, CR LF taken off. */
static void v1_line(proxy_parser *p, const std::string &line)
{
    std::string rest = line.substr(V1_START_LEN);
    if (rest.compare(0, 7, "UNKNOWN") == 0 && (rest.size() == 7 || rest[7] == ' ')) {
        /* What follows UNKNOWN is the proxy's business: it names nobody. */
        p->named = 0;
        p->phase = PXP_DONE;
        return;
    }
    std::string field[5];
    size_t at = 0;
    for (int i = 0; i < 5; i++) {
        size_t space = rest.find(' ', at);
        if ((i < 4) != (space != std::string::npos))
            return bad(p, "a PROXY line has the wrong number of fields");
        field[i] = rest.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space + 1;
    }
    int family = field[0] == "TCP4" ? AF_INET : field[0] == "TCP6" ? AF_INET6 : -1;
    if (family == -1)
        return bad(p, "a PROXY line of an unknown family");
    unsigned char src[16], dst[16];
    if (inet_pton(family, field[1].c_str(), src) != 1 || inet_pton(family, field[2].c_str(), dst) != 1)
        return bad(p, "a PROXY line's address is not one of its family");
    int sport = port_of(field[3]);
    if (sport < 0 || port_of(field[4]) < 0)
        return bad(p, "a PROXY line's port is not a number from 0 to 65535");
    p->named = 1;
    p->addr = address_text(family, src);
    p->port = sport;
    p->phase = PXP_DONE;
}

/* A v1 byte has come: check the line so far, and read it once whole. */
static void v1_step(proxy_parser *p)
{
    unsigned char b = p->buf[p->have - 1];
    if (p->have <= V1_START_LEN) {
        if (b != static_cast<unsigned char>(V1_START[p->have - 1]))
            bad(p, "no PROXY header");
        return;
    }
    int after_cr = p->have >= 2 && p->buf[p->have - 2] == '\r';
    if (after_cr && b != '\n')
        return bad(p, "a PROXY line has a CR inside it");
    if (b == '\n' && !after_cr)
        return bad(p, "a PROXY line does not end in CR LF");
    if (b == '\n')
        return v1_line(p, std::string(reinterpret_cast<const char *>(p->buf), p->have - 2));
    if (b != '\r' && (b < ' ' || b > '~'))
        return bad(p, "a PROXY line holds a byte that is not printable");
    if (p->have == PROXY_V1_MAX)
        bad(p, "a PROXY line longer than 107 bytes");
}

/* The whole v2 header. */
static void v2_header(proxy_parser *p)
{
    int command = p->buf[12] & 0x0f, family = p->buf[13] >> 4, protocol = p->buf[13] & 0x0f;
    size_t len = v2_length(p) - PROXY_V2_FIXED;
    const unsigned char *a = p->buf + PROXY_V2_FIXED;
    p->named = 0;
    p->phase = PXP_DONE;
    if (command == CMD_LOCAL || family == FAM_UNSPEC || family == FAM_UNIX)
        return;
    if (protocol != PROTO_STREAM)
        return bad(p, "a PROXY header of a connection that is not a stream");
    if ((family == FAM_INET && len < 12) || (family == FAM_INET6 && len < 36))
        return bad(p, "a PROXY header too short for its addresses");
    p->named = 1;
    p->addr = address_text(family == FAM_INET ? AF_INET : AF_INET6, a);
    size_t port_at = family == FAM_INET ? 8 : 32;
    p->port = a[port_at] << 8 | a[port_at + 1];
}

/* A v2 byte has come: check the fixed part as it comes, and read the
 * header once whole. */
static void v2_step(proxy_parser *p)
{
    size_t i = p->have - 1;
    if (i < sizeof V2_SIGNATURE) {
        if (p->buf[i] != V2_SIGNATURE[i])
            bad(p, "no PROXY header");
        return;
    }
    if (i == 12 && (p->buf[12] >> 4 != 2 || (p->buf[12] & 0x0f) > CMD_PROXY))
        return bad(p, "a PROXY header of an unknown version or command");
    if (i == 13 && (p->buf[13] >> 4 > FAM_UNIX || (p->buf[13] & 0x0f) > PROTO_DGRAM))
        return bad(p, "a PROXY header of an unknown family or protocol");
    if (i == 15 && v2_length(p) > PROXY_V2_MAX)
        return bad(p, "a PROXY header longer than 536 bytes");
    if (i >= 15 && p->have == v2_length(p))
        v2_header(p);
}

size_t proxy_take(proxy_parser *p, const char *b, size_t n)
{
    size_t used = 0;
    while (used < n && proxy_want(p) > 0) {
        p->buf[p->have++] = static_cast<unsigned char>(b[used++]);
        if (p->have == 1)
            p->version = p->buf[0] == V1_START[0] ? 1 : 2;
        if (p->version == 1)
            v1_step(p);
        else
            v2_step(p);
    }
    return used;
}
