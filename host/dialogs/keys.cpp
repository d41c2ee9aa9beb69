/*
 * keys.cpp - the SSH keys dialog. A key is shown as ssh-keygen -l shows it,
 * so that a caller can hold the list against the keys on their machine; a
 * key's comment may make that line long, so it goes out whole, not through
 * out_printf's buffer.
 */
#include "dialogs/keys.h"

#include "accounts/accounts.h"
#include "accounts/ssh_keys.h"
#include "base/log.h"
#include "dialogs/choice.h"
#include "dialogs/steps.h"

#include <cstdlib>
#include <map>

enum keys_step {
    KS_CHOICE, /* "Your choice: " under the list */
    KS_ADD,    /* the key's line asked */
    KS_REMOVE, /* the number of the key to remove asked */
    KS_OWNER   /* the sysop is asked whose keys */
};

struct keys_dialog {
    keys_step step;
    std::string owner; /* the account whose keys are shown */
    int by_sysop;      /* the sysop's tools: no adding, and the log says who */
    void (*back)(line *ln);
};

/* The dialog of each line, by line number: set afresh whenever a caller
 * comes in, and read only while the line's menu step is MS_KEYS. */
static std::map<int, keys_dialog> dialogs;

static void ask_choice(line *ln, keys_dialog *d)
{
    d->step = KS_CHOICE;
    choice_prompt(ln);
}

static void show_list(line *ln, keys_dialog *d)
{
    std::vector<public_key> held = keys_of(d->owner);
    out_printf(ln, "\r\nSSH keys of %s\r\n", d->owner.c_str());
    if (held.empty())
        out_str(ln, d->by_sysop ? "  (none)\r\n" : "  None yet: with a key here, ssh logs you in with no password.\r\n");
    for (size_t i = 0; i < held.size(); i++)
        out_str(ln, "  " + std::to_string(i + 1) + "  " + key_listing(held[i]) + "\r\n");
    out_str(ln, "\r\n");
    if (!d->by_sysop)
        out_str(ln, "  A  Add a key (paste its line, as authorized_keys has it)\r\n");
    out_str(ln, "  R  Remove a key\r\n"
                "  Q  Back\r\n");
    ask_choice(ln, d);
}

/* A new dialog on the line, at the step given. */
static keys_dialog *open_dialog(line *ln, keys_step step, const std::string &owner, int by_sysop,
                                void (*back)(line *ln))
{
    ln->menu.step = MS_KEYS;
    keys_dialog *d = &dialogs[ln->n];
    *d = keys_dialog{step, owner, by_sysop, back};
    return d;
}

void keys_show(line *ln, void (*back)(line *ln)) { show_list(ln, open_dialog(ln, KS_CHOICE, ln->user.name, 0, back)); }

void keys_ask_owner(line *ln, void (*back)(line *ln))
{
    open_dialog(ln, KS_OWNER, "", 1, back);
    line_prompt(ln, "Whose SSH keys (a user name; Enter to go back): ");
}

static void ask_line(line *ln, keys_dialog *d)
{
    d->step = KS_ADD;
    line_prompt(ln, "Paste the key's line (Enter to go back): ");
    /* One byte past the longest key line, so that a longer paste is
     * refused as too long rather than cut short and read as another. */
    ln->term.ed.limit = KEY_LINE_MAX + 1;
}

static void line_typed(line *ln, keys_dialog *d, const std::string &text)
{
    if (text.empty()) {
        ask_choice(ln, d);
        return;
    }
    public_key k;
    std::string problem = key_parse(text, &k);
    if (problem.empty())
        problem = keys_add(d->owner, k);
    if (!problem.empty()) {
        out_str(ln, problem + "\r\n");
        ask_choice(ln, d);
        return;
    }
    log_event(ln->n, "ssh key added for %s: %s %s", d->owner.c_str(), k.type.c_str(), k.fingerprint.c_str());
    out_str(ln, "Key added: " + key_listing(k) + "\r\n");
    show_list(ln, d);
}

static void number_typed(line *ln, keys_dialog *d, const std::string &text)
{
    if (text.empty()) {
        ask_choice(ln, d);
        return;
    }
    size_t count = keys_of(d->owner).size();
    size_t n = text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos
                   ? static_cast<size_t>(atoi(text.c_str()))
                   : 0;
    if (n == 0 || n > count) {
        out_str(ln, "There is no key of that number.\r\n");
        line_prompt(ln, ln->term.prompt);
        return;
    }
    public_key gone;
    if (keys_remove(d->owner, n - 1, &gone) != 0) {
        out_str(ln, "The key could not be removed just now.\r\n");
        ask_choice(ln, d);
        return;
    }
    log_event(ln->n, "ssh key removed from %s%s: %s %s", d->owner.c_str(), d->by_sysop ? " by the sysop" : "",
              gone.type.c_str(), gone.fingerprint.c_str());
    out_printf(ln, "Key %zu removed.\r\n", n);
    show_list(ln, d);
}

static void owner_typed(line *ln, keys_dialog *d, const std::string &text)
{
    if (text.empty()) {
        d->back(ln);
        return;
    }
    const account *a = account_find(text);
    if (a == nullptr) {
        out_str(ln, "There is no user of that name.\r\n");
        line_prompt(ln, ln->term.prompt);
        return;
    }
    d->owner = a->name;
    show_list(ln, d);
}

static void choice_typed(line *ln, keys_dialog *d, int key)
{
    if (key == 'A' && !d->by_sysop) {
        ask_line(ln, d);
    } else if (key == 'R' && keys_of(d->owner).empty()) {
        out_str(ln, "There is no key to remove.\r\n");
        ask_choice(ln, d);
    } else if (key == 'R') {
        d->step = KS_REMOVE;
        line_prompt(ln, "Number of the key to remove (Enter to go back): ");
    } else if (choice_back(key)) {
        d->back(ln);
    } else {
        choice_unknown(ln, key);
        d->step = KS_CHOICE;
    }
}

void keys_line(line *ln, const std::string &text)
{
    keys_dialog *d = &dialogs[ln->n];
    switch (d->step) {
    case KS_CHOICE:
        choice_typed(ln, d, choice_key(text));
        break;
    case KS_ADD:
        line_typed(ln, d, text);
        break;
    case KS_REMOVE:
        number_typed(ln, d, text);
        break;
    case KS_OWNER:
        owner_typed(ln, d, text);
        break;
    }
}
