/*
 * listener.cpp - the registry of the ways in.
 */
#include "transport/listener.h"

#include <algorithm>

/* More ways in than anyone runs; a static array, so that registering
 * works whatever order the program's files start in. */
constexpr int LISTENERS_MAX = 16;

// Holds pointers, not copies, so a registered listener must last as long as the walks that use it.
static const listener *listeners[LISTENERS_MAX];
static int nlisteners;
static int sorted;

int listener_add(const listener *l)
{
    if (nlisteners < LISTENERS_MAX)
        listeners[nlisteners++] = l;
    // A late registration makes the next walk that calls sort_by_rank sort again.
    sorted = 0;
    return nlisteners;
}

static void sort_by_rank()
{
    if (sorted)
        return;
    // Stable, so listeners of equal rank stay in the order they registered.
    std::stable_sort(listeners, listeners + nlisteners,
                     [](const listener *a, const listener *b) { return a->rank < b->rank; });
    sorted = 1;
}

int listeners_prepare(std::string *why)
{
    sort_by_rank();
    // A null prepare counts as success. On a failure the listeners already prepared stay so;
    // nothing is undone here.
    for (int i = 0; i < nlisteners; i++)
        if (listeners[i]->prepare != nullptr && listeners[i]->prepare(why) != 0)
            return -1;
    return 0;
}

int listeners_start(const transport_hooks &h, std::string *why)
{
    sort_by_rank();
    // As with prepare, those started before a failure keep running until listeners_stop or
    // listeners_close reaches them.
    for (int i = 0; i < nlisteners; i++)
        if (listeners[i]->start != nullptr && listeners[i]->start(h, why) != 0)
            return -1;
    return 0;
}

void listeners_announce()
{
    sort_by_rank();
    for (int i = 0; i < nlisteners; i++)
        if (listeners[i]->announce != nullptr)
            listeners[i]->announce();
}

void listeners_stop()
{
    for (int i = 0; i < nlisteners; i++)
        if (listeners[i]->stop != nullptr)
            listeners[i]->stop();
}

void listeners_close()
{
    for (int i = 0; i < nlisteners; i++)
        if (listeners[i]->close != nullptr)
            listeners[i]->close();
}

void listeners_waiting(const std::string &addr, int *here, int *in_net, int *all)
{
    *here = *in_net = *all = 0;
    for (int i = 0; i < nlisteners; i++) {
        // Zeroed for each listener, so one without a waiting operation adds nothing. Two that
        // report 1, 2, 5 and 0, 1, 3 total 1, 3, 8.
        int h = 0, n = 0, a = 0;
        if (listeners[i]->waiting != nullptr)
            listeners[i]->waiting(addr, &h, &n, &a);
        *here += h;
        *in_net += n;
        *all += a;
    }
}
