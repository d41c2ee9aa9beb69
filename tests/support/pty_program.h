/*
 * pty_program.h - a program on a pseudo-terminal of the test's own, as on
 * an operator's terminal: what it shows collects in screen, and the test
 * types at it.
 */
#ifndef TESTS_SUPPORT_PTY_PROGRAM_H
#define TESTS_SUPPORT_PTY_PROGRAM_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

/* Start argv[0] on a new pty of cols x rows, with TERM=xterm; the pty's
 * master goes to *master. Returns the pid, or -1. */
pid_t pty_spawn(const std::vector<std::string> &argv, int cols, int rows, int *master);
/* Wait up to timeout_ms for the program *pid to end, with pump reading what
 * it writes meanwhile; its wait status (*pid is then -1), or -1 while it
 * still runs. */
int pty_wait_exit(pid_t *pid, const std::function<void()> &pump, int timeout_ms);

class pty_program {
public:
    /* Kills the program when it still runs; prints the screen when the
     * test has failed. */
    virtual ~pty_program();
    /* Start argv[0] on a new pty of cols x rows, with TERM=xterm. */
    bool start(const std::vector<std::string> &argv, int cols, int rows);
    /* Read what the program wrote within ms. */
    void pump(int ms);
    /* Wait until the screen holds needle. */
    bool wait_screen(const std::string &needle, int timeout_ms = 5000);
    void type(const std::string &s);
    /* Type keys and wait until the screen shows shown after them. */
    bool step(const std::string &keys, const std::string &shown, int timeout_ms = 5000);
    /* Wait for the program to end; its wait status, or -1 (it still runs). */
    int wait_exit(int timeout_ms = 5000);

    pid_t pid = -1;
    int master = -1;
    std::string screen;
};

#endif
