/*
 * tty.cpp - raw mode for the operator's terminal.
 */
#include "transport/tty.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

// Saves the terminal's settings before switching to raw mode, then puts them back from an exit
// handler or a fatal-signal handler, with saved_ok telling both whether there is anything to
// restore.
static struct termios saved;
static volatile sig_atomic_t saved_ok;

void tty_restore()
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
    // With the default action back in place, the raised signal ends the process as it would have
    // without this handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

int tty_raw()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return -1;
    saved_ok = 1;
    atexit(tty_restore);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        signal(sig, on_fatal);
    struct termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    return 0;
}
