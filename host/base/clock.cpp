/*
 * clock.cpp - monotonic milliseconds, with a hook for tests.
 */
#include "base/clock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

// Gives the time from the monotonic clock, or from test_now while that is not negative, and sets
// timers by the same time.
static int64_t test_now = -1;

int64_t now_ms()
{
    if (test_now >= 0)
        return test_now;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void clock_set_for_test(int64_t ms) { test_now = ms; }

void clock_advance_for_test(int64_t ms)
{
    if (test_now >= 0)
        test_now += ms;
}

void timer_arm_at(int fd, int64_t deadline)
{
    struct itimerspec its {};
    if (deadline != INT64_MAX) {
        // At least 1, because an all-zero it_value would disarm the timer. A deadline of 5500 at
        // time 4000 gives 1500 ms: 1 s and 500000000 ns.
        int64_t ms = std::max<int64_t>(1, deadline - now_ms());
        its.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        its.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    }
    timerfd_settime(fd, 0, &its, nullptr);
}

void timer_drain(int fd)
{
    uint64_t expirations;
    // Only an interrupted read is tried again.
    while (read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
}
