/*
 * confine.h - what a process that parses strangers' bytes gives up once it
 * holds what it needs: gaining privileges (no-new-privileges), core dumps
 * and ptrace by its own user (not dumpable), more descriptors and memory
 * than it needs, and root: a process of a host that runs as root becomes
 * the vantord user where there is one, else nobody.
 *
 * Layer: base
 */
#ifndef HOST_BASE_CONFINE_H
#define HOST_BASE_CONFINE_H

#include <cstddef>
#include <string>

struct confinement {
    int max_fds;       /* the highest descriptor number it may open, plus one */
    size_t max_memory; /* its address space in bytes; not set under a sanitizer */
};

/* The first descriptor keep_descriptors puts a kept one at. */
constexpr int FIRST_KEPT_FD = 3;

/* Keep only the n descriptors in fds (and the standard three), moved to
 * FIRST_KEPT_FD, FIRST_KEPT_FD + 1, ... in that order; every other one is
 * closed. Returns 0, or -1 with errno set. */
int keep_descriptors(const int *fds, int n);

/* Confine the calling process, which must hold no thread but its own.
 * Returns 0, or -1 with the reason in why (the process must then end). */
int confine_process(const confinement &c, std::string *why);

#endif
