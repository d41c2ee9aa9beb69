/*
 * login.cpp - the login and registration dialog. Neither a password nor a
 * hash ever reaches the log or the caller's screen, and a name is logged
 * only once it is known to be a user's (a password typed at the name prompt
 * by mistake stays out of the log).
 */
#include "dialogs/login.h"

#include "accounts/accounts.h"
#include "accounts/names.h"
#include "accounts/passwords.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "dialogs/auth.h"
#include "dialogs/menu.h"
#include "dialogs/remote.h"
#include "terminal/utf8.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

/* Refused names and passwords that end the call. */
constexpr int LOGIN_TRIES = 6;

constexpr size_t PASSWORD_MIN = 8;
constexpr size_t PASSWORD_MAX = 128;

static const char *prompt_of(login_step s)
{
    switch (s) {
    case LS_NAME:
        return "User name: ";
    case LS_PASSWORD:
        return "Password: ";
    case LS_NEW_NAME:
        return "Choose a user name (2 to 30 characters; Enter to go back): ";
    case LS_NEW_PASSWORD:
        return "Choose a password (at least 8 characters): ";
    case LS_NEW_AGAIN:
        return "Type the password again: ";
    default:
        return "";
    }
}

/* Show the prompt of a step that takes typing; passwords are echoed as stars. */
static void ask(line *ln, login_step s)
{
    ln->login.step = s;
    ln->term.ed.text.clear();
    ln->term.ed.echo = s == LS_PASSWORD || s == LS_NEW_PASSWORD || s == LS_NEW_AGAIN ? ECHO_MASKED : ECHO_ON;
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
    out_printf(ln, "\r\nWelcome to the Vantor BBS (%s), line %d.\r\n", HOST_VERSION, ln->n);
    /* The transport may have checked the password, or taken NEW, already. */
    const conn *c = ln->link.c;
    if (!c->auth_user.empty() && account_find(c->auth_user) != nullptr) {
        password_checked(ln, c->auth_user);
        return;
    }
    if (c->auth_new) {
        ask(ln, LS_NEW_NAME);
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

/* The line on which another caller is registering this name, or -1. */
static int name_held(const line *self, const std::string &name)
{
    for (int l = 0; l < lines_count(); l++) {
        const line *o = line_at(l);
        login_step s = o->login.step;
        if (o != self && o->phase == PHASE_LOGIN && (s == LS_NEW_PASSWORD || s == LS_NEW_AGAIN || s == LS_HASH) &&
            same_name(o->login.name, name))
            return l;
    }
    return -1;
}

/* Say no, and ask again unless the caller has had too many tries. */
static void refuse(line *ln, const char *why, login_step again)
{
    out_printf(ln, "%s\r\n", why);
    if (++ln->login.tries >= LOGIN_TRIES) {
        out_str(ln, "Too many tries; goodbye.\r\n");
        line_hangup(ln, "too many login tries");
        return;
    }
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
        out_str(ln, "Too many failed logins; goodbye.\r\n");
        line_hangup(ln, "3 failed logins");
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
    line_log_in(ln, a);
    log_event(ln->n, "login: %s (%s, %dx%d%s)", a.name.c_str(), c->peer.c_str(), c->width, c->height,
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
    out_str(ln, "\r\n");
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
        ask(ln, LS_NAME);
        return;
    }
    if (same_name(text, "NEW")) {
        ask(ln, LS_NEW_NAME);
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

static void new_name_typed(line *ln, const std::string &text)
{
    if (text.empty()) {
        ask(ln, LS_NAME);
        return;
    }
    const char *problem = name_problem(text);
    if (problem == nullptr && (name_reserved_word(text) || name_kept_back(text)))
        problem = "That name is reserved.";
    if (problem == nullptr && account_find(text) != nullptr)
        problem = "That name is taken.";
    if (problem == nullptr && name_held(ln, text) >= 0)
        problem = "Somebody else is registering that name just now.";
    if (problem != nullptr) {
        refuse(ln, problem, LS_NEW_NAME);
        return;
    }
    /* From here the name is held for this caller until the account is made
     * or the caller gives up. */
    ln->login.name = text;
    ask(ln, LS_NEW_PASSWORD);
}

static void new_password_typed(line *ln, const std::string &text)
{
    if (utf8_chars(text) < PASSWORD_MIN) {
        refuse(ln, "A password has at least 8 characters.", LS_NEW_PASSWORD);
        return;
    }
    if (utf8_chars(text) > PASSWORD_MAX) {
        refuse(ln, "A password has at most 128 characters.", LS_NEW_PASSWORD);
        return;
    }
    ln->login.secret = text;
    ask(ln, LS_NEW_AGAIN);
}

static void again_typed(line *ln, const std::string &text)
{
    int same = text == ln->login.secret;
    wipe(&ln->login.secret);
    if (!same) {
        refuse(ln, "The two passwords differ.", LS_NEW_PASSWORD);
        return;
    }
    ln->login.job = password_hash_start(text, on_worker, ln);
    if (ln->login.job == nullptr) {
        log_event(ln->n, "cannot make a password hash: %s", strerror(errno));
        out_str(ln, "Accounts cannot be made just now; please call again later.\r\n");
        line_hangup(ln, "password hash failed");
        return;
    }
    busy(ln, LS_HASH);
}

static void hash_done(line *ln, const worker_answer &w)
{
    if (!w.ok) {
        log_event(ln->n, "cannot make a password hash: crypt failed");
        out_str(ln, "Accounts cannot be made just now; please call again later.\r\n");
        line_hangup(ln, "password hash failed");
        return;
    }
    account a = account_new(ln->login.name);
    a.created = a.last_login = time(nullptr);
    int rc = account_create(a, w.hash);
    if (rc == 1) {
        ln->login.name.clear();
        refuse(ln, "That name has just been taken.", LS_NEW_NAME);
        return;
    }
    if (rc != 0) {
        out_str(ln, "Accounts cannot be saved just now; please call again later.\r\n");
        line_hangup(ln, "account not saved");
        return;
    }
    log_event(ln->n, "new account: %s from %s", a.name.c_str(), ln->link.c->addr.c_str());
    enter(ln, a, 0);
}

/* A password worker has answered for the line. */
static void on_worker(void *ctx, const worker_answer &a)
{
    line *ln = static_cast<line *>(ctx);
    ln->login.job = nullptr;
    if (ln->link.c == nullptr || ln->link.closing || ln->phase != PHASE_LOGIN)
        return;
    if (ln->login.step == LS_CHECK)
        check_done(ln, a.ok);
    else if (ln->login.step == LS_HASH)
        hash_done(ln, a);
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
    case LS_NEW_NAME:
        new_name_typed(ln, text);
        break;
    case LS_NEW_PASSWORD:
        new_password_typed(ln, text);
        break;
    case LS_NEW_AGAIN:
        again_typed(ln, text);
        break;
    case LS_CHECK:
    case LS_HASH:
    case LS_PAUSE:
        break;
    }
}
