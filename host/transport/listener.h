/*
 * listener.h - the ways in. Every transport that takes callers registers a
 * listener here when the program starts, and the host prepares, starts,
 * stops and counts them through this registry alone, never by name. What
 * the layers above do for the transports (where a caller goes, the caps,
 * the logins a transport takes itself, the operator's console) is one set
 * of hooks, given to every listener.
 *
 * A new way in is one file in transport/ that fills a listener (reading its
 * own options) and registers it with LISTENER(name), plus its row in the
 * options table.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_LISTENER_H
#define HOST_TRANSPORT_LISTENER_H

#include "transport/transport.h"

#include <string>

/* What the layers above do for the transports. */
struct transport_hooks {
    /* A caller for a line: start it (ops->start) or turn it away
     * (conn_refuse). */
    void (*connect)(conn *c);
    /* Why one more connection may not come from addr (a text for the log,
     * and in *told one for the caller), or null when it may. A transport
     * that holds callers before they take a line asks it when one comes. */
    const char *(*refusal)(const std::string &addr, const char **told);
    /* A login the transport took itself, before the caller has a line; the
     * answer comes back through c->ops->answer. */
    void (*login)(conn *c, login_request *r);
    /* A connection that has ended before it was handed on: forget
     * c->owner. */
    void (*dropped)(conn *c);
    /* An operator comes in as the console caller: take c and return null,
     * or return why not (c is then turned away). */
    const char *(*console)(conn *c);
    /* An operator asks the host to stop. */
    void (*stop)(unsigned uid);
    /* The host's line table, as `vantord --who` prints it. */
    std::string (*who)();
};

/* One way in. Every operation may be null; each reads the options itself
 * and does nothing when they leave its way in off. */
struct listener {
    const char *name;
    int rank; /* listeners are started, and announced, in rank order */
    /* Before the host reads its accounts or opens its event loop: start
     * what must not hold them (a process that speaks to strangers).
     * Returns 0, or -1 with a message for the operator in why. */
    int (*prepare)(std::string *why);
    /* Take callers, once the event loop and the lines are open. Returns 0,
     * or -1 with a message for the operator in why. */
    int (*start)(const transport_hooks &h, std::string *why);
    /* Log where it takes callers, once every listener has started. */
    void (*announce)();
    /* Take no new callers (the host is shutting down). */
    void (*stop)();
    /* At the host's exit: let go of what it still holds. */
    void (*close)();
    /* Callers it holds that have not logged in and hold no line yet: from
     * addr, from addr's network (base/netaddr.h), and in all. */
    void (*waiting)(const std::string &addr, int *here, int *in_net, int *all);
};

/* Register a listener; called before main runs, by LISTENER. */
int listener_add(const listener *l);
#define LISTENER(l) static const int listener_registered_ = listener_add(&(l))

/* The registry's walks, each in rank order. The first failure stops
 * listeners_prepare and listeners_start and is returned with its why. */
int listeners_prepare(std::string *why);
int listeners_start(const transport_hooks &h, std::string *why);
void listeners_announce();
void listeners_stop();
void listeners_close();
/* The callers logging in without a line, over every listener. */
void listeners_waiting(const std::string &addr, int *here, int *in_net, int *all);

#endif
