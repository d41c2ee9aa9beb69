/* The typed line kept whole around output, in-process: the editor and the
 * redraw make the bytes, and a real terminal (tmux running telnet, fed by
 * the test over a socket) shows what a caller would see. */
#include "terminal/editor.h"
#include "terminal/keys.h"
#include "terminal/redraw.h"

#include "files.h"
#include "tmux_term.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

/* One caller as the host keeps it: the key reader, the editor and the
 * model of the screen; the bytes the host would send collect in wire. */
struct caller {
    // Keys such as the arrows span several bytes, so the reader must live as long as the caller
    // and not just for one byte.
    keyreader keys{};
    // The editor holds the text typed so far, its cursor and the echo mode. redraw_output is
    // handed it to know what to take off the screen and put back.
    editor ed{};
    // It carries on from one output to the next: a prompt of two columns has to be remembered when
    // the text typed after it is erased.
    screen_model screen{};
    // 1 lets the redraw use escape sequences; 0 is the plain mode, where typed text stays on the
    // screen and is shown again below.
    int ansi = 1;
    int width = 80;
    std::string wire;

    /* Output from the door or the host. */
    void output(const std::string &out) { wire += redraw_output(&screen, out, &ed, ansi, width); }
    /* Keys from the caller, echoed as the host echoes them. */
    void type(const std::string &bytes)
    {
        // One byte at a time, as a key may end at any of them: Left is three bytes, and only the
        // third completes it.
        for (char ch : bytes) {
            // The cast keeps bytes from 0x80 up from turning negative where char is signed.
            key_kind k = key_read(&keys, static_cast<unsigned char>(ch));
            std::string echo, done;
            int finished = editor_key(&ed, k, &keys, &echo, &done);
            wire += echo;
            // While a line is being typed its echo is left out of the screen model, because the
            // editor still holds that text. Once Enter empties the editor, the echo, line end
            // included, has to be entered in the model, or the next output would start from the
            // wrong place.
            if (finished)
                redraw_track(&screen, echo.data(), echo.size());
        }
    }
};

TEST(Redraw, WithNothingTypedOutputGoesAsItIs)
{
    const std::vector<std::string> outputs = {"Ann says : hi\r", "\x1b[1;33mYOU GOT IT!\x1b[0m\r\n", "Your answer: ",
                                              "", "\r\n\r\n", "tab\there\b\b"};
    for (int ansi : {0, 1})
        for (echo_mode mode : {ECHO_ON, ECHO_MASKED, ECHO_OFF}) {
            // One caller takes the whole list of outputs, so after "Your answer: " the next ones
            // start in the middle of a line and still must pass unchanged.
            caller c;
            c.ansi = ansi;
            c.ed.echo = mode;
            for (const std::string &o : outputs) {
                // The wire only grows, so its old length marks where this output's bytes begin.
                std::string before = c.wire;
                c.output(o);
                EXPECT_EQ(c.wire.substr(before.size()), o) << "ansi " << ansi << ", echo " << mode;
            }
        }
    /* Typed with the echo off, nothing is on the screen to take off. */
    caller quiet;
    quiet.ed.echo = ECHO_OFF;
    quiet.type("secret");
    quiet.output("Ann says : hi\r\n");
    // The editor holds six characters here, yet neither an erase nor a second copy of them may be
    // sent.
    EXPECT_EQ(quiet.wire, "Ann says : hi\r\n");
}

TEST(Redraw, TheBytesAroundOutput)
{
    struct row {
        const char *what;
        int ansi;
        int width;
        std::string before; /* output before the typing */
        std::string typed;
        echo_mode echo;
        std::string out;
        std::string sent; /* all that went to the caller */
    };
    // In the ANSI rows the typed text is erased, the output sent and the text typed again. "> "
    // fills two columns, so ESC[2C steps over it before the erase. At width 10, "> " and twelve
    // letters make 14 columns, two rows, hence ESC[1A first and ESC[J to clear both. With eight
    // letters the row is exactly full and the cursor is still on it, so there is no step up. In
    // the plain rows no escape is sent, only a line end when the output does not begin with one.
    const row rows[] = {
        {"ANSI: the typed row is erased, and comes back below", 1, 80, "", "cat", ECHO_ON, "Ann: hi\r\n",
         "cat\r\x1b[KAnn: hi\r\ncat"},
        {"past a door's prompt the erase starts after it", 1, 80, "> ", "cat", ECHO_ON, "\rAnn: hi\r\n",
         "> cat\r\x1b[2C\x1b[K\rAnn: hi\r\ncat"},
        {"a bare CR ends the output's line", 1, 80, "", "cat", ECHO_ON, "Ann: hi\r", "cat\r\x1b[KAnn: hi\rcat"},
        {"output without a line end: the typed text goes on a fresh line", 1, 80, "", "cat", ECHO_ON, "Ann: h",
         "cat\r\x1b[KAnn: h\r\ncat"},
        {"a wrapped line is erased from its first row", 1, 10, "> ", "abcdefghijkl", ECHO_ON, "\rBob\r\n",
         "> abcdefghijkl\x1b[1A\r\x1b[2C\x1b[J\rBob\r\nabcdefghijkl"},
        {"a line that ends at the last column is one row", 1, 10, "> ", "abcdefgh", ECHO_ON, "\rBob\r\n",
         "> abcdefgh\r\x1b[2C\x1b[K\rBob\r\nabcdefgh"},
        {"the cursor inside the line comes back there", 1, 80, "", "chat\x1b[D\x1b[D", ECHO_ON, "Ann: hi\r\n",
         "chat\b\b\r\x1b[KAnn: hi\r\nchat\b\b"},
        {"stars are taken off and put back, never the password", 1, 80, "Password: ", "secret", ECHO_MASKED,
         "\r\n[Note]\r\n", "Password: ******\r\x1b[10C\x1b[K\r\n[Note]\r\n******"},
        {"plain: a line end leaves the typed text, which is shown again", 0, 80, "", "cat", ECHO_ON, "Ann: hi\r\n",
         "cat\r\nAnn: hi\r\ncat"},
        {"plain: output that begins with a line end needs no other", 0, 80, "", "cat", ECHO_ON, "\r\nAnn: hi\r\n",
         "cat\r\nAnn: hi\r\ncat"},
        {"plain: stars too", 0, 80, "Password: ", "pw", ECHO_MASKED, "Ann: hi\r\n", "Password: **\r\nAnn: hi\r\n**"},
    };
    for (const row &r : rows) {
        caller c;
        c.ansi = r.ansi;
        c.width = r.width;
        // The echo mode has to be set before the typing, since it decides what each key echoes.
        c.ed.echo = r.echo;
        // The prompt goes through output and not straight to the wire, so the model knows the
        // column where the typing starts.
        c.output(r.before);
        c.type(r.typed);
        c.output(r.out);
        EXPECT_EQ(c.wire, r.sent) << r.what;
    }
}

TEST(Redraw, OutputCutMidLineGoesOnWhereItStopped)
{
    caller c;
    c.type("cat");
    // The output stops after six columns without a line end, so CR LF is added before "cat" comes
    // back on its own row.
    c.output("Ann: h");
    c.output("i\r\n");
    // The second output takes off "cat", goes up one row with ESC[A and right six columns with
    // ESC[6C, and puts "i" right after "Ann: h". The caller sees one unbroken line.
    EXPECT_EQ(c.wire, "cat\r\x1b[KAnn: h\r\ncat\r\x1b[K\x1b[A\r\x1b[6Ci\r\ncat");
    /* The typed text erased meanwhile: the cursor still goes back up. */
    caller e;
    e.type("ab");
    e.output("Ann: h");
    // Two DELs empty the editor, each echoing backspace, space, backspace, and leave the cursor on
    // the row below the cut output.
    e.type("\x7f\x7f");
    e.output("i\r\n");
    // With no text left there is no ESC[K before the step up and nothing typed again after the
    // output.
    EXPECT_EQ(e.wire, "ab\r\x1b[KAnn: h\r\nab\b \b\b \b\x1b[A\r\x1b[6Ci\r\n");
}

/* A listening socket on a free loopback port. */
static int listen_loopback(int *port)
{
    // Close-on-exec keeps the socket out of the terminal programs the test starts later.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    // The port stays 0 from the braces above, which lets the kernel choose a free one.
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // The order matters: each call needs the one before it to have worked, and the || stops at the
    // first failure. getsockname comes last and writes the chosen port back into sa.
    if (fd == -1 || bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0) {
        if (fd != -1)
            close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    // The descriptor now belongs to the caller, who has to close it.
    return fd;
}

/* A terminal of width x height whose telnet the test talks to directly:
 * what the host would send goes in, and the screen comes back. */
class OnATerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        int port = 0;
        // The socket listens before telnet is started, so the connection finds a port that is
        // already open.
        int lfd = listen_loopback(&port);
        ASSERT_NE(lfd, -1);
        term = new tmux_term(dir.file("tmux.sock"));
        ASSERT_TRUE(term->start("telnet 127.0.0.1 " + std::to_string(port), WIDTH, HEIGHT));
        // accept4 alone would wait for ever if telnet did not start. After ten seconds without a
        // connection fd stays -1 and the check below fails.
        struct pollfd pf = {lfd, POLLIN, 0};
        if (poll(&pf, 1, 10000) == 1)
            fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        // One connection is enough. Closing comes before the check, so that a failed start does
        // not leave the listener open.
        close(lfd);
        ASSERT_NE(fd, -1);
        /* The host echoes: the terminal's telnet shows only what we send. */
        const char offer[] = {'\xff', '\xfb', '\x01', '\xff', '\xfb', '\x03'};
        // The array has no closing NUL, so its size must be given.
        send_raw(std::string(offer, sizeof offer));
    }
    // This runs also when SetUp stopped halfway. A null term may be deleted, and fd is closed only
    // if a connection was made.
    void TearDown() override
    {
        // The terminal's socket lies in dir, so the terminal goes here, before the fixture's
        // members and the scratch directory with them are destroyed.
        delete term;
        if (fd != -1)
            close(fd);
    }
    /* Bytes as the host's telnet sends them: a CR with no LF after it goes
     * as CR NUL. */
    void send_text(const std::string &text)
    {
        std::string nvt;
        // "a\rb" goes out as a, CR, NUL, b, while CR LF passes unchanged. A CR at the very end
        // counts as a bare one, so a CR LF pair must not be split between two calls.
        for (size_t i = 0; i < text.size(); i++) {
            nvt += text[i];
            if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
                nvt += '\0';
        }
        send_raw(nvt);
    }
    // MSG_NOSIGNAL turns a closed connection into a failed check instead of a signal that ends the
    // test program. A partly sent text fails as well.
    void send_raw(const std::string &b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
    // Narrow enough for the 30 characters below to wrap, and high enough for the longest screen
    // expected, five rows, not to scroll.
    static constexpr int WIDTH = 20, HEIGHT = 8;
    scratch_dir dir;
    tmux_term *term = nullptr;
    int fd = -1;
};

TEST_F(OnATerminal, TheTypedLineStaysWholeOnTheScreen)
{
    // OUT is output from the host or a door, KEYS is what the caller types. A row mixes them in
    // the order they happen.
    enum step_kind { OUT, KEYS };
    struct step {
        step_kind kind;
        std::string bytes;
    };
    struct row {
        const char *what;
        int ansi;
        echo_mode echo;
        std::vector<step> steps;
        // Rows are compared without trailing blanks, so a prompt "> " is listed as ">".
        std::vector<std::string> screen;
        int x, y; /* the cursor */
    };
    const std::string wide = "abcdefghijklmnopqrstuvwxyz0123"; /* 30: wider than the screen */
    // The 30 characters fill one row of 20 and leave 10 on the next, so after one line of output
    // the cursor ends at column 10 of row 2, counting from 0. In plain mode the first copy stays
    // as well, which makes five rows with the cursor on row 4. "> " with 18 letters fills the row
    // exactly; typed again without the prompt they end at column 18.
    const row rows[] = {
        {"nothing typed", 1, ECHO_ON, {{OUT, "> "}, {OUT, "\rAnn: hi\r\n"}}, {"Ann: hi"}, 0, 1},
        {"a few characters typed", 1, ECHO_ON, {{KEYS, "cat"}, {OUT, "Ann: hi\r\n"}}, {"Ann: hi", "cat"}, 3, 1},
        {"typing goes on after the output", 1, ECHO_ON,
         {{KEYS, "ca"}, {OUT, "Ann: hi\r\n"}, {OUT, "Bob: yo\r\n"}, {KEYS, "t"}},
         {"Ann: hi", "Bob: yo", "cat"}, 3, 2},
        {"after a door's prompt", 1, ECHO_ON, {{OUT, "> "}, {KEYS, "cat"}, {OUT, "\rAnn: hi\r\n"}},
         {"Ann: hi", "cat"}, 3, 1},
        {"a prompt after the output: the typed text below it", 1, ECHO_ON,
         {{KEYS, "cat"}, {OUT, "Ann: hi\r\n> "}, {OUT, "\rBob: yo\r\n> "}},
         {"Ann: hi", "Bob: yo", ">", "cat"}, 3, 3},
        {"output cut in the middle of its line", 1, ECHO_ON,
         {{KEYS, "cat"}, {OUT, "Ann: h"}, {OUT, "i\r\n"}}, {"Ann: hi", "cat"}, 3, 1},
        {"a typed line longer than the width", 1, ECHO_ON,
         {{OUT, "> "}, {KEYS, wide}, {OUT, "\rBob: yo\r\n"}},
         {"Bob: yo", "abcdefghijklmnopqrst", "uvwxyz0123"}, 10, 2},
        {"a typed line that ends at the last column", 1, ECHO_ON,
         {{OUT, "top\r\n> "}, {KEYS, wide.substr(0, 18)}, {OUT, "\rBob: yo\r\n"}, {OUT, "\rAnn: hi\r\n"}},
         {"top", "Bob: yo", "Ann: hi", "abcdefghijklmnopqr"}, 18, 3},
        {"the cursor inside the line", 1, ECHO_ON,
         {{KEYS, "cat\x1b[D\x1b[Dh"}, {OUT, "Ann: hi\r\n"}, {KEYS, "!"}}, {"Ann: hi", "ch!at"}, 3, 1},
        {"a password: the stars come back", 1, ECHO_MASKED,
         {{OUT, "Password: "}, {KEYS, "secret"}, {OUT, "\r\n[Note]\r\n"}}, {"Password:", "[Note]", "******"}, 6, 2},
        {"plain: a few characters typed", 0, ECHO_ON, {{KEYS, "cat"}, {OUT, "Ann: hi\r\n"}},
         {"cat", "Ann: hi", "cat"}, 3, 2},
        {"plain: a typed line longer than the width", 0, ECHO_ON, {{KEYS, wide}, {OUT, "Bob: yo\r\n"}},
         {"abcdefghijklmnopqrst", "uvwxyz0123", "Bob: yo", "abcdefghijklmnopqrst", "uvwxyz0123"}, 10, 4},
        {"plain: a password", 0, ECHO_MASKED, {{OUT, "Password: "}, {KEYS, "pw"}, {OUT, "\r\n[Note]\r\n"}},
         {"Password: **", "[Note]", "**"}, 2, 2},
    };
    for (const row &r : rows) {
        // A new caller for each row, while the terminal is shared by them all.
        caller c;
        c.ansi = r.ansi;
        c.width = WIDTH;
        c.ed.echo = r.echo;
        for (const step &s : r.steps) {
            if (s.kind == OUT)
                c.output(s.bytes);
            else
                c.type(s.bytes);
        }
        // Only the password row types this word. It is looked for in the bytes themselves, since
        // the screen could have hidden it again.
        EXPECT_EQ(c.wire.find("secret"), std::string::npos) << r.what;
        // The cursor goes home and the screen is cleared, so nothing of the row before remains.
        // The wire is sent in one call, which keeps its CR LF pairs together.
        send_text("\x1b[H\x1b[2J" + c.wire);
        std::vector<std::string> shown;
        // A position no screen has, so the message shows when the cursor was not read at all.
        int x = -1, y = -1;
        // The bytes pass through telnet and tmux in their own time, so the screen is looked at
        // again for up to three seconds. The cursor is part of the condition because the rows can
        // be right before it has arrived. Inside the lambda, rows is what the terminal shows and
        // hides the table of the same name.
        bool same = term->wait_rows(
            [&](const std::vector<std::string> &rows) { return rows == r.screen && term->cursor(&x, &y) && x == r.x && y == r.y; },
            &shown, 3000);
        EXPECT_TRUE(same) << r.what << "\n" << rows_text(shown) << "cursor " << x << "," << y;
    }
}
