/*
 * menu.cpp - the main menu: the doors, who is online, paging, goodbye.
 */
#include "vantord.h"

#include <cctype>

// Prints the main menu and acts on one line typed at it. menu_line ignores surrounding spaces,
// tries the doors first and then the built-in letters. Paths that leave the caller at the menu end
// with the prompt, while a started door or a goodbye prints none.
static const char CHOICE_PROMPT[] = "Your choice: ";

void menu_show(line *ln)
{
    out_str(ln, "\r\nMain menu\r\n");
    for (const door_entry &d : doors)
        out_printf(ln, "  %c  %s\r\n", d.key, d.title.c_str());
    out_str(ln, "  W  Who's online\r\n");
    out_printf(ln, "  P  Paging (now %s)\r\n", ln->acct.paging ? "on" : "off");
    out_str(ln, "  G  Goodbye\r\n");
    out_str(ln, CHOICE_PROMPT);
}

static void show_who(line *ln)
{
    out_printf(ln, "\r\n%-4s  %-30s  %s\r\n", "Line", "User", "Doing");
    for (int l = 0; l < numlines; l++) {
        const line &o = lines[l];
        if (o.phase == PHASE_IDLE)
            continue;
        out_printf(ln, "%4d  %-30s  %s\r\n", l, o.username.empty() ? "-" : o.username.c_str(),
                   line_doing(&o).c_str());
    }
}

void menu_line(line *ln, const std::string &text)
{
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos) {
        out_str(ln, CHOICE_PROMPT);
        return;
    }
    // Equal offsets mean a single byte between the spaces: " w " gives 1 and 1 and passes, while
    // "wh" gives 0 and 1 and is refused.
    if (first != last) {
        out_str(ln, "Type one of the letters shown.\r\n");
        out_str(ln, CHOICE_PROMPT);
        return;
    }
    // toupper needs a value in unsigned char range, so a byte above 127 must not reach it as a
    // negative number.
    char key = static_cast<char>(toupper(static_cast<unsigned char>(text[first])));
    // Doors come before the letters below, so a door keyed W, P or G takes that letter over.
    const door_entry *d = door_find(key);
    if (d != nullptr) {
        if (door_start(ln, d) != 0)
            out_str(ln, CHOICE_PROMPT);
        return;
    }
    switch (key) {
    case 'W':
        show_who(ln);
        out_str(ln, CHOICE_PROMPT);
        break;
    case 'P':
        ln->acct.paging = !ln->acct.paging;
        account_save(ln->acct);
        line_terminal_changed(ln);
        menu_show(ln);
        break;
    case 'G':
        out_printf(ln, "Goodbye, %s.\r\n", ln->username.c_str());
        line_hangup(ln, "goodbye");
        break;
    default:
        out_str(ln, "There is no such choice.\r\n");
        out_str(ln, CHOICE_PROMPT);
        break;
    }
}
