/*
 * console.cpp - the terminal vantord runs in (--console), as the console
 * caller on line 0. The terminal is put into raw mode and given back as it
 * was on every way out: a normal end, an error exit, and a fatal signal.
 * When the sysop leaves the console the host goes on: the terminal says
 * so, with how to attach again and how to stop the BBS, and takes Ctrl-C
 * as the stop (raw still, so the interrupt reaches the host alone and not
 * the processes it has started).
 */
#include "base/events.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/write_all.h"
#include "transport/listener.h"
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

/* The console caller while it is on: the one a SIGWINCH is for. */
static console_conn *the_console;

/* The host is shutting down; the terminal waits for Ctrl-C after a detach. */
static int host_stopping;
static int waiting_for_stop;

/* The Ctrl-C key. */
constexpr char INTERRUPT_KEY = 0x03;

static console_conn *cc(conn *c) { return static_cast<console_conn *>(c); }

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

/* Write text to the terminal as far as it takes it. */
static void say(const std::string &text) { write_all(STDOUT_FILENO, text.data(), text.size()); }

static void stop_waiting()
{
    if (waiting_for_stop)
        events_remove(STDIN_FILENO);
    waiting_for_stop = 0;
}

/* A key after the detach: Ctrl-C stops the host as an interrupt would. */
static void on_key_detached(int, uint32_t, void *)
{
    char buf[256];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0 && memchr(buf, INTERRUPT_KEY, static_cast<size_t>(n)) != nullptr)
        kill(getpid(), SIGINT);
    else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        stop_waiting();
}

/* The console has been left with the host going on. */
static void detached()
{
    std::string me = program_path();
    if (me.empty())
        me = "vantord";
    std::string again = "To be the console again, from any shell:\r\n  " + me + " --attach\r\n";
    std::string stop = "To stop the BBS: Ctrl-C here, or from any shell:\r\n  " + me + " --stop\r\n";
    say("\r\nThe console is detached; the BBS goes on.\r\n" + again + stop);
    waiting_for_stop = events_add(STDIN_FILENO, EPOLLIN, on_key_detached, nullptr) == 0;
}

/* The console caller is gone: the terminal is given back when the host
 * stops (the sysop's stop, or the shutdown), and otherwise waits, detached. */
static void console_destroy(conn *c)
{
    int stops = host_stopping || c->ends_host;
    events_remove(STDIN_FILENO);
    events_remove(STDOUT_FILENO);
    the_console = nullptr;
    delete cc(c);
    if (stops)
        tty_restore();
    else
        detached();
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
    read_size(k);
    const char *term = getenv("TERM");
    k->ansi = term != nullptr && term_is_ansi(term);
    k->settled = 1;
    the_console = k;
    const char *refused = h.console(k);
    if (refused != nullptr) {
        *why = std::string("the console: ") + refused;
        the_console = nullptr;
        delete k;
        tty_restore();
        return -1;
    }
    return 0;
}

/* The shutdown: a terminal left waiting after a detach is told, and the
 * console caller still on is given the terminal back when it goes. */
static void console_stop()
{
    host_stopping = 1;
    if (waiting_for_stop)
        say("The BBS is stopping.\r\n");
    stop_waiting();
}

static void console_close()
{
    stop_waiting();
    tty_restore();
}

static const listener console_listener = {"console", 3,           nullptr,       console_listen, nullptr,
                                          console_stop, console_close, nullptr};
LISTENER(console_listener);
