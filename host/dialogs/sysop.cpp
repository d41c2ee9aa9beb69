/*
 * sysop.cpp - the sysop's tools.
 */
#include "dialogs/sysop.h"

#include "base/clock.h"
#include "base/log.h"
#include "dialogs/menu.h"

#include <cstdlib>

enum { OP_MESSAGE = 1, OP_HANGUP };

void sysop_show(line *ln)
{
    ln->menu.step = MS_OPERATOR;
    out_str(ln, "\r\nOperator tools\r\n"
                "  L  List the lines\r\n"
                "  M  Send a message to a line\r\n"
                "  A  Send a message to all lines\r\n"
                "  H  Hang up a line\r\n"
                "  Q  Back to the main menu\r\n");
    line_prompt(ln, CHOICE_PROMPT);
}

static void back_to_tools(line *ln)
{
    ln->menu.step = MS_OPERATOR;
    line_prompt(ln, CHOICE_PROMPT);
}

static void list_lines(line *ln)
{
    int64_t now = now_ms();
    int busy = 0;
    out_printf(ln, "\r\n%-4s  %-30s  %-21s  %-24s  %s\r\n", "Line", "User", "From", "Doing", "Idle");
    for (int l = 0; l < lines_count(); l++) {
        const line *o = line_at(l);
        if (o->phase == PHASE_IDLE)
            continue;
        busy++;
        long long idle = (now - o->limits.last_key) / 1000;
        out_printf(ln, "%4d  %-30s  %-21s  %-24s  %lld:%02lld\r\n", l, o->user.name.empty() ? "-" : o->user.name.c_str(),
                   o->link.c != nullptr ? o->link.c->peer.c_str() : "-", line_doing(o).c_str(), idle / 60, idle % 60);
    }
    out_printf(ln, "%d of %d lines busy.\r\n", busy, lines_count());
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
    if (t == ln || t->link.c == nullptr || t->link.closing)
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
        if (t == ln || t->link.c == nullptr || t->link.closing || (ln->menu.op_target >= 0 && l != ln->menu.op_target))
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

void sysop_line(line *ln, const std::string &text)
{
    if (ln->menu.step == MS_OP_LINE) {
        line_chosen(ln, text);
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
        ln->menu.op_action = OP_MESSAGE;
        ln->menu.step = MS_OP_LINE;
        line_prompt(ln, "Send to line (Enter to go back): ");
        break;
    case 'A':
        ln->menu.op_target = -1;
        ln->menu.step = MS_OP_MESSAGE;
        line_prompt(ln, "Message to every line: ");
        break;
    case 'H':
        ln->menu.op_action = OP_HANGUP;
        ln->menu.step = MS_OP_LINE;
        line_prompt(ln, "Hang up line (Enter to go back): ");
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
