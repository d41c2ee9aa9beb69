/*
 * limits.cpp - the per-address cap, the time-outs and the flood guard.
 */
#include "lines/limits.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/netaddr.h"
#include "base/options.h"
#include "transport/listener.h"

#include <algorithm>
#include <climits>
#include <cstdio>

// Caps how far ahead a warning comes; warn_ahead goes lower for time-outs under two minutes.
constexpr int64_t WARN_MS = 60 * 1000;
constexpr int64_t FLOOD_SPAN_MS = 1000;

// limits_refusal_kind tells the refusals apart by the address of these arrays, not by their text,
// so *told must be passed on as the pointer itself, never as a copy.
static const char CROWDED[] = "\r\nThere are too many connections from your address; please try again later.\r\n";
static const char LOGINS_HERE[] =
    "\r\nToo many callers are logging in from your address; please try again in a minute.\r\n";
static const char LOGINS_NET[] =
    "\r\nToo many callers are logging in from your network; please try again in a minute.\r\n";
static const char LOGINS_ALL[] = "\r\nToo many callers are logging in just now; please try again in a minute.\r\n";

// The text returned sits in one static buffer, which the next refusal overwrites. When the caller
// may connect, *told is left untouched.
const char *limits_refusal(const std::string &addr, const char **told)
{
    static char why[160];
    std::string net = network_of(addr);
    int lineless_here, lineless_net, lineless_all;
    listeners_waiting(addr, &lineless_here, &lineless_net, &lineless_all);
    // The counts start from the callers the transports hold without a line; the loop then adds
    // those in the line and lobby slots.
    int from_addr = lineless_here, logging_in = lineless_all, logging_in_here = lineless_here;
    int logging_in_net = lineless_net;
    for (int i = 0; i < line_slots(); i++) {
        const line *ln = line_slot(i);
        const conn *c = ln->link.c;
        /* Another system's callers count against that system's own cap. */
        if (c == nullptr || c->local || !c->vouched_by.empty())
            continue;
        int login = ln->phase == PHASE_NEGOTIATE || ln->phase == PHASE_LOGIN;
        from_addr += c->addr == addr;
        logging_in += login;
        logging_in_here += login && c->addr == addr;
        // The network is worked out only for callers still logging in, since && stops at a zero
        // login.
        logging_in_net += login && network_of(c->addr) == net;
    }
    const host_options &o = options();
    // The first cap reached decides what is logged and told, from the address outwards to the
    // whole host. With max_per_ip 3, a count of 2 passes and 3 refuses. The text gives the cap,
    // not the count, which may be higher.
    if (from_addr >= o.max_per_ip) {
        snprintf(why, sizeof why, "%d connections from %s already", o.max_per_ip, addr.c_str());
        *told = CROWDED;
    } else if (logging_in_here >= o.max_login_per_ip) {
        snprintf(why, sizeof why, "%d callers from %s are logging in already", o.max_login_per_ip, addr.c_str());
        *told = LOGINS_HERE;
    } else if (logging_in_net >= o.max_login_per_net) {
        snprintf(why, sizeof why, "%d callers from %s are logging in already", o.max_login_per_net, net.c_str());
        *told = LOGINS_NET;
    } else if (logging_in >= o.max_logins) {
        snprintf(why, sizeof why, "%d callers are logging in already", o.max_logins);
        *told = LOGINS_ALL;
    } else {
        return nullptr;
    }
    return why;
}

const char *limits_refusal_kind(const char *told)
{
    if (told == CROWDED)
        return "per_address";
    if (told == LOGINS_NET)
        return "logins_per_network";
    return told == LOGINS_HERE ? "logins_per_address" : "logins_at_once";
}

// At the login a key leaves the warning flag alone: the login deadline does not move with typing,
// so clearing the flag would repeat the warning. Elsewhere a key moves the idle end, and a later
// warning must be possible again.
void limits_key(line *ln)
{
    ln->limits.last_key = now_ms();
    if (ln->phase != PHASE_LOGIN)
        ln->limits.warned = 0;
}

int limits_take_line(line *ln, size_t bytes)
{
    line_limits &lim = ln->limits;
    if (ln->user.sysop || ln->link.c == nullptr || ln->link.c->local)
        return 1;
    int64_t now = now_ms();
    const host_options &o = options();
    // Entries are in time order, so dropping from the front is enough. One taken at 5000 is gone
    // once now reaches 6000. flood_bytes must shrink with each, as it is the sum of what the deque
    // holds.
    while (!lim.flood.empty() && lim.flood.front().at <= now - FLOOD_SPAN_MS) {
        lim.flood_bytes -= lim.flood.front().bytes;
        lim.flood.pop_front();
    }
    /* Lines are counted, and so are bytes, so that long lines cannot take
     * more than a fair share of the pools either. */
    int lines_ok = lim.flood.size() < static_cast<size_t>(o.flood_limit);
    // With flood_bytes set to 2000 and 1500 bytes in the window, a line of 500 passes and one of
    // 501 is dropped.
    int bytes_ok = lim.flood_bytes + bytes <= static_cast<size_t>(o.flood_bytes);
    if (lines_ok && bytes_ok) {
        // Only lines let through are recorded, so dropped ones neither lengthen the flood nor,
        // through last_line, put off the login's wait for a typed line.
        lim.flood.push_back(line_limits::typed{now, bytes});
        lim.flood_bytes += bytes;
        lim.last_line = now;
        return 1;
    }
    if (now - lim.flood_notice >= FLOOD_SPAN_MS) {
        lim.flood_notice = now;
        char text[96];
        // When both limits are passed, the notice names the line limit.
        if (!lines_ok) {
            snprintf(text, sizeof text, "[Too fast: typed lines beyond %d a second are dropped.]", o.flood_limit);
            log_event(ln->n, "flood guard: typed lines beyond %d a second dropped", o.flood_limit);
        } else {
            snprintf(text, sizeof text, "[Too fast: typed text beyond %d bytes a second is dropped.]", o.flood_bytes);
            log_event(ln->n, "flood guard: typed text beyond %d bytes a second dropped", o.flood_bytes);
        }
        line_notice(ln, text);
    }
    return 0;
}

/* How long before a time-out its warning comes. */
static int64_t warn_ahead(int64_t timeout) { return std::min(WARN_MS, timeout / 2); }

static std::string seconds_text(int64_t ms)
{
    // Rounds to the nearest second: 59600 ms gives "60 seconds", 1499 ms gives "1 second".
    long long s = (ms + 500) / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

/* The moment the caller's idle time runs out, or 0 when it never does. */
static int64_t idle_end(const line *ln)
{
    if ((ln->phase != PHASE_MENU && ln->phase != PHASE_DOOR) || ln->user.sysop || options().idle_timeout_ms == 0)
        return 0;
    return ln->limits.last_key + options().idle_timeout_ms;
}

/* At the login, the moment the wait for the next typed line is over. */
static int64_t login_idle_end(const line *ln)
{
    // last_line is zero until a first line is taken, so the wait runs from the first prompt until
    // then. Single keys do not extend it.
    int64_t since = std::max(ln->limits.last_line, ln->login.started);
    return since + options().login_idle_ms;
}

/* The caller is there and not being hung up already. */
static int present(const line *ln) { return ln->link.c != nullptr && !ln->link.closing && !ln->link.c->gone; }

void limits_tick(line *ln, int64_t now)
{
    if (!present(ln))
        return;
    line_limits &lim = ln->limits;
    if (ln->phase == PHASE_LOGIN) {
        int64_t deadline = ln->login.deadline;
        // Both login time-outs show the same text; only the logged reason differs. line_hangup
        // marks the link closing, so present() fails on later ticks and the goodbye is not
        // repeated.
        if (now >= deadline) {
            out_str(ln, "\r\nLogin timed out.\r\n");
            line_hangup(ln, "login timed out");
            return;
        }
        if (now >= login_idle_end(ln)) {
            out_str(ln, "\r\nLogin timed out.\r\n");
            line_hangup(ln, "nothing typed at the login");
            return;
        }
        // With a login time of 90 seconds, warn_ahead gives 45, so the notice comes half-way and
        // says "45 seconds left to log in."
        if (!lim.warned && now >= deadline - warn_ahead(options().login_timeout_ms)) {
            lim.warned = 1;
            line_notice(ln, "[" + seconds_text(deadline - now) + " left to log in.]");
        }
        return;
    }
    int64_t end = idle_end(ln);
    if (end == 0)
        return;
    if (now >= end) {
        out_str(ln, "\r\nYou have been idle too long; goodbye.\r\n");
        line_hangup(ln, "idle time-out");
        return;
    }
    // With a ten-minute idle time-out this is reached nine minutes after the last key. The flag
    // stops a repeat on every tick until limits_key clears it.
    if (!lim.warned && now >= end - warn_ahead(options().idle_timeout_ms)) {
        lim.warned = 1;
        line_notice(ln, "[You have been idle: this line will be hung up in " + seconds_text(end - now) +
                            " unless you type something.]");
    }
}

// Must use the same moments as limits_tick. Once the warning is given its moment has passed, so
// the end itself is returned; otherwise the answer would stay in the past.
int64_t limits_next(const line *ln)
{
    if (!present(ln))
        return INT64_MAX;
    if (ln->phase == PHASE_LOGIN)
        return std::min(login_idle_end(ln), ln->limits.warned
                                                ? ln->login.deadline
                                                : ln->login.deadline - warn_ahead(options().login_timeout_ms));
    int64_t end = idle_end(ln);
    if (end == 0)
        return INT64_MAX;
    return ln->limits.warned ? end : end - warn_ahead(options().idle_timeout_ms);
}
