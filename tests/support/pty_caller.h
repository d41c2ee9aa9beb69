/*
 * pty_caller.h - a real client program (inetutils telnet, say) on a pty of
 * the test's own, read and typed at like a telnet caller (tn_client): what
 * the program shows is the caller's text, and what the test sends is typed
 * at the program, so every helper made for telnet callers serves it too.
 */
#ifndef TESTS_SUPPORT_PTY_CALLER_H
#define TESTS_SUPPORT_PTY_CALLER_H

#include "telnet_client.h"

#include <string>
#include <sys/types.h>
#include <vector>

class pty_caller : public tn_client {
  public:
    /* Kills the program when it still runs; prints what it showed when the
     * test has failed. */
    ~pty_caller();
    /* Start argv[0] on a new pty of cols x rows. */
    bool start(const std::vector<std::string> &argv, int cols = 80, int rows = 24);
    /* Wait for the program to end; its wait status, or -1 (it still runs). */
    int wait_exit(int timeout_ms = 5000);
    /* End the program now, as a caller who hangs up does. */
    void kill_now();

    pid_t pid = -1;
};

#endif
