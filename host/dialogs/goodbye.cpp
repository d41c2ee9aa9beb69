/*
 * goodbye.cpp - the console's Goodbye.
 */
#include "dialogs/goodbye.h"

#include "dialogs/steps.h"

#include <cctype>

/* The callers on the other lines, logging in or logged in. */
static int callers_on(const line *ln)
{
    int n = 0;
    for (int l = 0; l < lines_count(); l++) {
        const line *o = line_at(l);
        n += o != ln && o->link.c != nullptr && !o->link.closing;
    }
    return n;
}

void goodbye_ask(line *ln)
{
    int n = callers_on(ln);
    std::string who = n == 0   ? "Nobody else is on."
                      : n == 1 ? "1 caller is on."
                               : std::to_string(n) + " callers are on.";
    ln->menu.step = MS_GOODBYE;
    line_prompt(ln, who + " Stop the BBS? y/N ");
    ln->term.hot = ln->user.acct.hotkeys;
}

/* Yes (y or yes), in any letter case, with blanks around it. */
static int is_yes(const std::string &text)
{
    size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    if (first == std::string::npos)
        return 0;
    std::string word;
    for (size_t i = first; i <= last; i++)
        word += static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    return word == "y" || word == "yes";
}

void goodbye_line(line *ln, const std::string &text)
{
    if (is_yes(text)) {
        out_printf(ln, "Stopping the BBS. Goodbye, %s.\r\n", ln->user.name.c_str());
        /* The host stops once the console has had this and is gone. */
        ln->link.c->ends_host = 1;
        line_hangup(ln, "goodbye: the sysop stops the BBS");
        return;
    }
    out_printf(ln, "Goodbye, %s.\r\n", ln->user.name.c_str());
    line_hangup(ln, "goodbye: the sysop leaves the console");
}
