/*
 * ssh_login.cpp - SSH login requests. A connection's state lives in its
 * conn's owner until the connection is let in or ends.
 */
#include "dialogs/ssh_login.h"

#include "accounts/accounts.h"
#include "accounts/names.h"
#include "base/log.h"
#include "dialogs/auth.h"
#include "lines/limits.h"

/* One SSH connection's login. */
struct ssh_login {
    int fails;          /* failed logins on this connection */
    password_job *job;  /* the password worker at work, or null */
    std::string name;   /* the account being checked */
};

static ssh_login *login_of(conn *c)
{
    if (c->owner == nullptr)
        c->owner = new ssh_login{};
    return static_cast<ssh_login *>(c->owner);
}

static void forget(conn *c)
{
    ssh_login *st = static_cast<ssh_login *>(c->owner);
    if (st == nullptr)
        return;
    password_job_drop(st->job);
    delete st;
    c->owner = nullptr;
}

static void let_in(conn *c)
{
    forget(c);
    ssh_answer(c, VERDICT_ACCEPT, 0, "");
}

/* A failed login: refused after the pause, or the connection ended after
 * it when that was the last try. */
static void failed(conn *c, ssh_login *st, int64_t least_pause)
{
    int64_t pause = auth_fail_pause(&st->fails, least_pause);
    if (st->fails >= FAILS_PER_CALL)
        ssh_answer(c, VERDICT_DISCONNECT, pause, "too many authentication failures");
    else
        ssh_answer(c, VERDICT_REJECT, pause, "");
}

static void on_checked(void *ctx, const worker_answer &w)
{
    conn *c = static_cast<conn *>(ctx);
    ssh_login *st = login_of(c);
    st->job = nullptr;
    if (!w.ok) {
        failed(c, st, auth_wrong(LOG_HOST, st->name, c->addr));
        return;
    }
    log_event(LOG_HOST, "ssh %s: password checked for %s", c->peer.c_str(), st->name.c_str());
    c->auth_user = st->name;
    let_in(c);
}

static void on_auth(conn *c, int with_password, const std::string &name, const std::string &password)
{
    ssh_login *st = login_of(c);
    if (same_name(name, "NEW")) {
        log_event(LOG_HOST, "ssh %s: in to register", c->peer.c_str());
        c->auth_new = 1;
        let_in(c);
        return;
    }
    /* "none" is how clients ask which methods there are: no failure. */
    if (!with_password) {
        ssh_answer(c, VERDICT_REJECT, 0, "");
        return;
    }
    if (st->job != nullptr) {
        ssh_answer(c, VERDICT_DISCONNECT, 0, "one password at a time");
        return;
    }
    const account *a = account_find(name);
    if (a == nullptr) {
        log_event(LOG_HOST, "login failed: no such user (the name is not logged), from %s", c->addr.c_str());
        failed(c, st, 0);
        return;
    }
    if (auth_locked(LOG_HOST, a->name, c->addr)) {
        failed(c, st, 0);
        return;
    }
    st->name = a->name;
    st->job = auth_check_start(LOG_HOST, a->name, password, on_checked, c);
    if (st->job == nullptr)
        ssh_answer(c, VERDICT_DISCONNECT, 0, "passwords cannot be checked just now; please call again later");
}

/* The caps on connections and logins, counting the SSH callers who are
 * logging in too. */
static const char *refusal(const std::string &addr)
{
    int here, all;
    ssh_waiting(addr, &here, &all);
    const char *told;
    return limits_refusal_with(addr, here, all, &told);
}

ssh_hooks ssh_login_hooks(void (*connected)(conn *c)) { return ssh_hooks{connected, refusal, on_auth, forget}; }
