/* The PROXY header's parser, fed as the accept step feeds it: never more
 * than it wants, so that no byte after the header is read. */
#include "proxy_bytes.h"
#include "transport/proxy_header.h"

#include <gtest/gtest.h>
#include <string>

/* The v2 headers of the table: IPv4 from 203.0.113.7:40001 to
 * 192.0.2.1:23, with extra bytes of extensions, and IPv6 from
 * [2001:db8::7]:443. */
static std::string v2_inet(size_t extra = 0, unsigned char ver_cmd = 0, unsigned char fam_proto = 0)
{
    // Zero for ver_cmd or fam_proto leaves that byte to the helper; a row gives a value to put a
    // wrong or unusual one in its place.
    return proxy_v2("203.0.113.7", 40001, "192.0.2.1", 23, extra, ver_cmd, fam_proto);
}
static std::string v2_inet6() { return proxy_v2("2001:db8::7", 443, "2001:db8::1", 22); }
// This is the fixed part by itself. len is the length it declares, and no bytes are added to
// match, so a row can declare more than it sends.
static std::string v2(unsigned char ver_cmd, unsigned char fam_proto, size_t len)
{
    return proxy_v2_fixed(ver_cmd, fam_proto, len);
}

/* Feed bytes as the accept step does, proxy_want at a time, and check that
 * no read would go past a header of header_len bytes. Returns the bytes
 * taken. */
static size_t feed(proxy_parser *p, const std::string &bytes, size_t header_len)
{
    // at counts the bytes the parser has used, and the next piece starts there. The loop ends when
    // the bytes run out or when the parser wants nothing more, being done or having refused.
    size_t at = 0;
    while (at < bytes.size() && proxy_want(p) > 0) {
        size_t want = proxy_want(p);
        // This is the rule that matters to the caller: what is held plus what is asked for stays
        // within the header, so the bytes after it are left for whoever reads the connection next.
        EXPECT_LE(p->have + want, header_len) << "a read past the header's end";
        // At the end of the bytes the parser gets less than it asked for, as from a short read.
        size_t n = std::min(want, bytes.size() - at);
        size_t used = proxy_take(p, bytes.data() + at, n);
        EXPECT_LE(used, n);
        at += used;
        // Without this a parser that wants bytes but uses none would keep the loop going for ever.
        if (used == 0)
            break;
    }
    return at;
}

TEST(ProxyHeader, EachHeaderIsReadToItsLastByteAndNoFurther)
{
    // These bytes are joined to the end of each header. If the parser took even one of them, feed
    // would return more than the header's size.
    const std::string after = "SSH-2.0-OpenSSH_9.2\r\n";
    const std::string all_f = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    std::string longest_tcp6 = "PROXY TCP6 " + all_f + " " + all_f + " 65535 65535\r\n";
    std::string longest_v1 = "PROXY UNKNOWN " + all_f + " " + all_f + " 65535 65535\r\n";
    // This checks the test's own data: 14 characters of words, two addresses of 39, two ports of
    // 5, three blanks and the line end make 107.
    ASSERT_EQ(longest_v1.size(), 107u);
    // named is 0 where a good header gives no address to use, as with UNKNOWN, local or no family.
    // The address and port of such a row are not compared. The longest v2 row is made of 16 fixed
    // bytes, 12 of IPv4 addresses and ports, and 508 of extensions.
    struct row {
        const char *what;
        std::string header;
        int version, named;
        const char *addr;
        int port;
    } rows[] = {
        {"v1 IPv4", proxy_v1("203.0.113.7", 40001, "192.0.2.1", 23), 1, 1, "203.0.113.7", 40001},
        {"v1 IPv6", "PROXY TCP6 2001:db8::7 2001:db8::1 443 22\r\n", 1, 1, "2001:db8::7", 443},
        {"v1 unknown", "PROXY UNKNOWN\r\n", 1, 0, "", 0},
        {"v1 unknown with addresses", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", 1, 0, "", 0},
        {"v1 IPv6 of the longest length", longest_tcp6, 1, 1, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
        {"v1 of the longest length", longest_v1, 1, 0, "", 0},
        {"v2 IPv4", v2_inet(), 2, 1, "203.0.113.7", 40001},
        {"v2 IPv6", v2_inet6(), 2, 1, "2001:db8::7", 443},
        {"v2 IPv4 with extensions", v2_inet(40), 2, 1, "203.0.113.7", 40001},
        {"v2 of the longest length, 536 bytes", v2_inet(536 - 16 - 12), 2, 1, "203.0.113.7", 40001},
        {"v2 local (the proxy's own check)", v2(0x20, 0x00, 0), 2, 0, "", 0},
        {"v2 local with addresses", v2_inet(0, 0x20), 2, 0, "", 0},
        {"v2 of no family", v2(0x21, 0x00, 0), 2, 0, "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_LE(r.header.size(), r.version == 1 ? PROXY_V1_MAX : PROXY_V2_MAX);
        proxy_parser p{};
        EXPECT_EQ(feed(&p, r.header + after, r.header.size()), r.header.size());
        // why may be null, and a null C string must not be streamed, so an empty text takes its
        // place.
        ASSERT_EQ(p.phase, PXP_DONE) << (p.why != nullptr ? p.why : "");
        EXPECT_EQ(p.version, r.version);
        EXPECT_EQ(p.named, r.named);
        if (r.named) {
            EXPECT_EQ(p.addr, r.addr);
            EXPECT_EQ(p.port, r.port);
        }
        // A finished parser asks for nothing, which is what stops feed before the bytes in after.
        EXPECT_EQ(proxy_want(&p), 0u);
    }
}

TEST(ProxyHeader, WhatIsNoHeaderOrTooLongIsBadAndAShortOneWaits)
{
    const std::string all_f = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    // The declared 521 bytes and the 16 fixed ones make 537, one more than allowed. They are
    // really there, so the row is refused for its length and not for being cut short.
    std::string v2_local_long = v2(0x20, 0x00, 537 - 16) + std::string(537 - 16, 'x');
    // A row that waits has no reason to compare. For a bad one, why picks out the rule that
    // refused it, since many rows differ from a good header in a single place. The v1 header with
    // the port 655350 is 108 bytes long and is refused for that before its port is looked at.
    struct row {
        const char *what;
        std::string bytes;
        proxy_phase phase;
        const char *why; /* a part of the reason */
    } rows[] = {
        {"v1 cut short", "PROXY TCP4 203.0.113.7 192.0.2.1 40001", PXP_MORE, ""},
        {"v1 with its CR alone", "PROXY TCP4 203.0.113.7 192.0.2.1 40001 23\r", PXP_MORE, ""},
        {"v2 cut in its fixed part", v2_inet().substr(0, 14), PXP_MORE, ""},
        {"v2 cut in its addresses", v2_inet().substr(0, 20), PXP_MORE, ""},
        {"v1 one byte too long", "PROXY UNKNOWN " + all_f + " " + all_f + " 65535 655350\r\n", PXP_BAD,
         "longer than 107"},
        {"v1 with no line end", "PROXY UNKNOWN " + std::string(200, 'x'), PXP_BAD, "longer than 107"},
        {"v2 one byte too long", v2_local_long, PXP_BAD, "longer than 536"},
        {"v2 of the largest length", v2(0x21, 0x11, 0xffff), PXP_BAD, "longer than 536"},
        {"a telnet caller's bytes", "\xff\xfb\x1f\xff\xfb\x18" + std::string(20, 'a'), PXP_BAD, "no PROXY header"},
        {"an SSH client's banner", "SSH-2.0-OpenSSH_9.2\r\n", PXP_BAD, "no PROXY header"},
        {"v1 misspelt", "PROXZ TCP4 203.0.113.7 192.0.2.1 40001 23\r\n", PXP_BAD, "no PROXY header"},
        {"v1 in lower case", "proxy TCP4 203.0.113.7 192.0.2.1 40001 23\r\n", PXP_BAD, "no PROXY header"},
        {"v2 signature one byte off", std::string("\r\n\r\n\0\r\nQUIT\r", 12) + v2_inet().substr(12), PXP_BAD,
         "no PROXY header"},
        {"v1 of an unknown family", "PROXY TCP5 203.0.113.7 192.0.2.1 40001 23\r\n", PXP_BAD, "unknown family"},
        {"v1 of UDP", "PROXY UDP4 203.0.113.7 192.0.2.1 40001 23\r\n", PXP_BAD, "unknown family"},
        {"v2 of an unknown family", v2_inet(0, 0x21, 0x41), PXP_BAD, "unknown family"},
        {"v2 of an unknown protocol", v2_inet(0, 0x21, 0x13), PXP_BAD, "unknown family or protocol"},
        {"v2 of version 3", v2_inet(0, 0x31), PXP_BAD, "unknown version"},
        {"v2 of an unknown command", v2_inet(0, 0x22), PXP_BAD, "unknown version or command"},
        {"v2 of a datagram", v2_inet(0, 0x21, 0x12), PXP_BAD, "not a stream"},
        {"v2 too short for IPv4", v2(0x21, 0x11, 8) + std::string(8, '\x01'), PXP_BAD, "too short"},
        {"v2 too short for IPv6", v2(0x21, 0x21, 12) + std::string(12, '\x01'), PXP_BAD, "too short"},
        {"v1 with an IPv6 address as TCP4", "PROXY TCP4 2001:db8::7 192.0.2.1 40001 23\r\n", PXP_BAD, "address"},
        {"v1 with a name for an address", "PROXY TCP4 example.org 192.0.2.1 40001 23\r\n", PXP_BAD, "address"},
        {"v1 with a port past 65535", "PROXY TCP4 203.0.113.7 192.0.2.1 65536 23\r\n", PXP_BAD, "port"},
        {"v1 with a signed port", "PROXY TCP4 203.0.113.7 192.0.2.1 -1 23\r\n", PXP_BAD, "port"},
        {"v1 with a field too few", "PROXY TCP4 203.0.113.7 192.0.2.1 40001\r\n", PXP_BAD, "number of fields"},
        {"v1 with a field too many", "PROXY TCP4 203.0.113.7 192.0.2.1 40001 23 1\r\n", PXP_BAD, "number of fields"},
        {"v1 with two blanks", "PROXY TCP4  203.0.113.7 192.0.2.1 40001 23\r\n", PXP_BAD, "number of fields"},
        {"v1 ending in LF alone", "PROXY TCP4 203.0.113.7 192.0.2.1 40001 23\n", PXP_BAD, "CR LF"},
        {"v1 with a CR inside", "PROXY TCP4 203.0.113.7\r192.0.2.1 40001 23\r\n", PXP_BAD, "CR inside"},
        {"v1 with a NUL inside", std::string("PROXY TCP4 203.0.113.7") + '\0' + " 192.0.2.1 40001 23\r\n", PXP_BAD,
         "not printable"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        proxy_parser p{};
        // A header cut short rightly makes the parser ask past the bytes given here, so its limit
        // is set wide. For the bad rows no read may go past the longest v2 header.
        size_t taken = feed(&p, r.bytes, r.phase == PXP_MORE ? r.bytes.size() + PROXY_V2_MAX : PROXY_V2_MAX);
        EXPECT_EQ(p.phase, r.phase);
        if (r.phase == PXP_MORE) {
            // The parser has used what there was and still asks for more: it neither gives up nor
            // takes half a header for a whole one.
            EXPECT_EQ(taken, r.bytes.size());
            EXPECT_GT(proxy_want(&p), 0u);
            continue;
        }
        // A std::string must not be made from a null pointer, so the test stops here if there is
        // no reason.
        ASSERT_NE(p.why, nullptr);
        EXPECT_NE(std::string(p.why).find(r.why), std::string::npos) << p.why;
        // A refusal is final: the parser asks for no more bytes, whatever the caller goes on to
        // send.
        EXPECT_EQ(proxy_want(&p), 0u);
        // The tighter limit of 107 holds once the header is known to be version 1.
        EXPECT_LE(p.have, p.version == 1 ? PROXY_V1_MAX : PROXY_V2_MAX);
    }
}

TEST(ProxyHeader, AWrongFirstByteIsBadAtOnce)
{
    /* A caller that speaks first (an SSH client) is turned away on its first
     * byte, without waiting for more. */
    for (const char *first : {"S", "\xff", "\r\n\r\n\x01"}) {
        SCOPED_TRACE(first);
        proxy_parser p{};
        // The third text agrees with the v2 signature for four bytes and goes wrong at the fifth.
        // None of the three has a NUL in it, so the string gets its full length.
        std::string b = first;
        proxy_take(&p, b.data(), b.size());
        EXPECT_EQ(p.phase, PXP_BAD);
        // The wrong byte is counted as held as well, so have is 1, 1 and 5 for the three texts.
        EXPECT_EQ(p.have, b.size());
    }
}
