/*
 * clock.h - the host's clock: monotonic milliseconds for every time-out and
 * schedule. Tests may stop it and move it by hand, so that nothing they
 * check has to wait a real time-out.
 *
 * Layer: base
 */
#ifndef HOST_BASE_CLOCK_H
#define HOST_BASE_CLOCK_H

#include <cstdint>

/* Monotonic time in milliseconds (the test clock's time once it is set). */
int64_t now_ms();

/* Test hook: from now on now_ms() returns ms until it is set again or moved
 * on; a negative ms gives the real clock back. */
void clock_set_for_test(int64_t ms);
void clock_advance_for_test(int64_t ms);

/* Arm the timerfd fd to fire at deadline, a time of now_ms (at once, 1 ms
 * on, for one already past), or disarm it for INT64_MAX. */
void timer_arm_at(int fd, int64_t deadline);
/* Take the count of a timerfd's firings, so that it is not ready again
 * until it fires next. */
void timer_drain(int fd);

#endif
