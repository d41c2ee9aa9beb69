/*
 * lockout.cpp - failed logins per name and address, kept in memory: a
 * restart clears them.
 */
#include "accounts/lockout.h"

#include "accounts/names.h"
#include "base/clock.h"
#include "base/options.h"

#include <deque>
#include <map>

/* The pause after a wrong password for a name under attack, in pauses
 * after a first failure. */
constexpr int64_t ATTACK_PAUSE_STEPS = 8;

/* The failures of one name from one address within the window. */
struct failures {
    std::deque<int64_t> at;
    int64_t locked_until;
};

/* Every name's failures, by address. */
struct name_record {
    std::map<std::string, failures> by_addr;
    int attacked; /* said so in the log already */
};
static std::map<std::string, name_record, name_less> names;

/* Forget the failures that have left the window; drop what is empty. */
static void expire(name_record *r, int64_t now)
{
    int64_t window = options().lock_window_ms;
    for (auto it = r->by_addr.begin(); it != r->by_addr.end();) {
        failures &f = it->second;
        while (!f.at.empty() && f.at.front() <= now - window)
            f.at.pop_front();
        if (f.at.empty() && f.locked_until <= now)
            it = r->by_addr.erase(it);
        else
            ++it;
    }
}

/* The addresses with failures in the window, or locked out. */
static size_t failing_addresses(const name_record &r, int64_t now)
{
    size_t n = 0;
    for (const auto &kv : r.by_addr)
        n += !kv.second.at.empty() || kv.second.locked_until > now;
    return n;
}

int lockout_locked(const std::string &name, const std::string &addr)
{
    auto it = names.find(name);
    if (it == names.end())
        return 0;
    int64_t now = now_ms();
    expire(&it->second, now);
    auto f = it->second.by_addr.find(addr);
    int locked = f != it->second.by_addr.end() && f->second.locked_until > now;
    if (it->second.by_addr.empty())
        names.erase(it);
    return locked;
}

lockout_result lockout_fail(const std::string &name, const std::string &addr)
{
    int64_t now = now_ms();
    name_record &r = names[name];
    expire(&r, now);
    failures &f = r.by_addr[addr];
    f.at.push_back(now);
    lockout_result res{0, 0, failing_addresses(r, now)};
    if (f.at.size() >= FAILS_TO_LOCK) {
        f.at.clear();
        f.locked_until = now + options().lock_time_ms;
        res.locked = 1;
    }
    if (res.addresses < ATTACK_ADDRESSES) {
        r.attacked = 0;
    } else if (!r.attacked) {
        r.attacked = 1;
        res.attacked = 1;
    }
    return res;
}

int64_t lockout_pause(const std::string &name)
{
    auto it = names.find(name);
    if (it == names.end())
        return 0;
    int64_t now = now_ms();
    expire(&it->second, now);
    if (failing_addresses(it->second, now) < ATTACK_ADDRESSES) {
        it->second.attacked = 0;
        return 0;
    }
    return options().fail_delay_ms * ATTACK_PAUSE_STEPS;
}

void lockout_reset() { names.clear(); }
