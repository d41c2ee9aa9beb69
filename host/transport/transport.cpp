/*
 * transport.cpp - what every transport shares.
 */
#include "transport/transport.h"

#include "base/log.h"

#include <cstring>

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

void conn_refuse(conn *c, const char *text)
{
    c->ops->write(c, text, strlen(text), 0);
    c->ops->flush(c);
    c->ops->destroy(c);
}
