/*
 * console.h - the terminal vantord runs in, as a caller on line 0. The
 * terminal is put into raw mode and given back as it was on every way out:
 * a normal end, an error exit, and a fatal signal.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_CONSOLE_H
#define HOST_TRANSPORT_CONSOLE_H

#include "transport/transport.h"

/* Make the terminal on standard input and output a caller. Null when they
 * are not a terminal. */
conn *console_open();
/* Put the terminal back as it was; safe to call more than once. */
void console_restore();
/* Re-read the terminal size after SIGWINCH. */
void console_resize(conn *c);

#endif
