/*
 * tty.h - the operator's own terminal in raw mode, for the console and for
 * the process that attaches to a running host: keys come one by one and
 * nothing is echoed, and the terminal is given back as it was on every way
 * out, a crash included.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_TTY_H
#define HOST_TRANSPORT_TTY_H

/* Put the terminal on standard input into raw mode. Returns 0, or -1 when
 * standard input is no terminal (nothing is changed then). */
int tty_raw();
/* Give the terminal back as it was; safe to call more than once. */
void tty_restore();

#endif
