/*
 * write_all.h - writing all of a buffer to a descriptor that blocks (a
 * terminal, a pipe, a client's socket), through short writes and signals.
 *
 * Layer: base
 */
#ifndef HOST_BASE_WRITE_ALL_H
#define HOST_BASE_WRITE_ALL_H

#include <cstddef>

/* Write all of p to fd. Returns 0, or -1 when fd has gone. */
int write_all(int fd, const char *p, size_t n);

#endif
