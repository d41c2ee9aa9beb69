/*
 * limits.cpp - what keeps one caller from holding the host: a cap on the
 * connections from one address, the login and idle time-outs (each warned
 * of a minute ahead, or half-way through when it is shorter than two
 * minutes), and the flood guard on typed lines. The console caller is the
 * sysop at the machine itself: none of these apply to it.
 */
#include "vantord.h"

#include <algorithm>
#include <climits>
#include <cstdio>

constexpr int64_t WARN_MS = 60 * 1000;
constexpr int64_t FLOOD_SPAN_MS = 1000;

int limits_allow(const std::string &addr)
{
    int n = 0;
    for (int l = 0; l < numlines; l++) {
        const caller *c = lines[l].c;
        if (c != nullptr && c->kind == CALLER_TELNET && c->addr == addr)
            n++;
    }
    return n < opt.max_per_ip;
}

void limits_key(line *ln)
{
    ln->last_key = now_ms();
    if (ln->phase != PHASE_LOGIN)
        ln->warned = 0;
}

int limits_take_line(line *ln)
{
    if (ln->sysop || ln->c == nullptr || ln->c->kind == CALLER_CONSOLE)
        return 1;
    int64_t now = now_ms();
    while (!ln->flood.empty() && ln->flood.front() <= now - FLOOD_SPAN_MS)
        ln->flood.pop_front();
    if (ln->flood.size() < static_cast<size_t>(opt.flood_limit)) {
        ln->flood.push_back(now);
        return 1;
    }
    if (now - ln->flood_notice >= FLOOD_SPAN_MS) {
        ln->flood_notice = now;
        char text[96];
        snprintf(text, sizeof text, "[Too fast: typed lines beyond %d a second are dropped.]", opt.flood_limit);
        line_notice(ln, text);
        log_event(ln->n, "flood guard: typed lines beyond %d a second dropped", opt.flood_limit);
    }
    return 0;
}

/* How long before a time-out its warning comes. */
static int64_t warn_ahead(int64_t timeout) { return std::min(WARN_MS, timeout / 2); }

static std::string seconds_text(int64_t ms)
{
    long long s = (ms + 500) / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

/* The moment the caller's idle time runs out, or 0 when it never does. */
static int64_t idle_end(const line *ln)
{
    if ((ln->phase != PHASE_MENU && ln->phase != PHASE_DOOR) || ln->sysop || opt.idle_timeout_ms == 0)
        return 0;
    return ln->last_key + opt.idle_timeout_ms;
}

/* The caller is there and not being hung up already. */
static int present(const line *ln) { return ln->c != nullptr && !ln->c->closing && !ln->c->gone; }

void limits_tick(line *ln, int64_t now)
{
    if (!present(ln))
        return;
    if (ln->phase == PHASE_LOGIN) {
        if (now >= ln->deadline) {
            out_str(ln, "\r\nLogin timed out.\r\n");
            line_hangup(ln, "login timed out");
            return;
        }
        if (!ln->warned && now >= ln->deadline - warn_ahead(opt.login_timeout_ms)) {
            ln->warned = 1;
            line_notice(ln, "[" + seconds_text(ln->deadline - now) + " left to log in.]");
        }
        if (ln->lstep == LS_PAUSE && now >= ln->pause_end)
            login_pause_over(ln);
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
    if (!ln->warned && now >= end - warn_ahead(opt.idle_timeout_ms)) {
        ln->warned = 1;
        line_notice(ln, "[You have been idle: this line will be hung up in " + seconds_text(end - now) +
                            " unless you type something.]");
    }
}

int64_t limits_next(const line *ln)
{
    if (!present(ln))
        return INT64_MAX;
    if (ln->phase == PHASE_LOGIN) {
        int64_t next = ln->warned ? ln->deadline : ln->deadline - warn_ahead(opt.login_timeout_ms);
        if (ln->lstep == LS_PAUSE)
            next = std::min(next, ln->pause_end);
        return next;
    }
    int64_t end = idle_end(ln);
    if (end == 0)
        return INT64_MAX;
    return ln->warned ? end : end - warn_ahead(opt.idle_timeout_ms);
}
