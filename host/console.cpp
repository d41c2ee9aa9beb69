/*
 * console.cpp - the terminal vantord runs in as a caller on line 0. The
 * terminal is put into raw mode and given back as it was on every way out:
 * a normal end, an error exit, and a fatal signal.
 */
#include "vantord.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static struct termios saved;
static volatile sig_atomic_t saved_ok;

void console_restore()
{
    if (saved_ok) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
        saved_ok = 0;
    }
}

/* A crash still leaves the operator a usable terminal. */
static void on_fatal(int sig)
{
    if (saved_ok)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void read_size(caller *c)
{
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_col > 0)
            c->width = ws.ws_col;
        if (ws.ws_row > 0)
            c->height = ws.ws_row;
    }
}

caller *console_open()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return nullptr;
    saved_ok = 1;
    atexit(console_restore);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        signal(sig, on_fatal);
    struct termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);

    caller *c = new caller{};
    c->kind = CALLER_CONSOLE;
    c->in_fd = STDIN_FILENO;
    c->out_fd = STDOUT_FILENO;
    c->peer = c->addr = "console";
    c->width = 80;
    c->height = 24;
    read_size(c);
    const char *term = getenv("TERM");
    c->ansi = term != nullptr && strcmp(term, "dumb") != 0;
    c->naws_seen = c->ttype_seen = 1;
    return c;
}

void console_resize(caller *c)
{
    read_size(c);
    if (c->ln != nullptr)
        line_terminal_changed(c->ln);
}
