/*
 * menu.cpp - the main menu and the caller's settings.
 */
#include "dialogs/menu.h"

#include "dialogs/choice.h"
#include "dialogs/goodbye.h"
#include "dialogs/keys.h"
#include "dialogs/steps.h"
#include "dialogs/sysop.h"
#include "lines/doors.h"

#include <cstdlib>

// Callers arrive here after login and whenever a dialog gives them back. The step is set along
// with the list, so that menu_line passes the next typed line to main_choice.
void menu_show(line *ln)
{
    ln->menu.step = MS_MAIN;
    out_str(ln, "\r\nMain menu\r\n");
    // Door keys are looked up before the fixed letters in main_choice, so a door keyed W would be
    // started in place of Who's online.
    for (const door_entry &d : doors_list())
        out_printf(ln, "  %c  %s\r\n", d.key, d.title.c_str());
    out_str(ln, "  W  Who's online\r\n");
    out_printf(ln, "  P  Paging (now %s): long text pauses at each full page\r\n",
               ln->user.acct.pagelen != PAGE_OFF ? "on" : "off");
    out_str(ln, "  S  Settings\r\n");
    if (ln->user.sysop)
        out_str(ln, "  O  Operator tools\r\n");
    out_str(ln, "  G  Goodbye\r\n");
    choice_prompt(ln);
}

// Prints the table only; the menu step stays as it is, and main_choice puts the prompt out again
// afterwards.
static void show_who(line *ln)
{
    out_printf(ln, "\r\n%-4s  %-30s  %s\r\n", "Line", "User", "Doing");
    for (int l = 0; l < lines_count(); l++) {
        const line *o = line_at(l);
        // An idle line has nobody to show. A caller still logging in has no name yet and appears
        // as "-".
        if (o->phase == PHASE_IDLE)
            continue;
        out_printf(ln, "%4d  %-30s  %s\r\n", l, o->user.name.empty() ? "-" : o->user.name.c_str(),
                   line_doing(o).c_str());
    }
}

// Also the way back from the keys dialog, which has set the step to MS_KEYS; setting MS_SETTINGS
// here is what brings the next line to settings_choice again.
static void settings_show(line *ln)
{
    // Indexed by the account's ansi value, so the order of these texts must follow ansi_pref,
    // whose values run from 0 to 2.
    static const char *const ansi[] = {"as the terminal says", "on", "off"};
    const account &a = ln->user.acct;
    const conn *c = ln->link.c;
    ln->menu.step = MS_SETTINGS;
    out_str(ln, "\r\nSettings\r\n");
    // A width of 0 means no fixed width: the one the connection reports is shown instead.
    if (a.width != 0)
        out_printf(ln, "  W  Width: %d columns\r\n", a.width);
    else
        out_printf(ln, "  W  Width: the terminal's (%d columns)\r\n", c->width);
    // Two answers in one line: the caller's preference, then what line_ansi makes of it on this
    // call.
    out_printf(ln, "  A  ANSI: %s (%s now)\r\n", ansi[a.ansi], line_ansi(ln) ? "on" : "off");
    out_printf(ln, "  L  Line feeds after carriage returns: %s\r\n", a.linefeed == 'y' ? "on" : "off");
    // PAGE_OFF and PAGE_SCREEN are special values, not line counts, so they are sorted out before
    // the number is printed.
    if (a.pagelen == PAGE_OFF)
        out_str(ln, "  P  Page length: no paging\r\n");
    else if (a.pagelen == PAGE_SCREEN)
        out_printf(ln, "  P  Page length: the screen's (%d lines)\r\n", c->height);
    else
        out_printf(ln, "  P  Page length: %d lines\r\n", a.pagelen);
    out_printf(ln, "  H  Hot keys (a menu key without Enter): %s\r\n", a.hotkeys ? "on" : "off");
    out_str(ln, "  K  SSH keys\r\n");
    out_str(ln, "  Q  Back to the main menu\r\n");
    choice_prompt(ln);
}

/* Keep the changed settings and put them to work on the line. */
static void settings_changed(line *ln)
{
    // A failed save undoes nothing: the line's copy of the account already has the new value and
    // keeps it until the call ends.
    if (account_save(ln->user.acct) != 0)
        out_str(ln, "Your settings could not be saved; they hold for this call.\r\n");
    line_terminal_changed(ln);
    settings_show(ln);
}

/* A whole number typed by the caller, or -1. */
static int typed_number(const std::string &text)
{
    // Four digits at most keep atoi far from overflow: "0080" gives 80, while "12345", "-5" and
    // "8x" give -1.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return atoi(text.c_str());
}

// A, L and H change the account at once and show the list again; W and P only ask, and the next
// line typed goes to width_typed or pagelen_typed.
static void settings_choice(line *ln, int key)
{
    switch (key) {
    case 'W':
        ln->menu.step = MS_WIDTH;
        line_prompt(ln, "Width in columns (" + std::to_string(WIDTH_MIN) + " to " + std::to_string(WIDTH_MAX) +
                            ", 0 for the terminal's): ");
        break;
    case 'A':
        // Steps through the three preferences and wraps round: 0, 1, 2, then (2 + 1) % 3 = 0.
        ln->user.acct.ansi = static_cast<ansi_pref>((ln->user.acct.ansi + 1) % 3);
        settings_changed(ln);
        break;
    case 'L':
        ln->user.acct.linefeed = ln->user.acct.linefeed == 'y' ? 'n' : 'y';
        settings_changed(ln);
        break;
    case 'P':
        ln->menu.step = MS_PAGELEN;
        line_prompt(ln, "Lines per page (" + std::to_string(PAGE_MIN) + " to " + std::to_string(PAGE_MAX) +
                            ", 0 for no paging, S for the screen's): ");
        break;
    case 'H':
        ln->user.acct.hotkeys = !ln->user.acct.hotkeys;
        settings_changed(ln);
        break;
    case 'K':
        // settings_show is handed over as the way back, so leaving the keys lands in the settings
        // and not in the main menu.
        keys_show(ln, settings_show);
        break;
    default:
        if (choice_back(key))
            menu_show(ln);
        else
            choice_unknown(ln, key);
        break;
    }
}

static void width_typed(line *ln, const std::string &text)
{
    if (text.empty()) {
        settings_show(ln);
        return;
    }
    int w = typed_number(text);
    // The -1 that typed_number gives for anything but a number falls below WIDTH_MIN, so this one
    // test refuses it too; 0 is let through as the terminal's width.
    if (w != 0 && (w < WIDTH_MIN || w > WIDTH_MAX)) {
        out_printf(ln, "A width is %d to %d columns, or 0.\r\n", WIDTH_MIN, WIDTH_MAX);
        // The step is still MS_WIDTH and the editor's prompt still holds the question, so it is
        // simply asked again.
        line_prompt(ln, ln->term.prompt);
        return;
    }
    ln->user.acct.width = w;
    settings_changed(ln);
}

static void pagelen_typed(line *ln, const std::string &text)
{
    if (text.empty()) {
        settings_show(ln);
        return;
    }
    int n = text == "s" || text == "S" ? PAGE_SCREEN : typed_number(text);
    // The two special values pass before the range is looked at, since they need not lie between
    // PAGE_MIN and PAGE_MAX.
    if (n != PAGE_SCREEN && n != PAGE_OFF && (n < PAGE_MIN || n > PAGE_MAX)) {
        out_printf(ln, "A page is %d to %d lines, 0 for none, or S.\r\n", PAGE_MIN, PAGE_MAX);
        line_prompt(ln, ln->term.prompt);
        return;
    }
    ln->user.acct.pagelen = n;
    settings_changed(ln);
}

static void main_choice(line *ln, int key)
{
    if (key == 0) {
        choice_prompt(ln);
        return;
    }
    // Must come before the cast to char below, which could turn a negative key into some door's
    // letter.
    if (key < 0) {
        choice_unknown(ln, key);
        return;
    }
    const door_entry *d = door_find(static_cast<char>(key));
    if (d != nullptr) {
        // Zero means the door has started and has the line; a prompt is due only when it has not.
        if (door_start(ln, d) != 0)
            choice_prompt(ln);
        return;
    }
    switch (key) {
    case 'W':
        show_who(ln);
        choice_prompt(ln);
        break;
    // A typed length is not remembered: from 40 lines, the first P turns paging off and the second
    // gives the screen's length, not 40.
    case 'P':
        /* The quick way to the page length: off, or back to the screen's. */
        ln->user.acct.pagelen = ln->user.acct.pagelen != PAGE_OFF ? PAGE_OFF : PAGE_SCREEN;
        if (account_save(ln->user.acct) != 0)
            out_str(ln, "Your settings could not be saved; they hold for this call.\r\n");
        line_terminal_changed(ln);
        menu_show(ln);
        break;
    case 'S':
        settings_show(ln);
        break;
    case 'O':
        // The menu lists O for the sysop alone, and anybody else who types it gets the answer for
        // an unknown key.
        if (ln->user.sysop) {
            sysop_show(ln);
            break;
        }
        choice_unknown(ln, key);
        break;
    case 'G':
        // The sysop is asked first, and the reply comes in through MS_GOODBYE; other callers are
        // hung up on at once.
        if (ln->user.sysop) {
            goodbye_ask(ln);
            break;
        }
        out_printf(ln, "Goodbye, %s.\r\n", ln->user.name.c_str());
        line_hangup(ln, "goodbye");
        break;
    default:
        choice_unknown(ln, key);
        break;
    }
}

// The step alone decides who gets the line, so whatever asks a question must set the step too.
// Menus take a key from choice_key; questions take the text as typed.
void menu_line(line *ln, const std::string &text)
{
    switch (ln->menu.step) {
    case MS_MAIN:
        main_choice(ln, choice_key(text));
        break;
    case MS_SETTINGS:
        settings_choice(ln, choice_key(text));
        break;
    case MS_WIDTH:
        width_typed(ln, text);
        break;
    case MS_PAGELEN:
        pagelen_typed(ln, text);
        break;
    case MS_OPERATOR:
    case MS_OP_LINE:
    case MS_OP_MESSAGE:
    case MS_OP_SIGNUP:
        // A nonzero return means the sysop has left the tools, and the main menu follows.
        if (sysop_line(ln, text))
            menu_show(ln);
        break;
    case MS_KEYS:
        // No menu is shown here afterwards: the keys dialog calls its own way back when the caller
        // leaves it.
        keys_line(ln, text);
        break;
    case MS_GOODBYE:
        goodbye_line(ln, text);
        break;
    }
}
