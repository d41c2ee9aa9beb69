/*
 * lockout.h - failed logins counted per user name and caller's address:
 * ten wrong passwords for one name from one address within the lock window
 * lock the name for that address for the lock time. The owner calling from
 * elsewhere still gets in. A name that many addresses fail on at once is
 * not locked (that would lock its owner out) but slowed: every wrong
 * password for it costs a long pause.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_LOCKOUT_H
#define HOST_ACCOUNTS_LOCKOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

/* Wrong passwords of one name from one address that lock it there. */
constexpr size_t FAILS_TO_LOCK = 10;
/* Addresses failing on one name within the window that make it a name
 * under attack. */
constexpr size_t ATTACK_ADDRESSES = 3;

/* Nonzero while the name is locked for callers from addr. */
int lockout_locked(const std::string &name, const std::string &addr);

/* What a wrong password did. */
struct lockout_result {
    int locked;        /* this one locked the name for the address */
    int attacked;      /* this one made the name a name under attack */
    size_t addresses;  /* the addresses failing on the name in the window */
};
/* Count a wrong password for the name from addr. */
lockout_result lockout_fail(const std::string &name, const std::string &addr);

/* The least pause after a wrong password for the name: long while it is
 * under attack, else 0. */
int64_t lockout_pause(const std::string &name);

/* Forget every count and lock (for tests). */
void lockout_reset();

#endif
