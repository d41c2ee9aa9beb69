/*
 * console.cpp - the terminal vantord runs in, as a caller on line 0.
 */
#include "transport/console.h"

#include "base/events.h"
#include "transport/tty.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Carries one caller's bytes between the process's own terminal and the conn layer. Keys read from
// standard input go to conn_deliver, while output gathers in wire until a flush sends it to
// standard output. The table of operations ties these steps to the conn that console_open creates,
// and console_start must run before any key is read.
struct console_conn : conn {
    std::string wire;
    uint32_t watching_out;
};

static console_conn *cc(conn *c) { return static_cast<console_conn *>(c); }

void console_restore() { tty_restore(); }

static void read_size(conn *c)
{
    struct winsize ws;
    // When the query fails or reports 0, the old size stays: 0 columns and 50 rows change only the
    // height.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_col > 0)
            c->width = ws.ws_col;
        if (ws.ws_row > 0)
            c->height = ws.ws_row;
    }
}

static void console_flush(conn *c)
{
    console_conn *k = cc(c);
    if (!k->gone && conn_send_wire(STDOUT_FILENO, &k->wire, 0) != 0)
        k->gone = 1;
    // Writability is watched only while bytes are left over; an idle terminal is nearly always
    // writable and would keep waking the loop.
    uint32_t want = k->wire.empty() || k->gone ? 0 : static_cast<uint32_t>(EPOLLOUT);
    if (want != k->watching_out) {
        if (want != 0)
            events_add(STDOUT_FILENO, want, [](int, uint32_t, void *ctx) { console_flush(static_cast<conn *>(ctx)); },
                       k);
        else
            events_remove(STDOUT_FILENO);
        k->watching_out = want;
    }
}

static void on_keys(int, uint32_t, void *ctx)
{
    conn *c = static_cast<conn *>(ctx);
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    // End of input or a real read error marks the caller gone; EINTR and EAGAIN just wait for the
    // next event.
    if (n > 0)
        conn_deliver(c, buf, static_cast<size_t>(n));
    else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        c->gone = 1;
}

static void console_start(conn *c) { events_add(STDIN_FILENO, EPOLLIN, on_keys, c); }

static void console_write(conn *c, const char *p, size_t n, int) { cc(c)->wire.append(p, n); }

static size_t console_pending(const conn *c) { return static_cast<const console_conn *>(c)->wire.size(); }

static void console_destroy(conn *c)
{
    // Both watches carry this conn as their context, so they go before it is deleted.
    events_remove(STDIN_FILENO);
    events_remove(STDOUT_FILENO);
    console_restore();
    delete cc(c);
}

static const conn_ops console_ops = {console_start, console_write, console_flush, console_pending, console_destroy};

conn *console_open()
{
    // The output check comes first, so a redirected output leaves the terminal's mode untouched.
    if (!isatty(STDOUT_FILENO) || tty_raw() != 0)
        return nullptr;

    console_conn *k = new console_conn{};
    conn_init(k, &console_ops, "console");
    k->peer = k->addr = "console";
    k->local = 1;
    read_size(k);
    const char *term = getenv("TERM");
    k->ansi = term != nullptr && strcmp(term, "dumb") != 0;
    k->settled = 1;
    return k;
}

void console_resize(conn *c)
{
    read_size(c);
    conn_changed(c);
}
