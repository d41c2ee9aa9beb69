/*
 * write_all.cpp - writing all of a buffer.
 */
#include "base/write_all.h"

#include <cerrno>
#include <unistd.h>

// Calls write on the unsent rest until n reaches 0, so an empty buffer succeeds at once.
int write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A return of 0 also fails, since retrying it could loop forever.
        if (w <= 0)
            return -1;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}
