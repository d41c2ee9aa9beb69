/*
 * loop.h - the event loop: signals, the ticks that move text between the
 * segment and the callers, the timers of every line, and the shutdown.
 *
 * Layer: loop
 */
#ifndef HOST_LOOP_LOOP_H
#define HOST_LOOP_LOOP_H

#include "transport/transport.h"

/* Take the signals the loop handles (SIGCHLD, SIGINT, SIGTERM, SIGHUP)
 * through the events registry. Returns 0, or -1 with errno set. */
int loop_open_signals();

/* A new connection from any transport: give it a free line, or turn it away. */
void loop_connect(conn *c);

/* The transports' console hooks: an operator comes in as the console
 * caller on line 0 (null, or why not), or asks the host to stop. */
const char *loop_attach(conn *c);
void loop_stop(unsigned uid);

/* Run until the host has shut down. */
void loop_run();

/* Begin the shutdown: no new callers, doors told to end, then the loop
 * returns once the callers have had their last text. */
void host_shutdown(const char *why);

#endif
