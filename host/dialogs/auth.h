/*
 * auth.h - checking a user name and password for one connection, the part
 * that the telnet login and the SSH login share: the name lock, the
 * password worker, the log lines, and the pause after a failed login that
 * doubles each time, up to the third, which ends the connection.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_AUTH_H
#define HOST_DIALOGS_AUTH_H

#include "accounts/passwords.h"

#include <cstdint>
#include <string>

/* Failed logins that end a connection. */
constexpr int FAILS_PER_CALL = 3;

/* Nonzero when the account name is locked after too many failed logins;
 * the refusal is logged. */
int auth_locked(int log_line, const std::string &name, const std::string &addr);

/* Start checking password against the account's hash; the answer reaches
 * done(ctx, ...). Returns the job, or null when it cannot be checked (the
 * log says why). */
password_job *auth_check_start(int log_line, const std::string &name, const std::string &password,
                               password_done done, void *ctx);

/* Check password against a decoy hash, made as the accounts' are, that no
 * password matches: for a name with no account, or a locked one, so that
 * the answer takes as long as for a real account's wrong password and its
 * time tells nothing. The answer (never a match) reaches done(ctx, ...).
 * Returns the job, or null when it cannot be started. */
password_job *auth_check_decoy(const std::string &password, password_done done, void *ctx);

/* A wrong password for the account name from addr: logged, and counted
 * towards the name's lock. Returns the least pause that follows it (long
 * for a name under attack, else 0). */
int64_t auth_wrong(int log_line, const std::string &name, const std::string &addr);

/* One more failed login on a connection that has had *fails: counts it and
 * returns the pause before the next try (or before the connection ends,
 * once *fails reaches FAILS_PER_CALL), at least least_pause. */
int64_t auth_fail_pause(int *fails, int64_t least_pause);

#endif
