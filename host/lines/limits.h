/*
 * limits.h - what keeps one caller from holding the host: a cap on the
 * connections from one address, the login and idle time-outs (each warned
 * of a minute ahead, or half-way through when it is shorter than two
 * minutes) and the short wait at the login for each typed line, and the
 * flood guard on typed lines. The console caller is the
 * sysop at the machine itself: none of these apply to it.
 *
 * Layer: lines
 */
#ifndef HOST_LINES_LIMITS_H
#define HOST_LINES_LIMITS_H

#include "lines/line.h"

#include <cstdint>
#include <string>

/* Why one more caller may not connect from addr (a text for the log), or
 * null when it may; *told gets what to tell the caller. Callers who have
 * not logged in yet have a cap of their own, per address and in all: those
 * on a line, and those a transport holds while they log in before they
 * take one. A caller another system vouches for is under that system's
 * cap, in its transport, instead: it is neither counted nor refused here. */
const char *limits_refusal(const std::string &addr, const char **told);
/* The kind of a refusal of limits_refusal, known by what the caller was
 * told: "per_address", "logins_per_address" or "logins_at_once". */
const char *limits_refusal_kind(const char *told);
/* A key from the caller: the idle clock starts again. */
void limits_key(line *ln);
/* A finished typed line of the given length: 1 when it may go on, 0 when
 * the flood guard drops it (the caller is told, once a second). */
int limits_take_line(line *ln, size_t bytes);
/* The login and idle time-outs and their warnings. */
void limits_tick(line *ln, int64_t now);
/* The next moment limits_tick has something to do for the line. */
int64_t limits_next(const line *ln);

#endif
