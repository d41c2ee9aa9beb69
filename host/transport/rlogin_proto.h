/*
 * rlogin_proto.h - the RLogin protocol's bytes, and the systems that may
 * send callers with it, with no I/O: a small state machine fed the bytes
 * as they come, so that the transport, the unit tests and the fuzz target
 * all drive the same code.
 *
 * The client opens with a NUL and three strings, each ending in a NUL:
 * the client's user name, the server's user name and the terminal type
 * (with an optional "/speed"). After the server's answer (one NUL) the
 * bytes are the caller's typing, among which a window-size message may
 * come: FF FF 73 73, then rows, columns, x and y pixels, 16 bits each,
 * big-endian.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_RLOGIN_PROTO_H
#define HOST_TRANSPORT_RLOGIN_PROTO_H

#include "base/netaddr.h"

#include <cstddef>
#include <string>
#include <vector>

/* The most bytes a handshake may take, its NULs included. */
constexpr size_t RLOGIN_HANDSHAKE_MAX = 1024;
/* A window-size message: the 4 magic bytes and four 16-bit numbers. */
constexpr size_t RLOGIN_WINDOW_LEN = 12;
/* The handshake's strings, in the order they come. */
constexpr int RLOGIN_FIELDS = 3;

enum rlogin_phase {
    RLP_HANDSHAKE, /* the handshake is not complete yet */
    RLP_DATA,      /* it is; what follows is typing */
    RLP_BAD        /* the bytes are no handshake: why says what was wrong */
};

struct rlogin_parser {
    rlogin_phase phase;
    int field;                         /* the string being read, 1 to 3; 0 before the opening NUL */
    std::string fields[RLOGIN_FIELDS]; /* client user, server user, terminal type */
    size_t seen;                       /* handshake bytes so far */
    int after_handshake;               /* no typed byte yet: a NUL here is a stray of the handshake's */
    unsigned char held[RLOGIN_WINDOW_LEN]; /* the start of what may be a window-size message */
    size_t nheld;
    const char *why;
};

/* A window size from the client; 0 for a number it left out. */
struct rlogin_window {
    int rows, cols;
};

/* Take handshake bytes from b: returns how many of the n were taken. It
 * stops once the handshake is complete (phase RLP_DATA) or bad (RLP_BAD,
 * also when it would take more than RLOGIN_HANDSHAKE_MAX bytes); the bytes
 * after it are typing, for rlogin_data. */
size_t rlogin_handshake(rlogin_parser *p, const char *b, size_t n);

/* Take bytes that follow the handshake: the typed ones are appended to
 * typed and a window-size message is taken out into *win. NULs right
 * after the handshake are dropped (some clients send one too many), and
 * bytes that begin like a window-size message are held until the message
 * is whole or a byte shows it is none (then they are typed bytes). Returns
 * the number of window-size messages; *win has the last. */
int rlogin_data(rlogin_parser *p, const char *b, size_t n, std::string *typed, rlogin_window *win);

/* A system that may send callers: its tag, the addresses it calls from,
 * its secret (empty: not checked), the order of the handshake's first two
 * strings, and what becomes of its callers. */
struct rlogin_system {
    std::string tag;
    net_range from;         /* the addresses it calls from */
    std::string secret;
    int name_first;         /* the caller's name comes first, then the secret */
    int menu;               /* its callers keep the menu after a door */
    int max;                /* its callers at once; 0: as many as there are lines */
};

/* Read an entry "TAG:ADDRESS[/PREFIX]:SECRET[:FLAGS]" (an IPv6 address in
 * brackets; the secret may be empty and holds no ':'; FLAGS
 * comma-separated of order=secret-first, order=name-first, menu, max=N).
 * Returns 0, or -1 with why (which never holds the secret). */
int rlogin_system_parse(const std::string &spec, rlogin_system *s, std::string *why);

/* Nonzero when the numeric address addr is one of s's. An IPv4 address
 * mapped into IPv6 is taken as the IPv4 one. */
int rlogin_system_has(const rlogin_system &s, const std::string &addr);

/* Who a complete handshake says is calling. */
struct rlogin_caller {
    const rlogin_system *sys;
    std::string name;      /* the caller's name on that system, its [TAG] taken off */
    std::string term;      /* the terminal type, without the speed */
    std::string door_code; /* the door the terminal type names: xtrn=CODE, or the type itself */
};

/* Which of the systems at addr sent the handshake's strings, and who the
 * caller is. The secret is compared in constant time. Returns null, or
 * the reason to refuse the connection, for the log. */
const char *rlogin_identify(const std::vector<rlogin_system> &systems, const std::string &addr,
                           const std::string (&fields)[RLOGIN_FIELDS], rlogin_caller *out);

/* Nonzero when a and b are the same bytes; the time taken depends on the
 * lengths alone, never on where they differ. */
int rlogin_same_secret(const std::string &a, const std::string &b);

#endif
