/*
 * transport.cpp - what every transport shares.
 */
#include "transport/transport.h"

#include "base/log.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

// Holds the helpers that transports share: filling a new conn, passing typed bytes and terminal
// changes to its owner, marking it lost, turning it away and writing queued bytes. The owner's
// event table may be null or partly null, so both event helpers test it before calling. Once a
// conn is marked gone, typed bytes are dropped, while terminal changes still go through.
void conn_init(conn *c, const conn_ops *ops, const char *kind)
{
    c->ops = ops;
    c->kind = kind;
    c->width = 80;
    c->height = 24;
    c->log_line = LOG_HOST;
}

void conn_deliver(conn *c, const char *p, size_t n)
{
    if (c->ev != nullptr && c->ev->data != nullptr && !c->gone)
        c->ev->data(c, p, n);
}

void conn_changed(conn *c)
{
    if (c->ev != nullptr && c->ev->changed != nullptr)
        c->ev->changed(c);
}

void conn_lost(conn *c, int err)
{
    c->gone = 1;
    if (err == ETIMEDOUT)
        c->network_gone = 1;
}

void conn_refuse(conn *c, const char *text)
{
    c->ops->write(c, text, strlen(text), 0);
    c->ops->flush(c);
    // destroy frees c, so nothing may touch it after this.
    c->ops->destroy(c);
}

int conn_send_wire(int fd, std::string *wire, int is_socket)
{
    while (!wire->empty()) {
        ssize_t n = is_socket ? ::send(fd, wire->data(), wire->size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : write(fd, wire->data(), wire->size());
        if (n > 0) {
            // A partial write removes just the bytes taken: 10 queued and 4 taken leaves 6 for the
            // next turn.
            wire->erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full buffer is no failure: the rest stays in wire for a later call.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
    return 0;
}

int term_is_ansi(const std::string &type)
{
    static const char *const plain[] = {"", "dumb", "unknown", "network"};
    for (const char *p : plain)
        if (strcasecmp(type.c_str(), p) == 0)
            return 0;
    return 1;
}

const char *board_tag_problem(const std::string &tag)
{
    // Static, so that the pointer handed out stays valid after the return.
    static const std::string size = "a tag has 1 to " + std::to_string(BOARD_TAG_MAX) + " characters";
    if (tag.empty() || tag.size() > BOARD_TAG_MAX)
        return size.c_str();
    for (char ch : tag)
        if (!(ch >= 'A' && ch <= 'Z') && !(ch >= 'a' && ch <= 'z') && !(ch >= '0' && ch <= '9'))
            return "a tag is made of the letters A to Z and digits";
    return nullptr;
}
