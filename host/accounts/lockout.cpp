/*
 * lockout.cpp - failed logins per name, kept in memory: a restart clears
 * them.
 */
#include "accounts/lockout.h"

#include "accounts/names.h"
#include "base/clock.h"
#include "base/options.h"

#include <cstdint>
#include <deque>
#include <map>

struct name_failures {
    std::deque<int64_t> at; /* the failures within the window */
    int64_t locked_until;
};
static std::map<std::string, name_failures, name_less> failures;

int lockout_locked(const std::string &name)
{
    auto it = failures.find(name);
    if (it == failures.end())
        return 0;
    int64_t now = now_ms();
    if (it->second.locked_until > now)
        return 1;
    if (it->second.at.empty() || it->second.at.back() <= now - options().lock_window_ms)
        failures.erase(it);
    return 0;
}

int lockout_fail(const std::string &name)
{
    int64_t now = now_ms();
    name_failures &f = failures[name];
    while (!f.at.empty() && f.at.front() <= now - options().lock_window_ms)
        f.at.pop_front();
    f.at.push_back(now);
    if (f.at.size() < FAILS_TO_LOCK)
        return 0;
    f.at.clear();
    f.locked_until = now + options().lock_time_ms;
    return 1;
}

void lockout_reset() { failures.clear(); }
