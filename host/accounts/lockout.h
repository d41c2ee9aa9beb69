/*
 * lockout.h - failed logins counted per user name: ten wrong passwords for
 * one name within the lock window lock the name for the lock time.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_LOCKOUT_H
#define HOST_ACCOUNTS_LOCKOUT_H

#include <cstddef>
#include <string>

/* Wrong passwords of one name that lock it. */
constexpr size_t FAILS_TO_LOCK = 10;

/* Nonzero while the name is locked. */
int lockout_locked(const std::string &name);
/* Count a wrong password for the name. Returns 1 when it locks the name. */
int lockout_fail(const std::string &name);
/* Forget every count and lock (for tests). */
void lockout_reset();

#endif
