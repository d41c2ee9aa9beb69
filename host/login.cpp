/*
 * login.cpp - the login dialog: a user name and its password (echoed as
 * stars), or NEW to register a name. A failed login costs the caller a
 * pause that doubles each time; the third ends the call, and ten for one
 * name within the lock window lock that name. Neither a password nor a hash
 * ever reaches the log or the caller's screen, and a name is logged only
 * once it is known to be a user's (a password typed at the name prompt by
 * mistake stays out of the log).
 */
#include "vantord.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <strings.h>

const char SYSOP_NAME[] = "Sysop";

/* Refused names and passwords that end the call. */
constexpr int LOGIN_TRIES = 6;
/* Wrong passwords that end the call, and those of one name that lock it. */
constexpr int FAILS_PER_CALL = 3;
constexpr size_t FAILS_TO_LOCK = 10;

constexpr size_t NAME_MIN = 2;
constexpr size_t NAME_MAX = 30;
constexpr size_t PASSWORD_MIN = 8;
constexpr size_t PASSWORD_MAX = 128;

static const char *const RESERVED[] = {"NEW", "SYSOP", "GUEST", "ALL"};

/* The failed logins of one name within the lock window, and its lock. */
struct name_failures {
    std::deque<int64_t> at;
    int64_t locked_until;
};
static std::map<std::string, name_failures, name_less> failures;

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
    ln->lstep = s;
    ln->ed.text.clear();
    ln->ed.echo = s == LS_PASSWORD || s == LS_NEW_PASSWORD || s == LS_NEW_AGAIN ? ECHO_MASKED : ECHO_ON;
    menu_prompt(ln, prompt_of(s));
}

/* A step that takes no typing: what the caller types meanwhile is neither
 * shown nor kept. */
static void busy(line *ln, login_step s)
{
    ln->lstep = s;
    ln->ed.echo = ECHO_OFF;
    ln->prompt.clear();
}

void login_start(line *ln)
{
    line_set_phase(ln, PHASE_LOGIN);
    ln->deadline = now_ms() + opt.login_timeout_ms;
    ln->warned = 0;
    out_printf(ln, "\r\nWelcome to the Vantor BBS (%s), line %d.\r\nNew here? Type NEW as your user name.\r\n\r\n",
               HOST_VERSION, ln->n);
    ask(ln, LS_NAME);
}

const char *login_name_problem(const std::string &name)
{
    if (name.size() < NAME_MIN)
        return "A user name has at least 2 characters.";
    if (name.size() > NAME_MAX)
        return "A user name has at most 30 characters.";
    if (name.front() == ' ' || name.back() == ' ')
        return "A user name does not begin or end with a space.";
    for (char ch : name)
        if (ch < 32 || ch > 126)
            return "A user name is made of printable characters.";
    return nullptr;
}

static int reserved(const std::string &name)
{
    for (const char *r : RESERVED)
        if (strcasecmp(name.c_str(), r) == 0)
            return 1;
    return 0;
}

/* The line another caller is logged in on with this name, or -1. */
static int name_in_use(const line *self, const std::string &name)
{
    for (int l = 0; l < numlines; l++) {
        const line &o = lines[l];
        if (&o != self && !o.username.empty() && same_name(o.username, name))
            return l;
    }
    return -1;
}

/* The line on which another caller is registering this name, or -1. */
static int name_reserved(const line *self, const std::string &name)
{
    for (int l = 0; l < numlines; l++) {
        const line &o = lines[l];
        if (&o != self && o.phase == PHASE_LOGIN &&
            (o.lstep == LS_NEW_PASSWORD || o.lstep == LS_NEW_AGAIN || o.lstep == LS_HASH) &&
            same_name(o.login_name, name))
            return l;
    }
    return -1;
}

/* Say no, and ask again unless the caller has had too many tries. */
static void refuse(line *ln, const char *why, login_step again)
{
    out_printf(ln, "%s\r\n", why);
    if (++ln->login_tries >= LOGIN_TRIES) {
        out_str(ln, "Too many tries; goodbye.\r\n");
        line_hangup(ln, "too many login tries");
        return;
    }
    ask(ln, again);
}

static int name_locked(const std::string &name)
{
    auto it = failures.find(name);
    if (it == failures.end())
        return 0;
    int64_t now = now_ms();
    if (it->second.locked_until > now)
        return 1;
    if (it->second.at.empty() || it->second.at.back() <= now - opt.lock_window_ms)
        failures.erase(it);
    return 0;
}

/* Count a wrong password against the name; the tenth within the window
 * locks it. */
static void count_name_failure(const line *ln, const std::string &name)
{
    int64_t now = now_ms();
    name_failures &f = failures[name];
    while (!f.at.empty() && f.at.front() <= now - opt.lock_window_ms)
        f.at.pop_front();
    f.at.push_back(now);
    if (f.at.size() < FAILS_TO_LOCK)
        return;
    f.at.clear();
    f.locked_until = now + opt.lock_time_ms;
    log_event(ln->n, "login name %s locked for %lld s after %zu failed logins", name.c_str(),
              static_cast<long long>(opt.lock_time_ms / 1000), FAILS_TO_LOCK);
}

/* A failed login: the caller waits, longer each time, before the next try. */
static void call_failure(line *ln, const char *why)
{
    ln->login_fails++;
    ln->login_name.clear();
    out_printf(ln, "%s\r\n", why);
    ln->pause_end = now_ms() + (opt.fail_delay_ms << (ln->login_fails - 1));
    busy(ln, LS_PAUSE);
}

void login_pause_over(line *ln)
{
    if (ln->login_fails >= FAILS_PER_CALL) {
        out_str(ln, "Too many failed logins; goodbye.\r\n");
        line_hangup(ln, "3 failed logins");
        return;
    }
    ask(ln, LS_NAME);
}

/* Put the caller on the line with the account and show the menu. */
static void enter(line *ln, const account &a, int64_t previous)
{
    caller *c = ln->c;
    ln->username = a.name;
    ln->acct = a;
    ln->login_name.clear();
    ln->sysop = c->kind == CALLER_CONSOLE;
    ln->ed.echo = ECHO_ON;
    host_open_line(ln->n, a.name.c_str(), c->width, c->ansi, a.linefeed);
    line_set_phase(ln, PHASE_MENU);
    ln->last_key = now_ms();
    ln->warned = 0;
    line_terminal_changed(ln);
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
    if (reserved(text)) {
        refuse(ln, "That name is reserved.", LS_NAME);
        return;
    }
    const account *a = account_find(text);
    if (a == nullptr) {
        log_event(ln->n, "login refused: no such user (the name is not logged), from %s", ln->c->addr.c_str());
        refuse(ln, "There is no user of that name. Type NEW to register.", LS_NAME);
        return;
    }
    if (name_locked(a->name)) {
        log_event(ln->n, "login refused: %s from %s: the name is locked", a->name.c_str(), ln->c->addr.c_str());
        call_failure(ln, "That name is locked for a while after too many failed logins.");
        return;
    }
    ln->login_name = a->name;
    ask(ln, LS_PASSWORD);
}

static void password_typed(line *ln, const std::string &text)
{
    const char *hash = account_hash(ln->login_name);
    if (hash == nullptr || password_check_start(ln, text, hash) != 0) {
        log_event(ln->n, "cannot check a password: %s", hash == nullptr ? "the account has gone" : strerror(errno));
        out_str(ln, "Passwords cannot be checked just now; please call again later.\r\n");
        line_hangup(ln, "password check failed");
        return;
    }
    busy(ln, LS_CHECK);
}

static void check_done(line *ln, int ok)
{
    const std::string name = ln->login_name;
    if (!ok) {
        log_event(ln->n, "login failed: wrong password for %s from %s", name.c_str(), ln->c->addr.c_str());
        count_name_failure(ln, name);
        call_failure(ln, "Wrong password.");
        return;
    }
    int other = name_in_use(ln, name);
    if (other >= 0) {
        out_printf(ln, "That name is in use on line %d.\r\n", other);
        ln->login_name.clear();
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
    const char *problem = login_name_problem(text);
    if (problem == nullptr && reserved(text))
        problem = "That name is reserved.";
    if (problem == nullptr && account_find(text) != nullptr)
        problem = "That name is taken.";
    if (problem == nullptr && name_reserved(ln, text) >= 0)
        problem = "Somebody else is registering that name just now.";
    if (problem != nullptr) {
        refuse(ln, problem, LS_NEW_NAME);
        return;
    }
    /* From here the name is held for this caller until the account is made
     * or the caller gives up. */
    ln->login_name = text;
    ask(ln, LS_NEW_PASSWORD);
}

static void new_password_typed(line *ln, const std::string &text)
{
    if (text.size() < PASSWORD_MIN) {
        refuse(ln, "A password has at least 8 characters.", LS_NEW_PASSWORD);
        return;
    }
    if (text.size() > PASSWORD_MAX) {
        refuse(ln, "A password has at most 128 characters.", LS_NEW_PASSWORD);
        return;
    }
    ln->secret = text;
    ask(ln, LS_NEW_AGAIN);
}

static void again_typed(line *ln, const std::string &text)
{
    int same = text == ln->secret;
    wipe(&ln->secret);
    if (!same) {
        refuse(ln, "The two passwords differ.", LS_NEW_PASSWORD);
        return;
    }
    if (password_hash_start(ln, text) != 0) {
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
    account a = account_new(ln->login_name);
    a.created = a.last_login = time(nullptr);
    int rc = account_create(a, w.hash);
    if (rc == 1) {
        ln->login_name.clear();
        refuse(ln, "That name has just been taken.", LS_NEW_NAME);
        return;
    }
    if (rc != 0) {
        out_str(ln, "Accounts cannot be saved just now; please call again later.\r\n");
        line_hangup(ln, "account not saved");
        return;
    }
    log_event(ln->n, "new account: %s from %s", a.name.c_str(), ln->c->addr.c_str());
    enter(ln, a, 0);
}

void login_worker_done(line *ln, const worker_answer &a)
{
    if (ln->c == nullptr || ln->c->closing || ln->phase != PHASE_LOGIN)
        return;
    if (ln->lstep == LS_CHECK)
        check_done(ln, a.ok);
    else if (ln->lstep == LS_HASH)
        hash_done(ln, a);
}

void login_line(line *ln, const std::string &text)
{
    switch (ln->lstep) {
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
