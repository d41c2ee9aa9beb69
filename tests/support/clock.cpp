/*
 * clock.cpp - time for the tests.
 */
#include "clock.h"

#include <time.h>
#include <unistd.h>

// Reads the monotonic clock, which setting the system time does not move, and polls conditions
// against it.
long long ns_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long long us_now() { return ns_now() / 1000; }

long long ms_now() { return ns_now() / 1000000; }

bool eventually(const std::function<bool()> &cond, int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    for (;;) {
        if (cond())
            return true;
        // Tested after cond, so a timeout of 0 still checks once.
        if (ms_now() >= end)
            return false;
        usleep(5000);
    }
}
