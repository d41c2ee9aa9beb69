/*
 * log.h - the host's event log: one line per event,
 * "YYYY-MM-DD HH:MM:SS L<line> <text>", on standard output and, when asked,
 * appended to a file.
 *
 * Layer: base
 */
#ifndef HOST_BASE_LOG_H
#define HOST_BASE_LOG_H

#include <cstdint>
#include <string>

/* The line number of an event that concerns no line. */
constexpr int LOG_HOST = -1;

/* Also append every log line to path. Returns 0, or -1 with errno set. */
int log_open(const char *path);
/* Stop (0) or go on (1) writing log lines to standard output. */
void log_to_stdout(int on);
/* One event. Control bytes in the text are shown escaped, so no door or
 * caller can drive the operator's terminal. */
void log_event(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Connects and refusals from one address are logged one by one up to
 * a number a minute; past that they are counted, and the count is
 * logged once when the minute is over, so that a flood of connections
 * cannot flood the log. */
constexpr int64_t LOG_WINDOW_MS = 60 * 1000;

/* How many a minute are logged one by one (--log-per-ip). */
void log_set_budget(int per_address);

/* Whether one more connect or refusal from addr is to be logged: 1 while
 * the address's minute has room, 0 when it is only counted. */
int log_budget(const std::string &addr);
/* Log the count of every address whose minute is over and was not logged
 * whole. */
void log_budget_flush();
/* When the next minute ends, INT64_MAX when none runs. */
int64_t log_budget_next();
/* While a line is quiet (its caller's connect was not logged), its routine
 * lines (log_routine) are counted for addr instead of logged; an empty addr
 * makes it loud again. */
void log_quiet(int line, const std::string &addr);
/* A routine event of a line (a hang-up, the line freed): logged as
 * log_event logs, unless the line is quiet. */
void log_routine(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
