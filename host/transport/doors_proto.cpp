/*
 * doors_proto.cpp - the doors socket's packets.
 */
#include "transport/doors_proto.h"

#include "base/fd_pass.h"

#include <climits>
#include <cstdlib>

// Packs a door_hello into one packet, reads one back, and moves packets and an optional descriptor
// over a socket. The encoder writes the type byte, then one "key=value" line a field; the decoder
// checks the whole packet first, then gives each line to take_field, which puts numbers through
// number_in and sizes through door_size_parse. Both directions hold to DOOR_HELLO_MAX, type byte
// included. Nothing is kept between calls.
static int holds_line_end(const std::string &s) { return s.find_first_of(std::string("\r\n\0", 3)) != s.npos; }

std::string doors_socket_path(const std::string &state_dir)
{
    std::string dir = state_dir;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + "doors.sock";
}

int door_hello_encode(const door_hello &h, std::string *packet)
{
    const std::pair<const char *, std::string> fields[] = {
        {"socket", h.on_socket ? "1" : "0"},
        {"name", h.name},
        {"tag", h.tag},
        {"door", h.door},
        {"bbs", h.bbs},
        {"node", h.node},
        {"seconds", std::to_string(h.seconds)},
        {"ansi", h.ansi ? "1" : "0"},
        {"size", std::to_string(h.cols) + "x" + std::to_string(h.rows)},
    };
    std::string p(1, DOOR_HELLO);
    for (const auto &f : fields) {
        // A newline inside a value would be read back as the start of another field: the name
        // "A\ntag=B" would set the tag too. *packet is untouched on failure.
        if (holds_line_end(f.second))
            return -1;
        p += std::string(f.first) + "=" + f.second + "\n";
    }
    if (p.size() > DOOR_HELLO_MAX)
        return -1;
    *packet = p;
    return 0;
}

/* A whole number in lo..hi. Returns 0, or -1. */
static int number_in(const std::string &text, long long lo, long long hi, long long *out)
{
    // Digits only, so signs and spaces fail. Eighteen digits reach at most 999999999999999999,
    // which fits a long long, so strtoll cannot overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
        return -1;
    long long v = strtoll(text.c_str(), nullptr, 10);
    if (v < lo || v > hi)
        return -1;
    *out = v;
    return 0;
}

int door_size_parse(const std::string &text, int *cols, int *rows)
{
    size_t x = text.find_first_of("xX");
    long long c, r;
    // "132x50" gives 132 and 50; "80x24x1" fails, since "24x1" is not all digits. Neither output
    // is written unless both numbers pass.
    if (x == text.npos || number_in(text.substr(0, x), 1, DOOR_SIZE_MAX, &c) != 0 ||
        number_in(text.substr(x + 1), 1, DOOR_SIZE_MAX, &r) != 0)
        return -1;
    *cols = static_cast<int>(c);
    *rows = static_cast<int>(r);
    return 0;
}

/* Take one "key=value" line into h. Returns 0, or -1 with why. */
static int take_field(const std::string &key, const std::string &value, door_hello *h, std::string *why)
{
    long long v = 0;
    int bad = 0;
    if (key == "name") {
        h->name = value;
    } else if (key == "tag") {
        h->tag = value;
    } else if (key == "door") {
        h->door = value;
    } else if (key == "bbs") {
        h->bbs = value;
    } else if (key == "node") {
        h->node = value;
    } else if (key == "socket") {
        bad = number_in(value, 0, 1, &v);
        h->on_socket = static_cast<int>(v);
    } else if (key == "ansi") {
        bad = number_in(value, 0, 1, &v);
        h->ansi = static_cast<int>(v);
    } else if (key == "seconds") {
        // The INT_MAX bound keeps the later sum in milliseconds, seconds * 1000, well inside 64
        // bits.
        bad = number_in(value, 0, INT_MAX, &v);
        h->seconds = v;
    } else if (key == "size") {
        bad = door_size_parse(value, &h->cols, &h->rows);
    }
    // An unknown key matches no branch and leaves bad at 0, so it passes.
    if (bad != 0) {
        *why = "a bad " + key + ": \"" + value + "\"";
        return -1;
    }
    return 0;
}

// Fields absent from the packet keep door_hello's defaults, such as 80x24, and a repeated key
// takes its last value. After a failure *h may be partly filled, so use it only on 0.
int door_hello_decode(const char *p, size_t n, door_hello *h, std::string *why)
{
    if (n == 0 || p[0] != DOOR_HELLO) {
        *why = "the first packet is no hello";
        return -1;
    }
    if (n > DOOR_HELLO_MAX) {
        *why = "a hello of more than " + std::to_string(DOOR_HELLO_MAX) + " bytes";
        return -1;
    }
    *h = door_hello{};
    std::string text(p + 1, n - 1);
    if (text.find('\0') != text.npos) {
        *why = "a hello with a NUL in it";
        return -1;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == text.npos) {
            *why = "a hello whose last line has no end";
            return -1;
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // The first '=' splits the line, so "name=A=B" yields the value "A=B".
        size_t eq = line.find('=');
        if (eq == line.npos) {
            *why = "a hello line with no '='";
            return -1;
        }
        if (take_field(line.substr(0, eq), line.substr(eq + 1), h, why) != 0)
            return -1;
    }
    if (h->name.empty()) {
        *why = "a hello with no name";
        return -1;
    }
    return 0;
}

int door_send(int fd, const std::string &packet, int pass)
{
    // The descriptor count is 0 when pass is -1, so none is attached.
    return fd_send(fd, packet.data(), packet.size(), &pass, pass == -1 ? 0 : 1, 0) < 0 ? -1 : 0;
}

ssize_t door_recv(int fd, char *buf, size_t room, int *passed, int flags)
{
    return fd_recv(fd, buf, room, passed, 1, flags);
}
