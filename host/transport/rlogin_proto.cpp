/*
 * rlogin_proto.cpp - the RLogin handshake, the window-size messages, and
 * the listed systems' entries.
 */
#include "transport/rlogin_proto.h"

#include "transport/transport.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

/* The most callers one entry's max= may allow. */
constexpr long SYSTEM_MAX_CALLERS = 100000;

// The four bytes that open a window-size message; the rows follow at offset 4 and the columns at
// offset 6.
static const unsigned char WINDOW_MAGIC[] = {0xff, 0xff, 0x73, 0x73};

// Works byte by byte with its state in p, so the handshake may arrive in pieces of any size. The
// field counter is 0 until the leading NUL, then the number of the string being filled, and the
// NUL that ends the last string switches the phase to RLP_DATA. The count returned stops there:
// the rest of b is for rlogin_data.
size_t rlogin_handshake(rlogin_parser *p, const char *b, size_t n)
{
    size_t i = 0;
    while (i < n && p->phase == RLP_HANDSHAKE) {
        // Checked before a byte is taken, so a handshake of exactly the limit still passes. seen
        // then stays at the limit, which is how take_handshake knows to add the number to its
        // message.
        if (p->seen == RLOGIN_HANDSHAKE_MAX) {
            p->phase = RLP_BAD;
            p->why = "the handshake is longer than it may be";
            break;
        }
        char ch = b[i++];
        p->seen++;
        if (p->field == 0) {
            if (ch != 0) {
                p->phase = RLP_BAD;
                p->why = "the handshake does not begin with a NUL";
                break;
            }
            p->field = 1;
        } else if (ch != 0) {
            // The counter starts at 1 and the array at 0.
            p->fields[p->field - 1] += ch;
        } else if (p->field < RLOGIN_FIELDS) {
            p->field++;
        } else {
            p->phase = RLP_DATA;
            p->after_handshake = 1;
        }
    }
    return i;
}

/* Nonzero when the k held bytes may still become a window-size message. */
static int window_prefix(const unsigned char *held, size_t k)
{
    // Only the magic is compared: once its four bytes are held, whatever follows counts as the
    // message's sizes.
    for (size_t j = 0; j < k && j < sizeof WINDOW_MAGIC; j++)
        if (held[j] != WINDOW_MAGIC[j])
            return 0;
    return 1;
}

static int get16(const unsigned char *p) { return p[0] << 8 | p[1]; }

// Splits the stream into typed bytes and window sizes. Bytes that may begin a message wait in
// p->held, across calls too, so a message cut in two by the network is still recognised. With
// several messages in one call, win keeps the last; with none it is left untouched.
int rlogin_data(rlogin_parser *p, const char *b, size_t n, std::string *typed, rlogin_window *win)
{
    int windows = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(b[i]);
        // NULs straight after the handshake are dropped; the first other byte ends this, and later
        // NULs count as typing.
        if (p->after_handshake && ch == 0)
            continue;
        p->after_handshake = 0;
        p->held[p->nheld++] = ch;
        /* What can no longer be a window-size message was typed. */
        while (p->nheld > 0 && !window_prefix(p->held, p->nheld)) {
            typed->push_back(static_cast<char>(p->held[0]));
            // Only one byte is let go at a time, since the rest may still begin a message: of ff
            // ff ff 73 the first ff is typed and ff ff 73 stays held.
            memmove(p->held, p->held + 1, --p->nheld);
        }
        if (p->nheld == RLOGIN_WINDOW_LEN) {
            // Both sizes are big-endian: 00 18 00 50 is 24 rows and 80 columns.
            win->rows = get16(p->held + 4);
            win->cols = get16(p->held + 6);
            // Emptying the buffer here keeps nheld below RLOGIN_WINDOW_LEN whenever a new byte is
            // stored.
            p->nheld = 0;
            windows++;
        }
    }
    return windows;
}

/* A whole decimal number in lo..hi from text. Returns 0, or -1. */
static int whole_number(const std::string &text, long lo, long hi, long *out)
{
    // Six digits are enough for SYSTEM_MAX_CALLERS and cannot overflow a long. Signs and blanks
    // are refused, which strtol alone would let through.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    long v = strtol(text.c_str(), nullptr, 10);
    if (v < lo || v > hi)
        return -1;
    *out = v;
    return 0;
}

/* The FLAGS part of an entry into s. Returns 0, or -1 with why (which
 * never quotes the flags: a misplaced ':' would put part of the secret
 * there). */
static int parse_flags(const std::string &flags, rlogin_system *s, std::string *why)
{
    size_t start = 0;
    for (;;) {
        size_t comma = flags.find(',', start);
        // At least one flag is read, so an empty list, or a comma with nothing after it, is an
        // error. When flags contradict each other, the later one wins.
        std::string f = flags.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long max;
        if (f == "order=secret-first") {
            s->name_first = 0;
        } else if (f == "order=name-first") {
            s->name_first = 1;
        } else if (f == "menu") {
            s->menu = 1;
        } else if (f.compare(0, 4, "max=") == 0 && whole_number(f.substr(4), 1, SYSTEM_MAX_CALLERS, &max) == 0) {
            s->max = static_cast<int>(max);
        } else {
            *why = "a flag is none of order=secret-first, order=name-first, menu and max=N (N from 1 to " +
                   std::to_string(SYSTEM_MAX_CALLERS) + "), and a secret holds no ':'";
            return -1;
        }
        if (comma == std::string::npos)
            return 0;
        start = comma + 1;
    }
}

// Cuts the entry at its colons from left to right and stops at the first part that is wrong, so on
// failure s may be partly filled.
int rlogin_system_parse(const std::string &spec, rlogin_system *s, std::string *why)
{
    *s = rlogin_system{};
    size_t tag_end = spec.find(':');
    s->tag = spec.substr(0, tag_end);
    if (const char *problem = board_tag_problem(s->tag)) {
        *why = problem;
        return -1;
    }
    if (tag_end == std::string::npos) {
        *why = "an entry is TAG:ADDRESS[/PREFIX]:SECRET[:FLAGS]";
        return -1;
    }
    size_t at = tag_end + 1;
    // An address in brackets may hold colons itself, so the search for the field's end starts at
    // the ']'. A '[' that is never closed ends in the same error as a missing secret field.
    size_t close = spec[at] == '[' ? spec.find(']', at) : at;
    size_t net_end = close == std::string::npos ? close : spec.find(':', close);
    if (net_end == std::string::npos) {
        *why = "the address has no secret's field after it (an empty one is TAG:ADDRESS:)";
        return -1;
    }
    if (net_range_parse(spec.substr(at, net_end - at), &s->from, why) != 0)
        return -1;
    size_t secret_end = spec.find(':', net_end + 1);
    // An empty field is accepted, and leaves the system known by its address alone.
    s->secret = spec.substr(net_end + 1, secret_end == std::string::npos ? std::string::npos : secret_end - net_end - 1);
    if (secret_end != std::string::npos && parse_flags(spec.substr(secret_end + 1), s, why) != 0)
        return -1;
    return 0;
}

int rlogin_system_has(const rlogin_system &s, const std::string &addr) { return net_range_has(s.from, addr); }

// Goes through the whole of the longer string and gathers the differences rather than stopping at
// the first, so the time taken does not tell how much of a guess was right.
int rlogin_same_secret(const std::string &a, const std::string &b)
{
    size_t n = a.size() > b.size() ? a.size() : b.size();
    // Starting from the lengths keeps a string from equalling itself with NULs added, as the
    // shorter one is read as if padded with zeros.
    unsigned diff = a.size() != b.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

/* Text without the blanks at either end. */
static std::string trimmed(const std::string &s)
{
    size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

/* The handshake's strings read as a caller of s. Returns 0, or -1 with
 * why they are not one. */
static int read_as(const rlogin_system &s, const std::string (&fields)[RLOGIN_FIELDS], rlogin_caller *out,
                   std::string *why)
{
    // The entry's order decides which of the first two strings is the name; the third is the
    // terminal either way.
    const std::string &name_field = fields[s.name_first ? 0 : 1];
    const std::string &secret_field = fields[s.name_first ? 1 : 0];
    if (!s.secret.empty() && !rlogin_same_secret(secret_field, s.secret)) {
        // Tells the operator of a likely mix-up in the order, without putting the secret in the
        // message.
        if (rlogin_same_secret(name_field, s.secret))
            *why = s.tag + "'s secret came where the name goes: the entry says order=" +
                   (s.name_first ? "name-first" : "secret-first");
        else
            *why = "the secret is not " + s.tag + "'s";
        return -1;
    }
    std::string name = name_field;
    size_t close = name.find(']');
    // A name may carry its system's tag in front, as in "[TAG]Joe", which becomes "Joe". A '['
    // with no ']' after it stays part of the name.
    if (!name.empty() && name[0] == '[' && close != std::string::npos) {
        std::string tag = name.substr(1, close - 1);
        if (board_tag_problem(tag) != nullptr) {
            *why = "the name's [TAG] is no tag";
            return -1;
        }
        if (strcasecmp(tag.c_str(), s.tag.c_str()) != 0) {
            *why = "the name's tag [" + tag + "] is not " + s.tag + "'s";
            return -1;
        }
        name = name.substr(close + 1);
    }
    // For "xtrn=abc/9600" the terminal is "xtrn=abc" and the door code "abc"; for "ansi/9600" both
    // are "ansi".
    std::string term = fields[2].substr(0, fields[2].find('/'));
    // Points at the entry in the caller's vector, which must not change while this pointer is in
    // use.
    out->sys = &s;
    out->name = trimmed(name);
    out->term = term;
    out->door_code = strncasecmp(term.c_str(), "xtrn=", 5) == 0 ? term.substr(5) : term;
    return 0;
}

// Several systems may share an address, so each entry covering it is tried in order and the first
// that accepts the strings wins. Returns null then, else a reason.
const char *rlogin_identify(const std::vector<rlogin_system> &systems, const std::string &addr,
                           const std::string (&fields)[RLOGIN_FIELDS], rlogin_caller *out)
{
    // Static so that the returned text outlives the call; the next call overwrites it.
    static std::string first;
    first.clear();
    std::string why;
    for (const rlogin_system &s : systems) {
        if (!rlogin_system_has(s, addr))
            continue;
        if (read_as(s, fields, out, &why) == 0)
            return nullptr;
        // When no entry fits, the first one's reason is reported.
        if (first.empty())
            first = why;
    }
    return first.empty() ? "the address is no listed system's" : first.c_str();
}
