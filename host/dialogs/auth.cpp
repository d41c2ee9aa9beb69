/*
 * auth.cpp - one connection's password checks. Neither a password nor a
 * hash reaches the log; a name does only once it is known to be a user's.
 */
#include "dialogs/auth.h"

#include "accounts/accounts.h"
#include "accounts/lockout.h"
#include "base/log.h"
#include "base/options.h"

#include <cerrno>
#include <cstring>

// A refusal puts the name in the log, so pass only the name of an account that was found:
// conn_login tests for a null account first.
int auth_locked(int log_line, const std::string &name, const std::string &addr)
{
    if (!lockout_locked(name, addr))
        return 0;
    log_event(log_line, "login refused: %s from %s: the name is locked", name.c_str(), addr.c_str());
    return 1;
}

password_job *auth_check_start(int log_line, const std::string &name, const std::string &password,
                               password_done done, void *ctx)
{
    const char *hash = account_hash(name);
    password_job *job = hash != nullptr ? password_check_start(password, hash, done, ctx) : nullptr;
    // errno tells why password_check_start failed, so no call that may change it can come between
    // the two. With no hash the start is skipped and errno is not read.
    if (job == nullptr)
        log_event(log_line, "cannot check a password: %s", hash == nullptr ? "the account has gone" : strerror(errno));
    return job;
}

/* A yescrypt hash with the accounts' own cost, of a password nobody has. */
static const char DECOY_HASH[] = "$y$j9T$TOf3vEicYn1.h59hRDWt4/$oo1L/TcGFLu1Bsudglw4zDy8luHQZwJx.cf0eyhJJY3";

password_job *auth_check_decoy(const std::string &password, password_done done, void *ctx)
{
    return password_check_start(password, DECOY_HASH, done, ctx);
}

int64_t auth_wrong(int log_line, const std::string &name, const std::string &addr)
{
    log_event(log_line, "login failed: wrong password for %s from %s", name.c_str(), addr.c_str());
    lockout_result r = lockout_fail(name, addr);
    if (r.locked)
        log_event(log_line, "login name %s locked for %lld s after %zu failed logins from %s", name.c_str(),
                  static_cast<long long>(options().lock_time_ms / 1000), FAILS_TO_LOCK, addr.c_str());
    if (r.attacked)
        log_event(log_line, "login name %s under attack: wrong passwords from %zu addresses; its logins are slowed",
                  name.c_str(), r.addresses);
    // Asked after lockout_fail, so that this failure is already counted; conn_login hands the
    // result to auth_fail_pause as least_pause.
    return lockout_pause(name);
}

int64_t auth_fail_pause(int *fails, int64_t least_pause)
{
    ++*fails;
    // The count is raised first, so the first failure shifts by 0: a delay of 1000 ms gives 1000,
    // 2000, then 4000. The larger of this and least_pause is returned, not their sum.
    int64_t pause = options().fail_delay_ms << (*fails - 1);
    return pause > least_pause ? pause : least_pause;
}
