/*
 * proxy_header.h - the PROXY protocol header a proxy in front of the host
 * sends at the start of each connection, naming the caller it carries,
 * with no I/O: the parser is fed the bytes as they come, and says how many
 * more it may be given without a byte past the header's end being read, so
 * that what follows (an SSH client's own bytes) stays in the socket.
 *
 * Version 1 is one text line, "PROXY TCP4|TCP6|UNKNOWN SRC DST SPORT
 * DPORT\r\n", at most PROXY_V1_MAX bytes. Version 2 is binary: a 12-byte
 * signature, the version and command, the family and protocol, a 16-bit
 * big-endian length, then the addresses (and extensions we skip).
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_PROXY_HEADER_H
#define HOST_TRANSPORT_PROXY_HEADER_H

#include <cstddef>
#include <string>

/* The longest version 1 line, "PROXY" to its CR LF. */
constexpr size_t PROXY_V1_MAX = 107;
/* The longest version 2 header taken, its 16 fixed bytes and what follows:
 * the addresses of every family with room for extensions. */
constexpr size_t PROXY_V2_MAX = 536;
/* The fixed part of a version 2 header. */
constexpr size_t PROXY_V2_FIXED = 16;
/* The shortest header of either version: "PROXY UNKNOWN\r\n". */
constexpr size_t PROXY_MIN = 15;

enum proxy_phase {
    PXP_MORE, /* the header is not whole yet */
    PXP_DONE, /* it is, and has been checked */
    PXP_BAD   /* the bytes are no header we take: why says what was wrong */
};

struct proxy_parser {
    proxy_phase phase;
    int version;                     /* 1 or 2, once the first bytes say */
    unsigned char buf[PROXY_V2_MAX]; /* the header so far */
    size_t have;
    const char *why;
    /* Once done: whether the header names the caller. A v1 UNKNOWN line,
     * a v2 LOCAL command (the proxy's own check) and a v2 header of no
     * IP family name none; the connection's own address then stands. */
    int named;
    std::string addr; /* the caller's numeric address */
    int port;         /* and its port */
};

/* How many more bytes the parser may be given now: none of them past the
 * header's end, whatever the header turns out to hold. 0 once it is done
 * or bad. */
size_t proxy_want(const proxy_parser *p);

/* Take bytes of the header from b, at most proxy_want of them: returns how
 * many of the n were taken. The phase says whether the header is whole, or
 * bad (also when it would be longer than its version allows). */
size_t proxy_take(proxy_parser *p, const char *b, size_t n);

#endif
