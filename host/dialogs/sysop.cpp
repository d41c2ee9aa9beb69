/*
 * sysop.cpp - the sysop's tools.
 */
#include "dialogs/sysop.h"

#include "accounts/accounts.h"
#include "accounts/names.h"
#include "accounts/passwords.h"
#include "base/clock.h"
#include "base/log.h"
#include "dialogs/keys.h"
#include "dialogs/menu.h"
#include "terminal/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

/* What the sysop is asked for: a line for a message or a hang-up, or the
 * steps of making an account. */
enum { OP_MESSAGE = 1, OP_HANGUP, OP_NEW_NAME, OP_NEW_PASSWORD, OP_NEW_AGAIN, OP_NEW_HASH };

/* An account the sysop makes has a password as a caller's has. */
constexpr size_t PASSWORD_MIN = 8;
constexpr size_t PASSWORD_MAX = 128;

void sysop_show(line *ln)
{
    ln->menu.step = MS_OPERATOR;
    out_str(ln, "\r\nOperator tools\r\n"
                "  L  List the lines\r\n"
                "  M  Send a message to a line\r\n"
                "  A  Send a message to all lines\r\n"
                "  H  Hang up a line\r\n"
                "  C  Create an account (reserved names too)\r\n"
                "  K  SSH keys of an account\r\n"
                "  Q  Back to the main menu\r\n");
    line_prompt(ln, CHOICE_PROMPT);
}

static void back_to_tools(line *ln)
{
    ln->menu.step = MS_OPERATOR;
    ln->menu.op_action = 0;
    ln->term.ed.echo = ECHO_ON;
    ln->login.name.clear();
    wipe(&ln->login.secret);
    line_prompt(ln, CHOICE_PROMPT);
}

/* The widths of the line list's columns: with the gaps between them the
 * list is 79 columns wide, so it fits an 80-column screen. */
constexpr size_t USER_COLS = 20;
constexpr size_t FROM_COLS = 21;
constexpr size_t DOING_COLS = 20;

/* s in exactly cols characters: cut with a '~' at the end when longer,
 * padded with spaces when shorter. */
static std::string cell(const std::string &s, size_t cols)
{
    std::string out;
    size_t at = 0, n = 0;
    while (at < s.size() && n < cols) {
        size_t start = at;
        utf8_next(s, &at);
        if (n == cols - 1 && at < s.size()) {
            out += '~';
        } else {
            out.append(s, start, at - start);
        }
        n++;
    }
    out.append(cols - n, ' ');
    return out;
}

/* How long a caller has typed nothing: minutes and seconds, or hours past
 * 99 minutes, so that it takes at most 6 columns. */
static std::string idle_time(int64_t ms)
{
    long long s = ms / 1000;
    char text[32];
    if (s < 100 * 60)
        snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    else
        snprintf(text, sizeof text, "%lldh", s / 3600);
    return text;
}

static std::string user_of(const line *o) { return o->user.name.empty() ? "-" : o->user.name; }

static void list_lines(line *ln)
{
    int64_t now = now_ms();
    int busy = 0;
    out_printf(ln, "\r\nLine  %s  %s  %s  %s\r\n", cell("User", USER_COLS).c_str(), cell("From", FROM_COLS).c_str(),
               cell("Doing", DOING_COLS).c_str(), "Idle");
    for (int l = 0; l < lines_count(); l++) {
        const line *o = line_at(l);
        if (o->phase == PHASE_IDLE)
            continue;
        busy++;
        out_printf(ln, "%4d  %s  %s  %s  %s\r\n", l, cell(user_of(o), USER_COLS).c_str(),
                   cell(o->link.c != nullptr ? o->link.c->peer : "-", FROM_COLS).c_str(),
                   cell(line_doing(o), DOING_COLS).c_str(), idle_time(now - o->limits.last_key).c_str());
    }
    out_printf(ln, "%d of %d lines busy.\r\n", busy, lines_count());
}

/* A line the sysop's message or hang-up can reach. */
static int reachable(const line *ln, const line *t) { return t != ln && t->link.c != nullptr && !t->link.closing; }

/* Before asking for a line: the lines with a caller on them, and whether
 * there is any. */
static int list_callers(line *ln)
{
    int n = 0;
    for (int l = 0; l < lines_count(); l++) {
        const line *o = line_at(l);
        if (!reachable(ln, o))
            continue;
        if (n++ == 0)
            out_str(ln, "\r\n");
        out_printf(ln, "%4d  %s  %s\r\n", l, cell(user_of(o), USER_COLS).c_str(), line_doing(o).c_str());
    }
    if (n == 0)
        out_str(ln, "Nobody else is on a line.\r\n");
    return n;
}

/* A line the sysop may reach: a caller is on it, and it is not the sysop's. */
static line *reachable_line(line *ln, const std::string &text, const char **why)
{
    *why = "There is no such line.";
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    int l = atoi(text.c_str());
    if (l >= lines_count())
        return nullptr;
    line *t = line_at(l);
    *why = t == ln ? "That is your own line." : "Nobody is on that line.";
    if (!reachable(ln, t))
        return nullptr;
    return t;
}

static void line_chosen(line *ln, const std::string &text)
{
    if (text.empty()) {
        back_to_tools(ln);
        return;
    }
    const char *why;
    line *t = reachable_line(ln, text, &why);
    if (t == nullptr) {
        out_printf(ln, "%s\r\n", why);
        line_prompt(ln, ln->term.prompt);
        return;
    }
    if (ln->menu.op_action == OP_MESSAGE) {
        ln->menu.op_target = t->n;
        ln->menu.step = MS_OP_MESSAGE;
        line_prompt(ln, "Message to line " + std::to_string(t->n) + ": ");
        return;
    }
    line_notice(t, "*** The sysop has hung up this line.");
    line_hangup(t, "hung up by the sysop");
    out_printf(ln, "Line %d is hung up.\r\n", t->n);
    back_to_tools(ln);
}

static void message_typed(line *ln, const std::string &text)
{
    if (text.empty()) {
        out_str(ln, "No message sent.\r\n");
        back_to_tools(ln);
        return;
    }
    int sent = 0;
    for (int l = 0; l < lines_count(); l++) {
        line *t = line_at(l);
        if (!reachable(ln, t) || (ln->menu.op_target >= 0 && l != ln->menu.op_target))
            continue;
        line_notice(t, "*** Message from the sysop: " + text);
        sent++;
    }
    if (ln->menu.op_target >= 0)
        log_event(ln->menu.op_target, "message from the sysop: %s", text.c_str());
    else
        log_event(LOG_HOST, "message from the sysop to every line: %s", text.c_str());
    out_printf(ln, "Message sent to %d line%s.\r\n", sent, sent == 1 ? "" : "s");
    back_to_tools(ln);
}

/* One step of making an account; the name and the first password are held
 * where the login dialog holds them, which the sysop is done with. */
static void ask_account(line *ln, int step, const char *prompt)
{
    ln->menu.step = MS_OP_MESSAGE;
    ln->menu.op_action = step;
    ln->term.ed.echo = step == OP_NEW_NAME ? ECHO_ON : ECHO_MASKED;
    line_prompt(ln, prompt);
}

static void account_hashed(void *ctx, const worker_answer &w)
{
    line *ln = static_cast<line *>(ctx);
    ln->login.job = nullptr;
    if (ln->link.c == nullptr || ln->link.closing || ln->menu.op_action != OP_NEW_HASH)
        return;
    account a = account_new(ln->login.name);
    a.created = time(nullptr);
    int rc = w.ok ? account_create(a, w.hash) : -1;
    if (rc == 0) {
        log_event(ln->n, "new account: %s, made by the sysop", a.name.c_str());
        out_printf(ln, "The account %s is made.\r\n", a.name.c_str());
    } else if (rc == 1) {
        out_str(ln, "That name has just been taken.\r\n");
    } else {
        log_event(ln->n, "the sysop's new account %s was not made: %s", a.name.c_str(),
                  w.ok ? "it could not be saved" : "crypt failed");
        out_str(ln, "The account could not be made.\r\n");
    }
    back_to_tools(ln);
}

static void account_typed(line *ln, const std::string &text)
{
    switch (ln->menu.op_action) {
    case OP_NEW_NAME: {
        if (text.empty()) {
            back_to_tools(ln);
            return;
        }
        const char *problem = name_problem(text);
        if (problem == nullptr && name_reserved_word(text))
            problem = "That name is the system's own.";
        if (problem == nullptr && account_find(text) != nullptr)
            problem = "That name is taken.";
        if (problem != nullptr) {
            out_printf(ln, "%s\r\n", problem);
            line_prompt(ln, ln->term.prompt);
            return;
        }
        ln->login.name = text;
        ask_account(ln, OP_NEW_PASSWORD, "Its password (at least 8 characters): ");
        return;
    }
    case OP_NEW_PASSWORD:
        if (utf8_chars(text) < PASSWORD_MIN || utf8_chars(text) > PASSWORD_MAX) {
            out_str(ln, text.empty() ? "No account made.\r\n" : "A password has 8 to 128 characters.\r\n");
            if (text.empty())
                back_to_tools(ln);
            else
                line_prompt(ln, ln->term.prompt);
            return;
        }
        ln->login.secret = text;
        ask_account(ln, OP_NEW_AGAIN, "The password again: ");
        return;
    case OP_NEW_AGAIN: {
        int same = text == ln->login.secret;
        wipe(&ln->login.secret);
        if (!same) {
            out_str(ln, "The two passwords differ.\r\n");
            ask_account(ln, OP_NEW_PASSWORD, "Its password (at least 8 characters): ");
            return;
        }
        ln->login.job = password_hash_start(text, account_hashed, ln);
        if (ln->login.job == nullptr) {
            log_event(ln->n, "cannot make a password hash: %s", strerror(errno));
            out_str(ln, "The account could not be made.\r\n");
            back_to_tools(ln);
            return;
        }
        /* Nothing typed counts while the worker hashes. */
        ln->menu.op_action = OP_NEW_HASH;
        ln->term.ed.echo = ECHO_OFF;
        ln->term.prompt.clear();
        return;
    }
    default:
        return;
    }
}

void sysop_line(line *ln, const std::string &text)
{
    if (ln->menu.step == MS_OP_LINE) {
        line_chosen(ln, text);
        return;
    }
    if (ln->menu.step == MS_OP_MESSAGE && ln->menu.op_action >= OP_NEW_NAME) {
        account_typed(ln, text);
        return;
    }
    if (ln->menu.step == MS_OP_MESSAGE) {
        message_typed(ln, text);
        return;
    }
    switch (menu_key(text)) {
    case 'L':
        list_lines(ln);
        line_prompt(ln, CHOICE_PROMPT);
        break;
    case 'M':
        if (list_callers(ln) == 0) {
            line_prompt(ln, CHOICE_PROMPT);
            break;
        }
        ln->menu.op_action = OP_MESSAGE;
        ln->menu.step = MS_OP_LINE;
        line_prompt(ln, "Send to line (Enter to go back): ");
        break;
    case 'A':
        if (list_callers(ln) == 0) {
            line_prompt(ln, CHOICE_PROMPT);
            break;
        }
        ln->menu.op_action = OP_MESSAGE;
        ln->menu.op_target = -1;
        ln->menu.step = MS_OP_MESSAGE;
        line_prompt(ln, "Message to every line: ");
        break;
    case 'H':
        if (list_callers(ln) == 0) {
            line_prompt(ln, CHOICE_PROMPT);
            break;
        }
        ln->menu.op_action = OP_HANGUP;
        ln->menu.step = MS_OP_LINE;
        line_prompt(ln, "Hang up line (Enter to go back): ");
        break;
    case 'C':
        ask_account(ln, OP_NEW_NAME, "Name of the new account (Enter to go back): ");
        break;
    case 'K':
        keys_ask_owner(ln, sysop_show);
        break;
    case 0:
    case 'Q':
        menu_show(ln);
        break;
    default:
        out_str(ln, "There is no such choice.\r\n");
        line_prompt(ln, CHOICE_PROMPT);
        break;
    }
}
