/*
 * log.h - the host's event log: one line per event,
 * "YYYY-MM-DD HH:MM:SS L<line> <text>", on standard output and, when asked,
 * appended to a file.
 *
 * Layer: base
 */
#ifndef HOST_BASE_LOG_H
#define HOST_BASE_LOG_H

/* The line number of an event that concerns no line. */
constexpr int LOG_HOST = -1;

/* Also append every log line to path. Returns 0, or -1 with errno set. */
int log_open(const char *path);
/* Stop (0) or go on (1) writing log lines to standard output. */
void log_to_stdout(int on);
/* One event. Control bytes in the text are shown escaped, so no door or
 * caller can drive the operator's terminal. */
void log_event(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
