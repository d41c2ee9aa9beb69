/* The operator's console over the state directory's socket: vantord --attach
 * on a terminal of the test's own becomes the sysop on line 0 and leaves
 * without stopping the host; vantord --stop ends the host cleanly. */
#include "attached.h"
#include "program.h"
#include "vantord_runner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// waitpid with WNOHANG returns 0 only while the child is still running. If the host has ended,
// this call reaps it and a later wait finds no child, so ask only where the host should be up. The
// pid > 0 test matters because waitpid takes 0 and negative numbers as groups of children.
static bool running(const vantord_proc &h) { return h.pid > 0 && waitpid(h.pid, nullptr, WNOHANG) == 0; }

TEST(Attach, TheSysopAttachesDetachesAndStopsTheHostWhileCallersPlayOn)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({"--door", echo_door_entry(), "--console-line"}));
    struct stat st;
    ASSERT_EQ(stat((h.state + "/vantord.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    tn_client caller;
    ASSERT_TRUE(caller.connect_to(h.port));
    ASSERT_TRUE(login(caller, "Alice"));
    EXPECT_NE(caller.text.find("You are on line 1.\r\n"), std::string::npos) << "line 0 waits for the console";
    ASSERT_TRUE(enter_echo_door(caller));

    /* Leaving by Goodbye, then by closing the terminal: the host goes on. */
    for (const char *how : {"goodbye", "hang-up"}) {
        size_t from = h.mark();
        attached a;
        ASSERT_TRUE(a.start(h.state));
        ASSERT_TRUE(a.wait_screen("Hello, Sysop.")) << how;
        ASSERT_TRUE(a.wait_screen("  O  Operator tools\r\n"));
        a.type("o\r");
        ASSERT_TRUE(a.wait_screen("Operator tools"));
        a.type("l\r");
        EXPECT_TRUE(a.wait_screen("   0  Sysop")) << how;
        EXPECT_TRUE(a.wait_screen("   1  Alice")) << how;
        EXPECT_TRUE(h.wait_log("L0 login: Sysop (console, 80x24, ansi)", 5000, from)) << how;
        struct termios raw;
        ASSERT_EQ(tcgetattr(a.master, &raw), 0);
        EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO)) << "keys go to the host as they are typed";
        if (std::string(how) == "goodbye") {
            /* The window's size follows the operator's terminal. */
            struct winsize ws {};
            ws.ws_col = 100;
            ws.ws_row = 30;
            ioctl(a.master, TIOCSWINSZ, &ws);
            a.type("q\r");
            ASSERT_TRUE(a.wait_screen("Main menu"));
            a.type("s\r");
            EXPECT_TRUE(a.wait_screen("Width: the terminal's (100 columns)"));
            a.type("q\r");
            a.type("g\r");
            ASSERT_TRUE(a.wait_screen("1 caller is on. Stop the BBS? y/N "));
            a.type("\r");
            EXPECT_TRUE(a.wait_screen("Goodbye, Sysop."));
            EXPECT_TRUE(a.wait_screen("vantord: detached; the BBS goes on."));
        } else {
            close(a.master);
            a.master = -1;
        }
        int status = a.wait_exit();
        ASSERT_TRUE(WIFEXITED(status)) << how;
        EXPECT_EQ(WEXITSTATUS(status), 0) << how;
        if (a.master != -1) {
            struct termios t;
            ASSERT_EQ(tcgetattr(a.master, &t), 0);
            EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO)) << "the terminal is given back as it was";
        }
        EXPECT_TRUE(h.wait_log("the sysop detached; the host goes on", 5000, from)) << how;
        EXPECT_TRUE(h.wait_log("L0 line free", 5000, from)) << how;
        EXPECT_TRUE(running(h)) << how;
        caller.send(std::string(how) + "\r\n");
        EXPECT_TRUE(caller.wait_text(std::string("echo: ") + how)) << how;
    }

    size_t from = h.mark();
    program_result stop = run_program({build_path("host/vantord"), "--stop", "--state", h.state});
    EXPECT_TRUE(stop.exited_with(0)) << stop.err;
    int status = h.wait_exit(15000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(h.wait_log("the operator (uid 0) asked the host to stop", 0, from));
    EXPECT_TRUE(h.wait_log("shutting down: asked to stop on the console socket", 0, from));
    EXPECT_TRUE(h.wait_log("L- stopped", 0, from));
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_NE(stat((h.state + "/vantord.sock").c_str(), &st), 0) << "the socket outlives the host";
}

/* The console socket turns away who may not have it, with the reason. */
TEST(Attach, OnlyOneConsoleAndOnlyTheHostsUser)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({}));
    attached first;
    ASSERT_TRUE(first.start(h.state));
    ASSERT_TRUE(first.wait_screen("Your choice: "));

    program_result second = run_program({build_path("host/vantord"), "--attach", "--state", h.state});
    EXPECT_TRUE(second.exited_with(1));
    EXPECT_NE(second.err.find("The console is in use."), std::string::npos) << second.err;

    /* Another user is turned away by the socket's mode and, were the
     * socket opened to all, by the host itself. That user runs a copy of
     * vantord it can reach wherever the checkout lies, and may pass through
     * the state directory, so that only the rule under test refuses. */
    scratch_dir open_dir;
    const std::string copy = copy_for_every_user(open_dir, build_path("host/vantord"));
    ASSERT_FALSE(copy.empty()) << "set-up: vantord could not be copied to " << open_dir.path;
    const std::string sock = h.state + "/vantord.sock";
    for (const std::string &dir : {h.state.substr(0, h.state.rfind('/')), h.state})
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0) << "set-up: " << dir << ": " << strerror(errno);
    struct row {
        const char *what;
        mode_t socket_mode; /* given by the test; 0: as the host made it */
        const char *told;   /* by vantord --attach */
        const char *logged; /* by the host */
    };
    /* Refused by the host at once, a client may find the socket closed
     * before it has read why (it writes first): the host's log says it. */
    const row rows[] = {
        {"the socket as the host made it", 0, "only the host's user and root may use the console socket", ""},
        {"the socket opened to every user", 0666, "",
         "console socket: uid 65534 refused: only the host's user and root may attach"},
    };
    program_options other_user;
    other_user.uid = other_user.gid = 65534;
    for (const row &r : rows) {
        if (r.socket_mode != 0) {
            ASSERT_EQ(chmod(sock.c_str(), r.socket_mode), 0) << "set-up: " << sock << ": " << strerror(errno);
        }
        size_t from = h.mark();
        program_result other = run_program({copy, "--attach", "--state", h.state}, other_user);
        if (other.unrun.rfind("change of user", 0) == 0) {
            GTEST_SKIP() << "set-up: cannot become another user here (" << other.unrun << ")";
        }
        ASSERT_EQ(other.unrun, "") << "set-up: uid 65534 could not run " << copy;
        EXPECT_TRUE(other.exited_with(1)) << r.what << ": " << other.err;
        EXPECT_NE(other.err.find(r.told), std::string::npos) << r.what << ": " << other.err;
        EXPECT_TRUE(h.wait_log(r.logged, 5000, from)) << r.what;
    }
    ASSERT_EQ(chmod(sock.c_str(), 0600), 0);

    program_result nobody = run_program({build_path("host/vantord"), "--attach", "--state", h.state + "/none"});
    EXPECT_TRUE(nobody.exited_with(1));
    EXPECT_NE(nobody.err.find("no host is running"), std::string::npos) << nobody.err;
}

/* The widest line of text on a screen, in characters (escape sequences
 * left out). */
static size_t widest_line(const std::string &screen)
{
    // For example ESC [ 1 m A b CR LF gives 2: the sequence adds nothing, A and b count, and the
    // line end resets cols but not widest. An empty screen gives 0.
    size_t widest = 0, cols = 0;
    for (size_t i = 0; i < screen.size(); i++) {
        unsigned char ch = static_cast<unsigned char>(screen[i]);
        if (ch == '\x1b') {
            // Skips up to the letter that ends the sequence, and the i++ after the loop steps onto
            // that letter. A sequence cut off at the end of the text just ends the scan.
            while (i + 1 < screen.size() && !isalpha(static_cast<unsigned char>(screen[i + 1])))
                i++;
            i++;
        } else if (ch == '\r' || ch == '\n') {
            cols = 0;
        } else if ((ch & 0xc0) != 0x80) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so a character
            // of two or three bytes counts once, at its first byte.
            widest = std::max(widest, ++cols);
        }
    }
    return widest;
}

/* The operator's tools on an 80-column console, with the name and the door
 * title at their longest (30 and 40 characters). */
TEST(Attach, TheOperatorsToolsFitEightyColumnsAndNameTheLinesFirst)
{
    vantord_proc h;
    std::string title(40, 'D');
    ASSERT_TRUE(h.start({"--console-line", "--door",
                         "E:" + title + ":" + build_path("tests/host/doors/echo_door")}));
    attached a;
    ASSERT_TRUE(a.start(h.state));
    ASSERT_TRUE(a.wait_screen("Your choice: "));
    a.type("o\r");
    ASSERT_TRUE(a.wait_screen("Operator tools"));

    /* With nobody else on, there is no line to ask for. */
    for (const char *key : {"h\r", "m\r", "a\r"}) {
        // screen keeps all that has arrived since the start, so the search for a line prompt
        // begins where this key's output begins.
        size_t from = a.screen.size();
        a.type(key);
        EXPECT_TRUE(a.wait_screen("Nobody else is on a line.\r\nYour choice: ")) << key;
        EXPECT_EQ(a.screen.find("line (Enter", from), std::string::npos) << key;
    }

    tn_client caller;
    ASSERT_TRUE(caller.connect_to(h.port));
    std::string name = "Bartholomew Quintessa Longname";
    ASSERT_EQ(name.size(), 30u);
    ASSERT_TRUE(login(caller, name));
    caller.send("e\r\n");
    ASSERT_TRUE(caller.wait_text("echo door on line "));

    a.type("l\r");
    ASSERT_TRUE(a.wait_screen("2 of 8 lines busy."));
    // The listing cuts the 30-character name to 20 columns: 19 characters and a tilde. The door
    // title is cut in the same way on its own part of the row.
    EXPECT_TRUE(a.wait_screen("   1  Bartholomew Quintes~  127.0.0.1:"));
    EXPECT_TRUE(a.wait_screen("  in DDDDDDDDDDDDDDDD~  0:0"));

    struct row {
        const char *key, *prompt;
    };
    const row prompts[] = {{"h\r", "Hang up line (Enter to go back): "},
                           {"m\r", "Send to line (Enter to go back): "},
                           {"a\r", "Message to every line: "}};
    for (const row &p : prompts) {
        size_t from = a.screen.size();
        a.type(p.key);
        ASSERT_TRUE(a.wait_screen(p.prompt)) << p.key;
        std::string shown = a.screen.substr(from);
        // Here the title is shown whole. The row takes 6 columns for the line number, 20 for the
        // name, 5 for the word between and 40 for the title, 71 in all.
        size_t listed = shown.find("   1  Bartholomew Quintes~  in " + title);
        EXPECT_NE(listed, std::string::npos) << p.key;
        EXPECT_LT(listed, shown.find(p.prompt)) << p.key;
        // Enter alone backs out of each prompt, so nobody is hung up and no message is sent before
        // the next row.
        a.type("\r");
        ASSERT_TRUE(a.wait_screen(p.key[0] == 'a' ? "No message sent." : "Your choice: ")) << p.key;
    }
    // Measures the whole session, menus and prompts included. The limit of 79 leaves the last
    // column free, where some terminals would wrap.
    EXPECT_LE(widest_line(a.screen), 79u) << a.screen;
}

/* A name kept back by --reserve: callers cannot register it in any letter
 * case; the sysop makes it, and its owner then logs in as usual. */
TEST(Attach, AReservedNameIsMadeByTheSysopAlone)
{
    vantord_proc h;
    ASSERT_TRUE(h.start({"--console-line", "--reserve", "Fox Hunter", "--reserve", "Quizmaster"}));
    tn_client caller;
    ASSERT_TRUE(caller.connect_to(h.port));
    ASSERT_TRUE(caller.wait_text("User name: "));
    for (const char *name : {"Fox Hunter", "fOX hUNTER", "quizmaster"}) {
        caller.send("NEW\r\n");
        ASSERT_TRUE(caller.wait_text("Choose a user name"));
        size_t from = caller.text.size();
        caller.send(std::string(name) + "\r\n");
        EXPECT_TRUE(caller.wait_text("That name is reserved.")) << name;
        EXPECT_EQ(caller.text.find("Choose a password", from), std::string::npos) << name;
        caller.send("\r\n");
        ASSERT_TRUE(caller.wait_text("User name: "));
    }
    /* A name a caller is registering is held from the sysop too. */
    caller.send("NEW\r\nHeld Name\r\n");
    ASSERT_TRUE(caller.wait_text("Choose a password"));

    attached a;
    ASSERT_TRUE(a.start(h.state));
    ASSERT_TRUE(a.wait_screen("Your choice: "));
    a.type("o\r");
    ASSERT_TRUE(a.wait_screen("  C  Create an account"));
    struct row {
        std::string typed, shown;
    };
    const row steps[] = {
        {"c\r", "Name of the new account (2 to 30 characters; Enter to go back): "},
        {"sysop\r", "That name is the system's own."},
        {"held name\r", "Somebody else is registering that name just now."},
        {"Fox Hunter\r", "Its password (8 to 128 characters; Enter to go back): "},
        {"\r", "Name of the new account (2 to 30 characters; Enter to go back): "},
        {"Fox Hunter\r", "Its password (8 to 128 characters; Enter to go back): "},
        {"short\r", "A password has at least 8 characters."},
        {std::string(TEST_PASSWORD) + "\r", "The password again: "},
        {"something else\r", "The two passwords differ."},
        {std::string(TEST_PASSWORD) + "\r", "The password again: "},
        {std::string(TEST_PASSWORD) + "\r", "The account Fox Hunter is made."},
        {"c\r", "Name of the new account"},
        {"fox hunter\r", "That name is taken."},
        {"\r", "Your choice: "},
    };
    for (const row &s : steps) {
        size_t from = a.screen.size();
        EXPECT_TRUE(a.step(s.typed, s.shown)) << s.typed;
        if (s.typed == std::string(TEST_PASSWORD) + "\r") {
            EXPECT_EQ(a.screen.find(TEST_PASSWORD, from), std::string::npos) << "the password was shown";
        }
    }
    EXPECT_TRUE(h.wait_log("L0 new account: Fox Hunter, made by the sysop"));
    EXPECT_EQ(h.log().find(TEST_PASSWORD), std::string::npos);

    caller.send("\r\n\r\nFox Hunter\r\n");
    ASSERT_TRUE(caller.wait_text("Password: "));
    caller.send(std::string(TEST_PASSWORD) + "\r\n");
    EXPECT_TRUE(caller.wait_text("Hello, Fox Hunter."));
}

TEST(Attach, AReservedNameMustBeAName)
{
    // The bad name ends the program at startup, so run_program comes back with an exit status and
    // not with a host left running.
    program_result r = run_program({build_path("host/vantord"), "--listen", "127.0.0.1:0", "--reserve", "x"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_NE(r.err.find("bad --reserve 'x': A user name has at least 2 characters."), std::string::npos) << r.err;
}
