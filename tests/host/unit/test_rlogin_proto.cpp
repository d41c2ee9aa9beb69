/* The RLogin protocol's bytes in-process: the handshake however it is cut
 * and at its size limit, window-size messages among typed bytes, the
 * systems' entries and addresses, and reading a handshake as a listed
 * system's caller. */
#include "transport/rlogin_proto.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

// The handshake as a client sends it: an opening NUL, then the two strings and the terminal, each
// closed by a NUL. The NULs are added as a char or with a count, since a "\0" literal would add
// nothing. hs("a", "b", "c") is 7 bytes.
static std::string hs(const std::string &a, const std::string &b, const std::string &term)
{
    return std::string(1, '\0') + a + '\0' + b + '\0' + term + '\0';
}

/* Feed bytes in pieces of step: the handshake, then the rest as typing. */
struct fed {
    rlogin_parser p{};
    std::string typed;
    rlogin_window win{};
    int windows = 0;
};
// Plays the connection's reader: bytes go to rlogin_handshake until the phase leaves
// RLP_HANDSHAKE, then to rlogin_data. The parser carries its state from piece to piece, so the
// result should not depend on step, which must not be 0 or the loop would not advance. After
// RLP_BAD the remaining pieces go to neither function.
static fed feed(const std::string &bytes, size_t step)
{
    fed f;
    for (size_t at = 0; at < bytes.size(); at += step) {
        size_t n = std::min(step, bytes.size() - at);
        const char *b = bytes.data() + at;
        if (f.p.phase == RLP_HANDSHAKE) {
            size_t used = rlogin_handshake(&f.p, b, n);
            b += used;
            n -= used;
        }
        // Not an else: the piece that ends the handshake may hold typing too, and b and n now
        // cover just what the handshake left of it.
        if (f.p.phase == RLP_DATA)
            f.windows += rlogin_data(&f.p, b, n, &f.typed, &f.win);
    }
    return f;
}

TEST(RloginHandshake, TheThreeStringsComeOutHoweverTheBytesAreCut)
{
    std::string bytes = hs("secret", "[BRD]Ann Lee", "xtrn=trivia/38400") + "typed";
    // Step 1 cuts between all bytes, the last step not at all; those between put the handshake's
    // end and the first typed bytes in one piece.
    for (size_t step = 1; step <= bytes.size(); step++) {
        SCOPED_TRACE(step);
        fed f = feed(bytes, step);
        ASSERT_EQ(f.p.phase, RLP_DATA);
        EXPECT_EQ(f.p.fields[0], "secret");
        EXPECT_EQ(f.p.fields[1], "[BRD]Ann Lee");
        EXPECT_EQ(f.p.fields[2], "xtrn=trivia/38400");
        EXPECT_EQ(f.typed, "typed");
    }
}

TEST(RloginHandshake, EmptyStringsStrayNulsAndBadOpenings)
{
    // The wanted phase, first and third strings, and typing. NULs straight after the handshake are
    // dropped, or the second row would not begin with "hi". The fourth row's second string has no
    // closing NUL, so the parser still waits, with "a" already stored. The last row opens with a
    // byte that is no NUL and is refused.
    struct row {
        std::string bytes;
        rlogin_phase phase;
        const char *first, *term, *typed;
    } rows[] = {
        {hs("", "Ann", "xterm/38400"), RLP_DATA, "", "xterm/38400", ""},
        {hs("", "Ann", "xterm") + std::string(3, '\0') + "hi\0there", RLP_DATA, "", "xterm", "hi"},
        {hs("a", "b", ""), RLP_DATA, "a", "", ""},
        {std::string("\0a\0b", 4), RLP_HANDSHAKE, "a", "", ""},
        {"x" + hs("a", "b", "c"), RLP_BAD, "", "", ""},
    };
    for (const row &r : rows) {
        fed f = feed(r.bytes, r.bytes.size());
        EXPECT_EQ(f.p.phase, r.phase);
        // A refused handshake's strings are not compared; the row's empty ones only fill the
        // places.
        if (r.phase != RLP_BAD) {
            EXPECT_EQ(f.p.fields[0], r.first);
            EXPECT_EQ(f.p.fields[2], r.term);
        }
        EXPECT_EQ(f.typed.substr(0, f.typed.find('\0')), r.typed);
    }
    /* A NUL typed later is typing. */
    fed late = feed(hs("a", "b", "c") + "x" + std::string(1, '\0'), 64);
    EXPECT_EQ(late.typed, std::string("x\0", 2));
}

TEST(RloginHandshake, TakesUpToItsLimitAndNoByteMore)
{
    /* The opening NUL, the three NULs and the strings. */
    std::string at_limit = hs("s", "n", std::string(RLOGIN_HANDSHAKE_MAX - 6, 't'));
    ASSERT_EQ(at_limit.size(), RLOGIN_HANDSHAKE_MAX);
    EXPECT_EQ(feed(at_limit, 100).p.phase, RLP_DATA);
    // One more t makes the limit plus one, so the byte too many is the NUL that would have ended
    // the handshake.
    std::string over = hs("s", "n", std::string(RLOGIN_HANDSHAKE_MAX - 5, 't'));
    fed f = feed(over, 100);
    EXPECT_EQ(f.p.phase, RLP_BAD);
    EXPECT_STREQ(f.p.why, "the handshake is longer than it may be");
    // The count stops at the limit: the byte that broke it is not added.
    EXPECT_EQ(f.p.seen, RLOGIN_HANDSHAKE_MAX);
    EXPECT_LE(f.p.fields[2].size(), RLOGIN_HANDSHAKE_MAX);
}

// The message's 12 bytes: 0xff twice, "ss", rows and columns as 16 bits each with the high byte
// first, and four zeros. 300 columns go as 1 and 44 (256 + 44). The casts are needed because a
// braced list takes no narrowing from int to char.
static std::string window(int rows, int cols)
{
    return std::string{'\xff', '\xff', 's', 's', static_cast<char>(rows >> 8), static_cast<char>(rows & 255),
                       static_cast<char>(cols >> 8), static_cast<char>(cols & 255), 0, 0, 0, 0};
}

TEST(RloginWindow, AWholeMessageSetsTheSizeAndAnythingElseIsTyping)
{
    // windows is how many messages were taken, rows and cols the last one's size, typed what is
    // left as typing. In the row with a third 0xff, the first must be let go as typing and the
    // match begun again at the second, or the real message would be missed.
    struct row {
        const char *what;
        std::string data;
        int windows, rows, cols;
        std::string typed;
    } rows[] = {
        {"a message", window(30, 100), 1, 30, 100, ""},
        {"among typing", "ab" + window(50, 300) + "cd", 1, 50, 300, "abcd"},
        {"two, the last kept", window(30, 100) + window(40, 132), 2, 40, 132, ""},
        {"no magic", "\xff\xffsx" + std::string(8, 'y'), 0, 0, 0, "\xff\xffsx" + std::string(8, 'y')},
        {"a third 0xff first", "\xff" + window(24, 80), 1, 24, 80, "\xff"},
        {"a short one, then more", "\xff\xffs" + std::string("abc"), 0, 0, 0, "\xff\xffs" "abc"},
        {"not whole yet", "\xff\xffss\x00\x18", 0, 0, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        for (size_t step = 1; step <= r.data.size(); step++) {
            fed f = feed(hs("a", "b", "c") + r.data, step);
            EXPECT_EQ(f.windows, r.windows);
            EXPECT_EQ(f.win.rows, r.rows);
            EXPECT_EQ(f.win.cols, r.cols);
            EXPECT_EQ(f.typed, r.typed) << step;
            // Bytes that may yet become a message are held between calls, but a whole message's
            // length is decided at once, so fewer than that remain.
            EXPECT_LT(f.p.nheld, RLOGIN_WINDOW_LEN);
        }
    }
}

TEST(RloginSystems, EntriesAreReadOrRefusedWithoutShowingTheSecret)
{
    // Refused rows (ok 0) fill the other columns with blanks. Without a prefix the entry means one
    // address, 32 bits or 128. An IPv6 address needs brackets, as colons part the fields, and an
    // IPv4 address written as ::ffff: comes out as AF_INET.
    struct row {
        const char *spec;
        int ok;
        const char *tag, *secret;
        int family, prefix, name_first, menu, max;
    } rows[] = {
        {"BRD:127.0.20.1:pw", 1, "BRD", "pw", AF_INET, 32, 0, 0, 0},
        {"BRD:10.1.0.0/16:", 1, "BRD", "", AF_INET, 16, 0, 0, 0},
        {"V6:[::1]:s:order=name-first,menu,max=3", 1, "V6", "s", AF_INET6, 128, 1, 1, 3},
        {"V6:[2001:db8::]/32:s:order=secret-first", 1, "V6", "s", AF_INET6, 32, 0, 0, 0},
        {"M:::ffff:127.0.0.1:s", 0, "", "", 0, 0, 0, 0, 0},
        {"M:[::ffff:127.0.0.1]:s", 1, "M", "s", AF_INET, 32, 0, 0, 0},
        {"ABCDEFGHIJK:127.0.0.1:s", 0, "", "", 0, 0, 0, 0, 0},
        {"A-B:127.0.0.1:s", 0, "", "", 0, 0, 0, 0, 0},
        {":127.0.0.1:s", 0, "", "", 0, 0, 0, 0, 0},
        {"BRD", 0, "", "", 0, 0, 0, 0, 0},
        {"BRD:127.0.0.1", 0, "", "", 0, 0, 0, 0, 0},
        {"BRD:bbs.example.org:s", 0, "", "", 0, 0, 0, 0, 0},
        {"BRD:127.0.0.1/33:s", 0, "", "", 0, 0, 0, 0, 0},
        {"BRD:127.0.0.1:s:max=0", 0, "", "", 0, 0, 0, 0, 0},
        {"BRD:127.0.0.1:pa:ss", 0, "", "", 0, 0, 0, 0, 0},
        {"BRD:[::1:s", 0, "", "", 0, 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.spec);
        rlogin_system s;
        std::string why;
        ASSERT_EQ(rlogin_system_parse(r.spec, &s, &why) == 0, r.ok == 1) << why;
        if (!r.ok) {
            EXPECT_FALSE(why.empty());
            // Only the "pa:ss" row can fail this: its secret holds a colon, and the reason must
            // not quote what follows it.
            EXPECT_EQ(why.find(":ss"), std::string::npos);
            continue;
        }
        EXPECT_EQ(s.tag, r.tag);
        EXPECT_EQ(s.secret, r.secret);
        EXPECT_EQ(s.from.family, r.family);
        EXPECT_EQ(s.from.prefix, r.prefix);
        EXPECT_EQ(s.name_first, r.name_first);
        EXPECT_EQ(s.menu, r.menu);
        EXPECT_EQ(s.max, r.max);
    }
}

TEST(RloginSystems, AnAddressIsASystemsWhenItsPrefixMatches)
{
    struct row {
        const char *spec, *addr;
        int has;
    } rows[] = {
        {"A:127.0.20.1:", "127.0.20.1", 1},      {"A:127.0.20.1:", "127.0.20.2", 0},
        {"A:10.1.0.0/16:", "10.1.255.7", 1},     {"A:10.1.0.0/16:", "10.2.0.1", 0},
        {"A:10.1.128.0/17:", "10.1.200.1", 1},   {"A:10.1.128.0/17:", "10.1.100.1", 0},
        {"A:0.0.0.0/0:", "192.0.2.9", 1},        {"A:127.0.0.1:", "::ffff:127.0.0.1", 1},
        {"A:[::1]:", "::1", 1},                  {"A:[::1]:", "127.0.0.1", 0},
        {"A:[2001:db8::]/32:", "2001:db8:1::5", 1}, {"A:[2001:db8::]/32:", "2001:db9::5", 0},
        {"A:127.0.0.1:", "?", 0},
    };
    for (const row &r : rows) {
        rlogin_system s;
        std::string why;
        ASSERT_EQ(rlogin_system_parse(r.spec, &s, &why), 0) << why;
        EXPECT_EQ(rlogin_system_has(s, r.addr), r.has) << r.spec << " " << r.addr;
    }
}

TEST(RloginSystems, TheSameSecretIsTheSameBytesOnly)
{
    EXPECT_TRUE(rlogin_same_secret("", ""));
    EXPECT_TRUE(rlogin_same_secret("brd secret", "brd secret"));
    EXPECT_FALSE(rlogin_same_secret("brd secret", "brd secreT"));
    EXPECT_FALSE(rlogin_same_secret("brd secret", "brd secret "));
    EXPECT_FALSE(rlogin_same_secret("brd", ""));
    // The length keeps the NUL in the string; a comparison that stopped there would find the two
    // equal.
    EXPECT_FALSE(rlogin_same_secret(std::string("a\0b", 3), "a"));
}

TEST(RloginSystems, AHandshakeIsReadAsTheCallerOfTheSystemItMatches)
{
    std::vector<rlogin_system> systems(4);
    std::string why;
    ASSERT_EQ(rlogin_system_parse("BRD:127.0.20.1:brd pw", &systems[0], &why), 0);
    ASSERT_EQ(rlogin_system_parse("NAM:127.0.21.1:nam pw:order=name-first", &systems[1], &why), 0);
    ASSERT_EQ(rlogin_system_parse("OPN:127.0.22.0/24:", &systems[2], &why), 0);
    /* Two systems at one address, told apart by their secrets. */
    ASSERT_EQ(rlogin_system_parse("TWO:127.0.20.1:two pw", &systems[3], &why), 0);
    struct row {
        const char *addr, *f0, *f1, *term;
        const char *why; /* null: let in */
        const char *tag, *name, *type, *code;
    } rows[] = {
        {"127.0.20.1", "brd pw", "Ann", "xtrn=trivia/38400", nullptr, "BRD", "Ann", "xtrn=trivia", "trivia"},
        {"127.0.20.1", "brd pw", "[brd] Ann ", "XTRN=T", nullptr, "BRD", "Ann", "XTRN=T", "T"},
        {"127.0.20.1", "two pw", "[TWO]Ann", "ansi/9600", nullptr, "TWO", "Ann", "ansi", "ansi"},
        {"127.0.21.1", "Bea", "nam pw", "trivia", nullptr, "NAM", "Bea", "trivia", "trivia"},
        {"127.0.22.9", "anything", "Cy", "", nullptr, "OPN", "Cy", "", ""},
        {"127.0.20.1", "wrong", "Ann", "x", "the secret is not BRD's", "", "", "", ""},
        {"127.0.20.1", "Ann", "brd pw", "x", "BRD's secret came where the name goes: the entry says order=secret-first",
         "", "", "", ""},
        {"127.0.21.1", "nam pw", "Bea", "x", "NAM's secret came where the name goes: the entry says order=name-first",
         "", "", "", ""},
        {"127.0.20.1", "brd pw", "[NAM]Ann", "x", "the name's tag [NAM] is not BRD's", "", "", "", ""},
        {"127.0.20.1", "brd pw", "[\x1b[2J]Ann", "x", "the name's [TAG] is no tag", "", "", "", ""},
        {"127.0.23.1", "brd pw", "Ann", "x", "the address is no listed system's", "", "", "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.addr) + " " + r.f1);
        const std::string fields[RLOGIN_FIELDS] = {r.f0, r.f1, r.term};
        rlogin_caller who{};
        const char *got = rlogin_identify(systems, r.addr, fields, &who);
        // On a refusal only the reason is checked, and who is not read.
        if (r.why != nullptr) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, r.why);
            continue;
        }
        ASSERT_EQ(got, nullptr) << got;
        EXPECT_EQ(who.sys->tag, r.tag);
        EXPECT_EQ(who.name, r.name);
        EXPECT_EQ(who.term, r.type);
        EXPECT_EQ(who.door_code, r.code);
    }
}
