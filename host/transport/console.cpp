/*
 * console.cpp - the terminal vantord runs in (--console), as the console
 * caller on line 0. The terminal is put into raw mode and given back as it
 * was on every way out: a normal end, an error exit, and a fatal signal.
 * It is the host's own terminal, so its leaving ends the host.
 */
#include "base/events.h"
#include "base/options.h"
#include "transport/listener.h"
#include "transport/tty.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

struct console_conn : conn {
    std::string wire;
    uint32_t watching_out;
};

/* The console caller while it is on: the one a SIGWINCH is for. */
static console_conn *the_console;

static console_conn *cc(conn *c) { return static_cast<console_conn *>(c); }

static void read_size(conn *c)
{
    struct winsize ws;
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
    if (n > 0)
        conn_deliver(c, buf, static_cast<size_t>(n));
    else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        c->gone = 1;
}

/* The terminal's size has changed. */
static void on_winch(int)
{
    if (the_console == nullptr)
        return;
    read_size(the_console);
    conn_changed(the_console);
}

static void console_start(conn *c)
{
    events_add(STDIN_FILENO, EPOLLIN, on_keys, c);
    events_on_signal(SIGWINCH, on_winch);
}

static void console_write(conn *c, const char *p, size_t n, int) { cc(c)->wire.append(p, n); }

static size_t console_pending(const conn *c) { return static_cast<const console_conn *>(c)->wire.size(); }

static void console_destroy(conn *c)
{
    events_remove(STDIN_FILENO);
    events_remove(STDOUT_FILENO);
    tty_restore();
    the_console = nullptr;
    delete cc(c);
}

static const conn_ops console_ops = {console_start, console_write, console_flush, console_pending, console_destroy,
                                     nullptr};

/* With --console, the terminal on standard input and output becomes the
 * console caller. */
static int console_listen(const transport_hooks &h, std::string *why)
{
    if (!options().console)
        return 0;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tty_raw() != 0) {
        *why = "--console needs a terminal on standard input and output";
        return -1;
    }
    console_conn *k = new console_conn{};
    conn_init(k, &console_ops, "console");
    k->peer = k->addr = "console";
    k->local = 1;
    k->ends_host = 1;
    read_size(k);
    const char *term = getenv("TERM");
    k->ansi = term != nullptr && term_is_ansi(term);
    k->settled = 1;
    the_console = k;
    const char *refused = h.console(k);
    if (refused != nullptr) {
        *why = std::string("the console: ") + refused;
        console_destroy(k);
        return -1;
    }
    return 0;
}

static const listener console_listener = {"console", 3, nullptr, console_listen, nullptr, nullptr, nullptr, nullptr};
LISTENER(console_listener);
