/*
 * memory_conn.cpp - a connection whose peer is a string.
 */
#include "memory_conn.h"

// Plays the part of a transport for the host: calls arrive through memory_ops, and mem_write
// appends at once to the test's string, so nothing is ever pending. memory_conn_new allocates the
// connection, mem_destroy deletes it, and the string stays the test's.
struct memory_conn : conn {
    std::string *screen;
};

static void mem_start(conn *) {}

static void mem_write(conn *c, const char *p, size_t n, int) { static_cast<memory_conn *>(c)->screen->append(p, n); }

static void mem_flush(conn *) {}

static size_t mem_pending(const conn *) { return 0; }

static void mem_destroy(conn *c) { delete static_cast<memory_conn *>(c); }

static const conn_ops memory_ops = {mem_start, mem_write, mem_flush, mem_pending, mem_destroy, nullptr};

conn *memory_conn_new(const std::string &addr, std::string *screen)
{
    memory_conn *m = new memory_conn{};
    conn_init(m, &memory_ops, "memory");
    m->addr = addr;
    m->peer = addr + ":1";
    m->settled = 1;
    m->screen = screen;
    return m;
}
