/*
 * conn_login.cpp - logins a transport takes itself. A connection's state
 * lives in its conn's owner until the connection is let in or ends.
 */
#include "dialogs/conn_login.h"

#include "accounts/accounts.h"
#include "accounts/lockout.h"
#include "accounts/names.h"
#include "accounts/ssh_keys.h"
#include "base/log.h"
#include "dialogs/auth.h"
#include "dialogs/remote.h"

/* One connection's login. */
struct conn_login_state {
    int fails;         /* failed logins on this connection */
    password_job *job; /* the password worker at work, or null */
    std::string name;  /* the account being checked */
    int decoy;         /* the check is a decoy's: the name has no account, or is locked */
};

static conn_login_state *login_of(conn *c)
{
    if (c->owner == nullptr)
        c->owner = new conn_login_state{};
    return static_cast<conn_login_state *>(c->owner);
}

void conn_login_dropped(conn *c)
{
    conn_login_state *st = static_cast<conn_login_state *>(c->owner);
    if (st == nullptr)
        return;
    password_job_drop(st->job);
    delete st;
    c->owner = nullptr;
}

static void let_in(conn *c)
{
    conn_login_dropped(c);
    c->ops->answer(c, VERDICT_ACCEPT, 0, "");
}

/* A failed login: refused after the pause, or the connection ended after
 * it when that was the last try. */
static void failed(conn *c, conn_login_state *st, int64_t least_pause)
{
    int64_t pause = auth_fail_pause(&st->fails, least_pause);
    if (st->fails >= FAILS_PER_CALL)
        c->ops->answer(c, VERDICT_DISCONNECT, pause, "too many authentication failures");
    else
        c->ops->answer(c, VERDICT_REJECT, pause, "");
}

static void on_checked(void *ctx, const worker_answer &w)
{
    conn *c = static_cast<conn *>(ctx);
    conn_login_state *st = login_of(c);
    st->job = nullptr;
    if (st->decoy) {
        st->decoy = 0;
        failed(c, st, 0);
        return;
    }
    if (!w.ok) {
        failed(c, st, auth_wrong(LOG_HOST, st->name, c->addr));
        return;
    }
    log_event(LOG_HOST, "%s %s: password checked for %s", c->kind, c->peer.c_str(), st->name.c_str());
    c->auth_user = st->name;
    let_in(c);
}

/* A key offered for an account: one of its keys would do, and with its
 * signature checked logs the caller in. Any other is refused at once and
 * is no failed login, so the caller goes on to the password; a name locked
 * for the address takes no key either. */
static void key_offered(conn *c, const login_request *r)
{
    const account *a = account_find(r->name);
    const public_key *k = a != nullptr ? keys_match(a->name, r->key_type, r->key) : nullptr;
    if (k == nullptr || lockout_locked(a->name, c->addr)) {
        c->ops->answer(c, VERDICT_REJECT, 0, "");
        return;
    }
    if (r->method == LOGIN_KEY_PROBE) {
        c->ops->answer(c, VERDICT_ACCEPT, 0, "");
        return;
    }
    log_event(LOG_HOST, "%s %s: key %s checked for %s", c->kind, c->peer.c_str(), k->fingerprint.c_str(),
              a->name.c_str());
    c->auth_user = a->name;
    c->auth_key = k->fingerprint;
    let_in(c);
}

void conn_login(conn *c, login_request *r)
{
    if (r->method == LOGIN_VOUCHED) {
        remote_login(c, r);
        return;
    }
    conn_login_state *st = login_of(c);
    const std::string &name = r->name;
    if (same_name(name, "NEW")) {
        log_event(LOG_HOST, "%s %s: in to register", c->kind, c->peer.c_str());
        c->auth_new = 1;
        let_in(c);
        return;
    }
    if (r->method == LOGIN_KEY_PROBE || r->method == LOGIN_KEY) {
        key_offered(c, r);
        return;
    }
    /* "none" is how clients ask which methods there are: no failure. */
    if (r->method != LOGIN_PASSWORD) {
        c->ops->answer(c, VERDICT_REJECT, 0, "");
        return;
    }
    if (st->job != nullptr) {
        c->ops->answer(c, VERDICT_DISCONNECT, 0, "one password at a time");
        return;
    }
    const account *a = account_find(name);
    if (a == nullptr)
        log_event(LOG_HOST, "login failed: no such user (the name is not logged), from %s", c->addr.c_str());
    /* A board's caller comes in through the board alone. */
    int boards = a != nullptr && !a->board.empty();
    if (boards)
        log_event(LOG_HOST, "login refused: %s comes in through %s alone, from %s", a->name.c_str(),
                  a->board.c_str(), c->addr.c_str());
    st->decoy = a == nullptr || boards || auth_locked(LOG_HOST, a->name, c->addr);
    st->name = a != nullptr ? a->name : "";
    st->job = st->decoy ? auth_check_decoy(r->secret, on_checked, c)
                        : auth_check_start(LOG_HOST, a->name, r->secret, on_checked, c);
    if (st->job == nullptr)
        c->ops->answer(c, VERDICT_DISCONNECT, 0, "passwords cannot be checked just now; please call again later");
}
