/*
 * caller.cpp - what telnet callers and the console caller have in common:
 * encoding text for them, writing it out, reading what they type.
 */
#include "vantord.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

void caller_write(caller *c, const char *p, size_t n, int text_mode)
{
    if (c->kind == CALLER_CONSOLE) {
        c->wire.append(p, n);
        return;
    }
    if (!text_mode) {
        c->cr_out = 0;
        telnet_encode(c, p, n);
        return;
    }
    /* A telnet line end is CR LF; a CR that is not followed by LF goes out as
     * CR NUL, decided when the next byte comes. */
    std::string nvt;
    nvt.reserve(n + 8);
    for (size_t i = 0; i < n; i++) {
        if (c->cr_out && p[i] != '\n')
            nvt += '\0';
        nvt += p[i];
        c->cr_out = p[i] == '\r';
    }
    telnet_encode(c, nvt.data(), nvt.size());
}

void caller_flush(caller *c)
{
    while (!c->wire.empty() && !c->gone) {
        ssize_t n;
        if (c->kind == CALLER_TELNET)
            n = ::send(c->out_fd, c->wire.data(), c->wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        else
            n = write(c->out_fd, c->wire.data(), c->wire.size());
        if (n > 0) {
            c->wire.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        c->gone = 1;
    }
}

void caller_read(caller *c)
{
    if (c->kind == CALLER_TELNET) {
        telnet_read(c);
        return;
    }
    char buf[4096];
    ssize_t n = read(c->in_fd, buf, sizeof buf);
    if (n > 0 && c->ln != nullptr)
        line_input(c->ln, buf, static_cast<size_t>(n));
    else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        c->gone = 1;
}

void caller_free(caller *c)
{
    loop_forget_caller(c);
    if (c->kind == CALLER_TELNET)
        telnet_close(c);
    else
        console_restore();
    delete c;
}
