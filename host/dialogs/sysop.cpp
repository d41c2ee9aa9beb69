/*
 * sysop.cpp - the sysop's tools.
 */
#include "dialogs/sysop.h"

#include "accounts/accounts.h"
#include "base/clock.h"
#include "base/log.h"
#include "dialogs/choice.h"
#include "dialogs/keys.h"
#include "dialogs/signup.h"
#include "terminal/utf8.h"

#include <cstdio>
#include <cstdlib>

/* What the sysop is asked a line for: a message or a hang-up. */
enum { OP_MESSAGE = 1, OP_HANGUP };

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
    choice_prompt(ln);
}

static void back_to_tools(line *ln)
{
    ln->menu.step = MS_OPERATOR;
    ln->menu.op_action = 0;
    ln->term.ed.echo = ECHO_ON;
    choice_prompt(ln);
}

/* The widths of the line list's columns: with the gaps between them the
 * list is 79 columns wide, so it fits an 80-column screen. */
constexpr size_t USER_COLS = 20;
constexpr size_t FROM_COLS = 21;
// Line number 4, user 20, from 21, doing 20 and idle 6 make 71; four gaps of two bring it to 79.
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
        // Last column with text left over: "abcdef" in 4 columns gives "abc~", but "abcd" has
        // nothing left after its d and stays whole.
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
    // 5999 seconds still read 99:59; 6000 read 1h, as the hours are rounded down.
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
        // The same test as in reachable_line, so the lines shown are the ones an answer will be
        // accepted for, unless a caller leaves meanwhile.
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

// Takes the answer for both M and H, told apart by op_action. A bad number keeps the step, so the
// question is asked again; a blank line gives up.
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
        // The number is kept, not the pointer, and message_typed tests the line once more, as its
        // caller may leave before the text is typed.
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

/* The ends of making an account: the sysop is asked again after a refusal
 * and is back at the tools after the rest. */
static int account_refused(line *) { return 1; }

static void account_made(line *ln, const account &a)
{
    log_event(ln->n, "new account: %s, made by the sysop", a.name.c_str());
    out_printf(ln, "The account %s is made.\r\n", a.name.c_str());
    back_to_tools(ln);
}

static void account_failed(line *ln) { back_to_tools(ln); }

static const signup_owner making = {
    "Name of the new account", "Its password", "The password again", 1,
    account_refused,           back_to_tools,  account_made,         account_failed,
};

int sysop_line(line *ln, const std::string &text)
{
    if (ln->menu.step == MS_OP_LINE) {
        line_chosen(ln, text);
        return 0;
    }
    if (ln->menu.step == MS_OP_SIGNUP) {
        signup_line(ln, text);
        return 0;
    }
    if (ln->menu.step == MS_OP_MESSAGE) {
        message_typed(ln, text);
        return 0;
    }
    int key = choice_key(text);
    if (choice_back(key))
        return 1;
    switch (key) {
    case 'L':
        list_lines(ln);
        choice_prompt(ln);
        break;
    case 'M':
        if (list_callers(ln) == 0) {
            choice_prompt(ln);
            break;
        }
        ln->menu.op_action = OP_MESSAGE;
        ln->menu.step = MS_OP_LINE;
        line_prompt(ln, "Send to line (Enter to go back): ");
        break;
    case 'A':
        if (list_callers(ln) == 0) {
            choice_prompt(ln);
            break;
        }
        ln->menu.op_action = OP_MESSAGE;
        ln->menu.op_target = -1;
        ln->menu.step = MS_OP_MESSAGE;
        line_prompt(ln, "Message to every line: ");
        break;
    case 'H':
        if (list_callers(ln) == 0) {
            choice_prompt(ln);
            break;
        }
        ln->menu.op_action = OP_HANGUP;
        ln->menu.step = MS_OP_LINE;
        line_prompt(ln, "Hang up line (Enter to go back): ");
        break;
    case 'C':
        ln->menu.step = MS_OP_SIGNUP;
        signup_start(ln, &making);
        break;
    case 'K':
        keys_ask_owner(ln, sysop_show);
        break;
    default:
        choice_unknown(ln, key);
        break;
    }
    return 0;
}
