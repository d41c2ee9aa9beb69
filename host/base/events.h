/*
 * events.h - the registry of the descriptors the host waits on: each one is
 * registered with the events it wants (EPOLLIN, EPOLLOUT, EPOLLRDHUP) and a
 * handler that gets them, and so are the signals the host takes. One epoll
 * set serves the whole host.
 *
 * Layer: base
 */
#ifndef HOST_BASE_EVENTS_H
#define HOST_BASE_EVENTS_H

#include <cstdint>
#include <sys/epoll.h>

/* Called with the events that came for fd (EPOLLHUP and EPOLLERR included). */
typedef void (*fd_handler)(int fd, uint32_t events, void *ctx);

/* Make the epoll set. Returns 0, or -1 with errno set. */
int events_open();
void events_close();

/* Watch fd for events, or change what it is watched for. Returns 0, or -1
 * with errno set. */
int events_add(int fd, uint32_t events, fd_handler h, void *ctx);
int events_change(int fd, uint32_t events);
/* Stop watching fd; safe for a descriptor that is not watched. Do this
 * before fd is closed. */
void events_remove(int fd);

/* A timer in the registry: a timerfd (armed with timer_arm_at, clock.h)
 * whose firing calls h. Returns its fd, or -1 with errno set. */
int events_timer(fd_handler h, void *ctx);
/* Stop watching the timer *fd and close it (nothing when it is -1). */
void events_timer_close(int *fd);

/* Take sig through the registry (a signalfd) rather than by a handler:
 * from the first call on, sig is blocked and fn(sig) runs from
 * events_wait when it comes. Call after events_open. Returns 0, or -1 with
 * errno set. */
int events_on_signal(int sig, void (*fn)(int sig));

/* Wait up to timeout_ms for events and hand each to its handler. A handler
 * may add and remove descriptors, its own among them. Returns the number
 * of events, or -1 with errno set (EINTR included). */
int events_wait(int timeout_ms);

#endif
