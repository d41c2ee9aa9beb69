/*
 * clock.h - time for the tests: the monotonic clock, and waiting for a
 * condition.
 */
#ifndef TESTS_SUPPORT_CLOCK_H
#define TESTS_SUPPORT_CLOCK_H

#include <functional>

/* Milliseconds, microseconds and nanoseconds of the monotonic clock. */
long long ms_now();
long long us_now();
long long ns_now();

/* Wait until cond holds or timeout_ms has passed; returns cond's last value. */
bool eventually(const std::function<bool()> &cond, int timeout_ms = 5000);

#endif
