/*
 * remote.cpp - other systems' callers: their login, their door, and their
 * way back.
 */
#include "dialogs/remote.h"

#include "accounts/accounts.h"
#include "accounts/names.h"
#include "base/log.h"
#include "base/options.h"
#include "dialogs/menu.h"
#include "lines/doors.h"

#include <cctype>
#include <ctime>
#include <strings.h>

/* The line another caller is on with this name, or -1. */
static int line_of_name(const std::string &name)
{
    // No line is left out as the caller's own: the name is checked for a connection, before
    // remote_enter logs it in on a line.
    for (int l = 0; l < lines_count(); l++)
        if (same_name(line_at(l)->user.name, name))
            return l;
    return -1;
}

/* Why the caller named name (there) cannot come in as a caller of the
 * system tag, or an empty text; *full gets its name here. */
static std::string refusal_of(const std::string &name, const std::string &tag, std::string *full)
{
    // This check comes first because it also fills in *full, the name that the account and line
    // checks below go by.
    if (const char *problem = board_caller_name(name, tag, full))
        return problem;
    const account *a = account_find(*full);
    // An account already there must bear the same tag, in any letter case. On a first visit there
    // is no account, and the name passes.
    if (a != nullptr && strcasecmp(a->board.c_str(), tag.c_str()) != 0)
        return "That name belongs to an account of this BBS's own.";
    int other = line_of_name(*full);
    if (other >= 0)
        return "That name is here already, on line " + std::to_string(other) + ".";
    return "";
}

void remote_login(conn *c, login_request *r)
{
    std::string name;
    std::string why = refusal_of(r->name, c->vouched_by, &name);
    if (!why.empty()) {
        log_event(LOG_HOST, "%s %s: a caller of %s refused: %s", c->kind, c->peer.c_str(), c->vouched_by.c_str(),
                  why.c_str());
        c->ops->answer(c, VERDICT_DISCONNECT, 0, why);
        return;
    }
    // The full name made by refusal_of is kept, not the one requested; remote_enter finds or makes
    // the account by it, so this must be set before the caller is greeted.
    c->auth_user = name;
    c->ops->answer(c, VERDICT_ACCEPT, 0, "");
}

/* The door a code names: a menu key, or a --door-code's name in any
 * letter case. Null for none. */
static const door_entry *door_of_code(int log_line, const std::string &code)
{
    // A single character is taken as a menu key, never as a code's name: "c" looks up door C. The
    // cast to unsigned char is needed because toupper is undefined for negative values other than
    // EOF.
    if (code.size() == 1)
        return door_find(static_cast<char>(toupper(static_cast<unsigned char>(code[0]))));
    for (const std::string &entry : options().door_codes) {
        char key;
        std::string name;
        // Entries that cannot be split are passed over. The first name that matches settles it,
        // even if its key has no door: that is logged, and null goes back.
        if (door_code_split(entry, &key, &name) != 0 || strcasecmp(name.c_str(), code.c_str()) != 0)
            continue;
        const door_entry *d = door_find(key);
        if (d == nullptr)
            log_event(log_line, "door code %s names key %c, which has no door", name.c_str(), key);
        return d;
    }
    return nullptr;
}

void remote_enter(line *ln)
{
    conn *c = ln->link.c;
    const account *found = account_find(c->auth_user);
    account a = found != nullptr ? *found : account_new(c->auth_user);
    a.last_login = time(nullptr);
    if (found != nullptr) {
        account_save(a);
    } else {
        // The tag stored as the board is what refusal_of compares on later visits; without it the
        // caller would be turned away next time.
        a.created = a.last_login;
        a.board = c->vouched_by;
        // A first visit needs its account stored, so any failure ends the call before the caller
        // is logged in.
        if (account_create(a, NO_PASSWORD) != 0) {
            out_str(ln, "\r\nAccounts cannot be saved just now; please call again later.\r\n");
            line_hangup(ln, "account not saved");
            return;
        }
        log_event(ln->n, "new account: %s, a caller of %s, from %s", a.name.c_str(), a.board.c_str(),
                  c->addr.c_str());
    }
    line_log_in(ln, a);
    log_event(ln->n, "login: %s, vouched for by %s (%s, %dx%d%s)", a.name.c_str(), c->vouched_by.c_str(),
              c->peer.c_str(), c->width, c->height, line_ansi(ln) ? ", ansi" : "");
    const door_entry *d = door_of_code(ln->n, c->door_code);
    // An unknown code or a door that does not start is no reason to end the call: the caller is
    // greeted and gets the menu. When the door starts, both are skipped.
    if (d != nullptr && door_start(ln, d) == 0)
        return;
    out_printf(ln, "\r\nHello, %s.\r\n", a.name.c_str());
    menu_show(ln);
}

void remote_back_from_door(line *ln)
{
    // The flag belongs to the connection, not to a door, so it also ends the call after a door
    // picked from the menu.
    if (ln->link.c->leave_after_door) {
        line_hangup(ln, "the door has ended: back to the caller's own system");
        return;
    }
    menu_show(ln);
}
