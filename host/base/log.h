/*
 * log.h - the host's event log: one line per event,
 * "YYYY-MM-DD HH:MM:SS L<line> <text>", on standard output and, when asked,
 * appended to a file.
 *
 * Layer: base
 */
#ifndef HOST_BASE_LOG_H
#define HOST_BASE_LOG_H

#include <cstdarg>
#include <cstdint>
#include <string>

/* The line number of an event that concerns no line. */
constexpr int LOG_HOST = -1;

/* Also append every log line to path: a regular file of this user's that
 * nobody else may write (never a symbolic link), made or brought to mode
 * 0640. Returns 0, or -1 with the reason in why. */
int log_open(const std::string &path, std::string *why);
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
/* log_event with its arguments in ap. */
void log_eventv(int line, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

#endif
