/*
 * login.cpp - the login dialog; NEW hands the caller to the signup's steps
 * (signup.h). Neither a password nor a hash ever reaches the log or the
 * caller's screen, and a name is logged only once it is known to be a
 * user's (a password typed at the name prompt by mistake stays out of the
 * log).
 */
#include "dialogs/login.h"

#include "accounts/accounts.h"
#include "accounts/names.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "dialogs/auth.h"
#include "dialogs/menu.h"
#include "dialogs/remote.h"
#include "dialogs/signup.h"
#include "terminal/utf8.h"

#include <climits>
#include <ctime>

/* Refused names and passwords that end the call. */
constexpr int LOGIN_TRIES = 6;

static const char *prompt_of(login_step s)
{
    switch (s) {
    case LS_NAME:
        return "User name: ";
    case LS_PASSWORD:
        return "Password: ";
    default:
        return "";
    }
}

/* Show the prompt of a step that takes typing; a password is echoed as stars. */
static void ask(line *ln, login_step s)
{
    ln->login.step = s;
    ln->term.ed.text.clear();
    ln->term.ed.echo = s == LS_PASSWORD ? ECHO_MASKED : ECHO_ON;
    line_prompt(ln, prompt_of(s));
}

/* A step that takes no typing: what the caller types meanwhile is neither
 * shown nor kept. */
static void busy(line *ln, login_step s)
{
    ln->login.step = s;
    ln->term.ed.echo = ECHO_OFF;
    ln->term.prompt.clear();
}

static void register_start(line *ln);

static void password_checked(line *ln, const std::string &name);

void login_start(line *ln)
{
    if (!ln->link.c->vouched_by.empty()) {
        remote_enter(ln);
        return;
    }
    line_set_phase(ln, PHASE_LOGIN);
    ln->login.started = now_ms();
    ln->login.deadline = ln->login.started + options().login_timeout_ms;
    ln->limits.warned = 0;
    out_printf(ln, "\r\nWelcome to the Vantor BBS (%s).\r\n", HOST_VERSION);
    /* The transport may have checked the password, or taken NEW, already. */
    const conn *c = ln->link.c;
    if (!c->auth_user.empty() && account_find(c->auth_user) != nullptr) {
        password_checked(ln, c->auth_user);
        return;
    }
    if (c->auth_new) {
        register_start(ln);
        return;
    }
    out_str(ln, "New here? Type NEW as your user name.\r\n\r\n");
    ask(ln, LS_NAME);
}

/* The line another caller is logged in on with this name, or -1. */
static int name_in_use(const line *self, const std::string &name)
{
    for (int l = 0; l < lines_count(); l++) {
        const line *o = line_at(l);
        if (o != self && !o->user.name.empty() && same_name(o->user.name, name))
            return l;
    }
    return -1;
}

/* One more refused name or password: returns 0 when it was one too many,
 * and the call ends. */
static int count_try(line *ln)
{
    if (++ln->login.tries < LOGIN_TRIES)
        return 1;
    out_str(ln, "Too many tries; goodbye.\r\n");
    line_hangup(ln, "too many login tries");
    return 0;
}

/* Say no, and ask again unless the caller has had too many tries. */
static void refuse(line *ln, const char *why, login_step again)
{
    out_printf(ln, "%s\r\n", why);
    if (count_try(ln))
        ask(ln, again);
}

/* A failed login: the caller waits, longer each time, before the next try
 * (and long every time on a name under attack). */
static void call_failure(line *ln, const char *why, int64_t least_pause)
{
    ln->login.name.clear();
    out_printf(ln, "%s\r\n", why);
    ln->login.pause_end = now_ms() + auth_fail_pause(&ln->login.fails, least_pause);
    busy(ln, LS_PAUSE);
}

static void pause_over(line *ln)
{
    if (ln->login.fails >= FAILS_PER_CALL) {
        static const std::string why = std::to_string(FAILS_PER_CALL) + " failed logins";
        out_str(ln, "Too many failed logins; goodbye.\r\n");
        line_hangup(ln, why.c_str());
        return;
    }
    ask(ln, LS_NAME);
}

void login_tick(line *ln, int64_t now)
{
    if (ln->phase == PHASE_LOGIN && ln->login.step == LS_PAUSE && ln->link.c != nullptr && !ln->link.closing &&
        now >= ln->login.pause_end)
        pause_over(ln);
}

int64_t login_next(const line *ln)
{
    if (ln->phase == PHASE_LOGIN && ln->login.step == LS_PAUSE && ln->link.c != nullptr && !ln->link.closing)
        return ln->login.pause_end;
    return INT64_MAX;
}

/* Put the caller on the line with the account and show the menu. */
static void enter(line *ln, const account &a, int64_t previous)
{
    conn *c = ln->link.c;
    ln->login.name.clear();
    /* Logged in from the lobby: now the caller takes a line. */
    if (ln->lobby) {
        line *to = line_move_from_lobby(ln);
        if (to == nullptr) {
            out_str(ln, "All lines are busy just now; please call again later.\r\n");
            line_hangup(ln, "all lines are busy");
            return;
        }
        ln = to;
    }
    line_log_in(ln, a);
    std::string key = c->auth_key.empty() ? "" : "ssh key " + c->auth_key + ", ";
    log_event(ln->n, "login: %s (%s%s, %dx%d%s)", a.name.c_str(), key.c_str(), c->peer.c_str(), c->width, c->height,
              line_ansi(ln) ? ", ansi" : "");
    out_printf(ln, "\r\nHello, %s.", a.name.c_str());
    if (previous > 0) {
        char when[32];
        time_t t = static_cast<time_t>(previous);
        struct tm tm;
        localtime_r(&t, &tm);
        strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
        out_printf(ln, " Your last call was on %s.", when);
    }
    out_printf(ln, "\r\nYou are on line %d.\r\n", ln->n);
    menu_show(ln);
}

void login_accept(line *ln, const std::string &name)
{
    const account *found = account_find(name);
    account a = found != nullptr ? *found : account_new(name);
    int64_t previous = a.last_login;
    a.last_login = time(nullptr);
    if (found != nullptr) {
        account_save(a);
    } else {
        a.created = a.last_login;
        account_create(a, NO_PASSWORD);
    }
    enter(ln, a, previous);
}

static void name_typed(line *ln, const std::string &text)
{
    if (text.empty()) {
        out_str(ln, "Type your user name, or NEW to register one.\r\n");
        ask(ln, LS_NAME);
        return;
    }
    if (same_name(text, "NEW")) {
        register_start(ln);
        return;
    }
    if (name_reserved_word(text)) {
        refuse(ln, "That name is reserved.", LS_NAME);
        return;
    }
    const account *a = account_find(text);
    if (a == nullptr) {
        log_event(ln->n, "login refused: no such user (the name is not logged), from %s", ln->link.c->addr.c_str());
        refuse(ln, "There is no user of that name. Type NEW to register.", LS_NAME);
        return;
    }
    if (auth_locked(ln->n, a->name, ln->link.c->addr)) {
        call_failure(ln, "That name is locked for a while after too many failed logins.", 0);
        return;
    }
    ln->login.name = a->name;
    ask(ln, LS_PASSWORD);
}

static void on_worker(void *ctx, const worker_answer &a);

static void password_typed(line *ln, const std::string &text)
{
    ln->login.job = auth_check_start(ln->n, ln->login.name, text, on_worker, ln);
    if (ln->login.job == nullptr) {
        out_str(ln, "Passwords cannot be checked just now; please call again later.\r\n");
        line_hangup(ln, "password check failed");
        return;
    }
    busy(ln, LS_CHECK);
}

static void check_done(line *ln, int ok)
{
    const std::string name = ln->login.name;
    if (!ok) {
        call_failure(ln, "Wrong password.", auth_wrong(ln->n, name, ln->link.c->addr));
        return;
    }
    password_checked(ln, name);
}

/* The password of name is right: on with the call, unless the name is in
 * use on another line. */
static void password_checked(line *ln, const std::string &name)
{
    int other = name_in_use(ln, name);
    if (other >= 0) {
        out_printf(ln, "That name is in use on line %d.\r\n", other);
        ln->login.name.clear();
        ln->link.c->auth_key.clear();
        ask(ln, LS_NAME);
        return;
    }
    /* Accounts are never removed while the host runs. */
    account a = *account_find(name);
    int64_t previous = a.last_login;
    a.last_login = time(nullptr);
    account_save(a);
    enter(ln, a, previous);
}

/* The registration's ends: a refusal counts as a try, Enter at the name
 * goes back to the login, and a made account is logged in. */
static void registration_back(line *ln) { ask(ln, LS_NAME); }

static void registered(line *ln, const account &a)
{
    log_event(ln->n, "new account: %s from %s", a.name.c_str(), ln->link.c->addr.c_str());
    enter(ln, a, 0);
}

static void registration_failed(line *ln)
{
    out_str(ln, "Please call again later.\r\n");
    line_hangup(ln, "account not made");
}

static const signup_owner registering = {
    "Choose a user name", "Choose a password", "Type the password again", 0, count_try,
    registration_back,    registered,          registration_failed,
};

/* NEW: the caller registers a name. */
static void register_start(line *ln)
{
    ln->login.step = LS_SIGNUP;
    signup_start(ln, &registering);
}

/* A password worker has answered for the line. */
static void on_worker(void *ctx, const worker_answer &a)
{
    line *ln = static_cast<line *>(ctx);
    ln->login.job = nullptr;
    if (ln->link.c == nullptr || ln->link.closing || ln->phase != PHASE_LOGIN || ln->login.step != LS_CHECK)
        return;
    check_done(ln, a.ok);
}

void login_line(line *ln, const std::string &text)
{
    switch (ln->login.step) {
    case LS_NAME:
        name_typed(ln, text);
        break;
    case LS_PASSWORD:
        password_typed(ln, text);
        break;
    case LS_SIGNUP:
        signup_line(ln, text);
        break;
    case LS_CHECK:
    case LS_PAUSE:
        break;
    }
}
