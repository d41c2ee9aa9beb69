/*
 * exit_hold.h - a process held at its end: traced from a thread of the
 * test, it stops where it would exit, before its parent can reap it, and
 * ends only when the test lets it go. It need not be the test's child (a
 * game daemon's parent is vantord).
 */
#ifndef TESTS_E2E_EXIT_HOLD_H
#define TESTS_E2E_EXIT_HOLD_H

#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>

class exit_hold {
public:
    exit_hold() = default;
    exit_hold(const exit_hold &) = delete;
    exit_hold &operator=(const exit_hold &) = delete;
    /* Lets the process go, if it is still held. */
    ~exit_hold();
    /* Trace pid from now on. Returns false when it cannot be traced. */
    bool start(pid_t pid);
    /* Wait up to timeout_ms until the process has come to its end and is
     * held there. */
    bool wait_held(int timeout_ms);
    /* Let it end (or, not yet at its end, run on untraced). */
    void release();

private:
    /* Seizing it, following it, refused, held at its end, or ended
     * otherwise (or let go). */
    enum state { STARTING, TRACING, REFUSED, HELD, GONE };
    void trace();
    pid_t pid = -1;
    std::thread tracer;
    std::mutex m;
    std::condition_variable changed;
    state now = STARTING;
    bool let_go = false;
};

#endif
