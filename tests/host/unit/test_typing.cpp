/* The caller's typing on a line in-process: hot keys at the menu and the
 * Enter after them, a notice while a line is half typed, and door output
 * around the typed text, as the caller's connection receives them. */
#include "dialogs/choice.h"
#include "dialogs/dialogs.h"
#include "dialogs/menu.h"
#include "lines_fixture.h"
#include "occurrences.h"

/* The lines in-process with the dialogs hooked in. */
class TypingOnALine : public LinesInProcess {
protected:
    void SetUp() override
    {
        LinesInProcess::SetUp();
        dialogs_install();
    }
    /* A caller past the login on line 0, the menu shown. */
    line *at_menu(int hotkeys, int ansi)
    {
        account a = account_new("Caller");
        a.hotkeys = hotkeys;
        a.pagelen = PAGE_OFF;
        line *ln = call(0);
        ln->link.c->ansi = ansi;
        line_log_in(ln, a);
        menu_show(ln);
        shown();
        return ln;
    }
    void type(line *ln, const std::string &bytes) { line_input(ln, bytes.data(), bytes.size()); }
    std::string shown() { return LinesInProcess::shown(0); }
};

TEST_F(TypingOnALine, AHotKeyAndItsEnterMakeOneChoice)
{
    struct row {
        const char *what;
        int hotkeys;
        std::vector<std::string> packets;
        size_t lists;   /* who lists shown */
        size_t prompts; /* prompts shown after them */
    };
    const row rows[] = {
        {"a hot key alone", 1, {"w"}, 1, 1},
        {"a hot key and its Enter", 1, {"w\r\n"}, 1, 1},
        {"the Enter later, on its own", 1, {"w", "\r", "\n"}, 1, 1},
        {"a second Enter is a line of its own", 1, {"w\r\r"}, 1, 2},
        {"hot keys off: the key waits for Enter", 0, {"w"}, 0, 0},
        {"hot keys off: Enter makes the choice", 0, {"w\r\n"}, 1, 1},
    };
    for (const row &r : rows) {
        line *ln = at_menu(r.hotkeys, 0);
        for (const std::string &p : r.packets)
            type(ln, p);
        std::string s = shown();
        EXPECT_EQ(occurrences(s, "Line  User"), r.lists) << r.what << ": " << s;
        EXPECT_EQ(occurrences(s, CHOICE_PROMPT), r.prompts) << r.what << ": " << s;
        EXPECT_EQ(s.find("letters shown"), std::string::npos) << r.what;
        hang_up(0);
    }
}

TEST_F(TypingOnALine, ANoticeAtTheMenuKeepsTheHalfTypedChoice)
{
    struct row {
        int ansi;
        std::string seen;
    };
    const row rows[] = {
        {0, "\r\n[Note]\r\nYour choice: wh"},
        {1, "\r\x1b[13C\x1b[K\r\n[Note]\r\nYour choice: wh"},
    };
    for (const row &r : rows) {
        line *ln = at_menu(0, r.ansi);
        type(ln, "wh");
        EXPECT_EQ(shown(), "wh");
        line_notice(ln, "[Note]");
        EXPECT_EQ(shown(), r.seen) << "ansi " << r.ansi;
        type(ln, "\x15");
        shown();
        line_notice(ln, "[Note]");
        EXPECT_EQ(shown(), "\r\n[Note]\r\nYour choice: ") << "with nothing typed, the bytes of old";
        hang_up(0);
    }
}

TEST_F(TypingOnALine, DoorOutputGoesAroundTheTypedTextAndTheEchoDoesNot)
{
    line *ln = at_menu(1, 1);
    line_set_phase(ln, PHASE_DOOR);
    type(ln, "ca");
    out_str(ln, "Ann: hi\r\n");
    type(ln, "t");
    EXPECT_EQ(shown(), "ca\r\x1b[13C\x1b[KAnn: hi\r\ncat") << "the typed text began after the menu's prompt";
    type(ln, "\r");
    out_str(ln, "Bob: yo\r\n");
    EXPECT_EQ(shown(), "\r\nBob: yo\r\n") << "the line went to the door; nothing is typed now";
    /* A password the door asks for: stars only, then and after output. */
    ln->term.ed.echo = ECHO_MASKED;
    type(ln, "pw");
    out_str(ln, "Ann: hi\r\n");
    EXPECT_EQ(shown(), "**\r\x1b[KAnn: hi\r\n**");
}
