/*
 * login.cpp - the login dialog: greet the caller, ask a user name, refuse a
 * name that is in use on another line. The password of an account on disk
 * will be asked between the name and login_accept.
 */
#include "vantord.h"

#include <strings.h>

/* Wrong answers that make the host hang up, and the time allowed. */
constexpr int LOGIN_TRIES = 6;
constexpr int64_t LOGIN_MS = 120 * 1000;

constexpr size_t NAME_MIN = 2;
constexpr size_t NAME_MAX = 30;

static const char NAME_PROMPT[] = "User name: ";

void login_start(line *ln)
{
    line_set_phase(ln, PHASE_LOGIN);
    ln->deadline = now_ms() + LOGIN_MS;
    out_printf(ln, "\r\nWelcome to the Vantor BBS (%s), line %d.\r\n\r\n%s", HOST_VERSION, ln->n, NAME_PROMPT);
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

/* The line another caller is logged in on with this name, or -1. */
static int name_in_use(const line *self, const std::string &name)
{
    for (int l = 0; l < numlines; l++) {
        const line &o = lines[l];
        if (&o != self && !o.username.empty() && strcasecmp(o.username.c_str(), name.c_str()) == 0)
            return l;
    }
    return -1;
}

void login_line(line *ln, const std::string &text)
{
    const char *problem = login_name_problem(text);
    int other = problem == nullptr ? name_in_use(ln, text) : -1;
    if (problem == nullptr && other < 0) {
        login_accept(ln, text);
        return;
    }
    if (problem != nullptr)
        out_printf(ln, "%s\r\n", problem);
    else
        out_printf(ln, "That name is in use on line %d.\r\n", other);
    if (++ln->login_tries >= LOGIN_TRIES) {
        out_str(ln, "Too many tries; goodbye.\r\n");
        line_hangup(ln, "too many login tries");
        return;
    }
    out_str(ln, NAME_PROMPT);
}

void login_accept(line *ln, const std::string &name)
{
    caller *c = ln->c;
    ln->username = name;
    ln->acct = account_load(name);
    host_open_line(ln->n, name.c_str(), c->width, c->ansi, 'y');
    line_set_phase(ln, PHASE_MENU);
    line_terminal_changed(ln);
    log_event(ln->n, "login: %s (%s, %dx%d%s)", name.c_str(), c->peer.c_str(), c->width, c->height,
              c->ansi ? ", ansi" : "");
    out_printf(ln, "\r\nHello, %s.\r\n", name.c_str());
    menu_show(ln);
}
