/* The terminal layer in-process: the key reader and the line editor over a
 * table of byte sequences, and the pager's page ends and its cap. */
#include "terminal/editor.h"
#include "terminal/keys.h"
#include "terminal/pager.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

/* What a run of bytes makes: the finished lines, what the caller saw, and
 * what is left in the editor. */
struct typed {
    std::vector<std::string> lines;
    std::string echo;
    std::string left;
};

// Sends each byte through key_read and then editor_key, collecting what comes out. Reader and
// editor are new on each call and no history is attached, so one row's leftovers cannot reach the
// next.
static typed type(const std::string &bytes, echo_mode mode = ECHO_ON)
{
    keyreader k{};
    editor e{};
    e.echo = mode;
    typed t;
    for (char ch : bytes) {
        // Plain char may be signed. The cast gives 0xC3 as 195 and not as a negative number.
        unsigned char c = static_cast<unsigned char>(ch);
        // The reader keeps its place in an escape sequence or a UTF-8 character between calls, so
        // one k has to serve the whole run, and the editor must see each result before the next
        // byte is read.
        key_kind kind = key_read(&k, c);
        std::string done;
        // The return value tells a finished line from none, because done may be empty: "a\r\n\n"
        // finishes "a" and then "".
        if (editor_key(&e, kind, &k, &t.echo, &done))
            t.lines.push_back(done);
    }
    t.left = e.text;
    return t;
}

TEST(Editor, KeysMakeLinesAndEcho)
{
    struct row {
        const char *what;
        // A std::string and not a C string, because the CR NUL row holds a zero byte. That row
        // gives its length, 5, for the same reason.
        std::string bytes;
        std::vector<std::string> lines;
        std::string echo;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x08d"
    // would be the one byte 0x8D, not a backspace and a d. In the echo, "\b \b" steps back, blanks
    // the character and steps back again, so Ctrl-U after "abc" shows it three times.
    const row rows[] = {
        {"CR ends a line", "abc\r", {"abc"}, "abc\r\n"},
        {"CR LF is one line end", "abc\r\n", {"abc"}, "abc\r\n"},
        {"CR NUL is one line end", std::string("abc\r\0", 5), {"abc"}, "abc\r\n"},
        {"bare LF ends a line", "a\nb\n", {"a", "b"}, "a\r\nb\r\n"},
        {"CR then LF then LF is two lines", "a\r\n\n", {"a", ""}, "a\r\n\r\n"},
        {"BS and DEL erase",
         "ab\x7f"
         "c\x08"
         "d\r",
         {"ad"},
         "ab\b \bc\b \bd\r\n"},
        {"erase on an empty line shows nothing", "\x7f\x7fz\r", {"z"}, "z\r\n"},
        {"Ctrl-U kills the line",
         "abc\x15"
         "d\r",
         {"d"},
         "abc\b \b\b \b\b \bd\r\n"},
        {"a CSI sequence is one key, dropped", "\x1b[1;5Aq\r", {"q"}, "q\r\n"},
        {"an SS3 sequence is dropped", "\x1bOPq\r", {"q"}, "q\r\n"},
        {"an OSC string is dropped up to BEL", "x\x1b]0;title\x07y\r", {"xy"}, "xy\r\n"},
        {"an OSC string is dropped up to ESC \\", "x\x1b]2;t\x1b\\y\r", {"xy"}, "xy\r\n"},
        {"a stray ESC never swallows Enter", "ab\x1b\r", {"ab"}, "ab\r\n"},
        {"ESC ESC [A (Alt-Up) is dropped", "\x1b\x1b[Aq\r", {"q"}, "q\r\n"},
        {"other control characters are dropped", "a\x01\x02\tb\r", {"ab"}, "ab\r\n"},
        {"UTF-8 characters are kept as typed",
         "Z\xc3\xbcrich \xe2\x82\xac\r",
         {"Z\xc3\xbcrich \xe2\x82\xac"},
         "Z\xc3\xbcrich \xe2\x82\xac\r\n"},
        {"a four-byte character", "\xf0\x9f\x99\x82!\r", {"\xf0\x9f\x99\x82!"}, "\xf0\x9f\x99\x82!\r\n"},
        {"0x9B inside a character starts nothing",
         "\xc3\x9b"
         "ber alles\r",
         {"\xc3\x9b"
          "ber alles"},
         "\xc3\x9b"
         "ber alles\r\n"},
        {"a lone 0x9B is dropped and eats nothing",
         "a\x9b"
         "1mb\r",
         {"a1mb"},
         "a1mb\r\n"},
        {"C1 control characters are dropped",
         "a\xc2\x9b"
         "1mb\xc2\x85\r",
         {"a1mb"},
         "a1mb\r\n"},
        {"an overlong form is dropped", "a\xc0\xaf" "b\xe0\x80\xaf" "c\r", {"abc"}, "abc\r\n"},
        {"a surrogate is dropped",
         "a\xed\xa0\x80"
         "b\r",
         {"ab"},
         "ab\r\n"},
        {"past U+10FFFF is dropped",
         "a\xf4\x90\x80\x80"
         "b\r",
         {"ab"},
         "ab\r\n"},
        {"a character cut short by Enter is dropped", "a\xc3\r", {"a"}, "a\r\n"},
        {"a lone continuation byte is dropped",
         "a\xbc"
         "b\r",
         {"ab"},
         "ab\r\n"},
        {"erase takes the whole last character", "a\xc3\xa9\x7f\r", {"a"}, "a\xc3\xa9\b \b\r\n"},
    };
    for (const row &r : rows) {
        typed t = type(r.bytes);
        EXPECT_EQ(t.lines, r.lines) << r.what;
        EXPECT_EQ(t.echo, r.echo) << r.what;
        // Every row ends with Enter, so text still in the editor would mean that the line end did
        // not clear it.
        EXPECT_EQ(t.left, "") << r.what;
    }
}

TEST(Editor, EchoModesAndTheLengthLimit)
{
    // Seven characters give seven stars and DEL wipes one. The line end is echoed as it is, not as
    // a star.
    typed masked = type("secret1\x7f\r", ECHO_MASKED);
    EXPECT_EQ(masked.lines, std::vector<std::string>{"secret"});
    EXPECT_EQ(masked.echo, "*******\b \b\r\n");
    typed starred = type("\xc3\xa9\xc3\xa8"
                         "12\x15"
                         "\xc3\xa9\r",
                         ECHO_MASKED);
    // Two two-byte characters and two digits are six bytes but four characters: four stars, four
    // erases for Ctrl-U, then one star for the character typed afterwards.
    EXPECT_EQ(starred.lines, std::vector<std::string>{"\xc3\xa9"});
    EXPECT_EQ(starred.echo, "****\b \b\b \b\b \b\b \b*\r\n") << "a star, and an erase, per character";

    typed off = type("quiet\r", ECHO_OFF);
    EXPECT_EQ(off.lines, std::vector<std::string>{"quiet"});
    // With echo off even the line end is not shown.
    EXPECT_EQ(off.echo, "");

    // The ten characters past the limit are neither stored nor echoed, and Enter must still finish
    // the full line.
    typed long_line = type(std::string(MAX_TYPED + 10, 'w') + "\r");
    ASSERT_EQ(long_line.lines.size(), 1u);
    EXPECT_EQ(long_line.lines[0], std::string(MAX_TYPED, 'w'));
    EXPECT_EQ(long_line.echo, std::string(MAX_TYPED, 'w') + "\r\n");
    /* A character that would not fit whole is not taken at all. */
    typed at_limit = type(std::string(MAX_TYPED - 1, 'w') + "\xc3\xa9\r");
    ASSERT_EQ(at_limit.lines.size(), 1u);
    // One byte is free and the character needs two. Taking only its first byte would leave broken
    // UTF-8 at the end of the line.
    EXPECT_EQ(at_limit.lines[0], std::string(MAX_TYPED - 1, 'w'));

    editor e{};
    e.text = "pass";
    e.echo = ECHO_MASKED;
    EXPECT_EQ(editor_shown(&e), "****");
    e.echo = ECHO_OFF;
    EXPECT_EQ(editor_shown(&e), "");
}

/* The same, on an editor that keeps lines for recall, as in the game and at
 * the menu; steps switch the echo mode between runs of bytes. */
static typed type_recalling(const std::vector<std::pair<echo_mode, std::string>> &steps)
{
    // Reader, editor and history live through all the steps, so a line typed in one echo mode can
    // be looked for in a later one.
    keyreader k{};
    editor e{};
    history kept;
    editor_use_history(&e, &kept);
    typed t;
    for (const auto &step : steps) {
        e.echo = step.first;
        for (char ch : step.second) {
            key_kind kind = key_read(&k, static_cast<unsigned char>(ch));
            std::string done;
            if (editor_key(&e, kind, &k, &t.echo, &done))
                t.lines.push_back(done);
        }
    }
    t.left = e.text;
    return t;
}

TEST(Editor, EditingKeysWorkInsideTheLine)
{
    struct row {
        const char *what;
        std::string bytes;
        std::string line;
        std::string echo; /* empty: not checked */
    };
    // The first echo in parts: "ac", "\b" for Left, "bc\b" for the insert, which redraws the rest
    // and steps back, then "c\r\n", as Enter first moves the cursor to the end by printing the
    // rest again. A removal redraws the rest plus a space to wipe the old last character: "c
    // \b\b". Ctrl-U also goes to the end first, then erases backwards.
    const row rows[] = {
        {"Left, then a character goes in before the rest", "ac\x1b[Db\r", "abc", "ac\bbc\bc\r\n"},
        {"Home and End, CSI forms", "bc\x1b[Ha\x1b[F!\r", "abc!", "bc\b\babc\b\bbc!\r\n"},
        {"Home and End, SS3 forms", "bc\x1bOHa\x1bOF!\r", "abc!", ""},
        {"Home and End, VT220 forms", "bc\x1b[1~a\x1b[4~!\x1b[7~-\x1b[8~.\r", "-abc!.", ""},
        {"Delete takes the character under the cursor", "abc\x1b[D\x1b[D\x1b[3~\r", "ac", "abc\b\bc \b\bc\r\n"},
        {"Delete at the end does nothing", "ab\x1b[3~\r", "ab", "ab\r\n"},
        {"Backspace inside the line closes it up", "abc\x1b[D\x7f\r", "ac", "abc\b\bc \b\bc\r\n"},
        {"Backspace at the start does nothing", "ab\x1b[H\x7f\r", "ab", ""},
        {"Right moves over a character, not past the end", "ab\x1b[D\x1bOC\x1b[C!\r", "ab!", "ab\bb!\r\n"},
        {"Left at the start stays", "a\x1b[D\x1b[D\x1b[Dz\r", "za", ""},
        {"a whole UTF-8 character at a time", "\xc3\xa9t\xc3\xa9\x1b[D\x1b[D\x1b[3~\r", "\xc3\xa9\xc3\xa9", ""},
        {"Ctrl-U with the cursor inside the line", "abcd\x1b[D\x1b[D\x15x\r", "x", "abcd\b\bcd\b \b\b \b\b \b\b \bx\r\n"},
        {"modified arrows are no keys", "ab\x1b[1;5D\x1b[1;2H!\r", "ab!", ""},
    };
    for (const row &r : rows) {
        typed t = type_recalling({{ECHO_ON, r.bytes}});
        EXPECT_EQ(t.lines, std::vector<std::string>{r.line}) << r.what;
        if (!r.echo.empty()) {
            EXPECT_EQ(t.echo, r.echo) << r.what;
        }
    }
    typed masked = type_recalling({{ECHO_MASKED, "pw\x1b[Dx\x1b[H\x1b[3~\r"}});
    EXPECT_EQ(masked.lines, std::vector<std::string>{"xw"});
    // In parts: "**" for pw, "\b" for Left, "**\b" for the x, "\b\b" for Home, "** \b\b\b" for
    // Delete, which takes the p, and "**\r\n" for Enter.
    EXPECT_EQ(masked.echo, "**\b**\b\b\b** \b\b\b**\r\n") << "stars move and close up like the text";
}

TEST(Editor, TheArrowsBringBackTypedLines)
{
    using steps = std::vector<std::pair<echo_mode, std::string>>;
    // Lines l0 to l20 are 21, one more than is kept, so l0 falls out. The 25 Ups then run past the
    // oldest and must stop at l1.
    std::string twenty_one;
    for (int i = 0; i <= 20; i++)
        twenty_one += "l" + std::to_string(i) + "\r";
    std::string ups;
    for (int i = 0; i < 25; i++)
        ups += "\x1b[A";
    struct row {
        const char *what;
        steps typing;
        std::string last; /* the last line finished */
    };
    // In the repeats row only a and b are kept, so three Ups show b, then a, then stay at a; a
    // kept empty line would come up third.
    const row rows[] = {
        {"Up brings back the last line, and again the one before", {{ECHO_ON, "one\rtwo\r\x1b[A\x1b[A\r"}}, "one"},
        {"Up stops at the oldest", {{ECHO_ON, "one\r\x1b[A\x1b[A\x1b[A\r"}}, "one"},
        {"Down goes back to the line being typed", {{ECHO_ON, "one\rdra\x1bOA\x1bOBft\r"}}, "draft"},
        {"a recalled line can be edited", {{ECHO_ON, "hello\r\x1b[A\x1b[D\x7f\r"}}, "helo"},
        {"only the last 20 lines are kept", {{ECHO_ON, twenty_one + ups + "\r"}}, "l1"},
        {"empty lines and repeats are not kept", {{ECHO_ON, "a\r\ra\rb\r\x1b[A\x1b[A\x1b[A\r"}}, "a"},
        {"a password is never kept", {{ECHO_ON, "name\r"}, {ECHO_MASKED, "secret\r"}, {ECHO_ON, "\x1b[A\r"}}, "name"},
        {"no recall while a password is typed", {{ECHO_ON, "name\r"}, {ECHO_MASKED, "\x1b[Ap\r"}}, "p"},
    };
    for (const row &r : rows) {
        typed t = type_recalling(r.typing);
        // Stops the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(t.lines.empty()) << r.what;
        EXPECT_EQ(t.lines.back(), r.last) << r.what;
        // Had the password been kept, the Up in the later ECHO_ON step would print it in clear.
        EXPECT_EQ(t.echo.find("secret"), std::string::npos) << r.what;
    }
    /* The recalled line replaces what was shown, and the cursor ends after it. */
    typed shown = type_recalling({{ECHO_ON, "hi\rxyz\x1b[D\x1b[A"}});
    // The cursor stands before the z, so the z is printed again to reach the end. Three erases
    // then clear xyz before hi is shown.
    EXPECT_EQ(shown.echo, "hi\r\nxyz\bz\b \b\b \b\b \bhi");
    EXPECT_EQ(shown.left, "hi");
    /* Without recall (at the login) the arrows bring nothing. */
    typed plain = type("one\r\x1b[A\r");
    EXPECT_EQ(plain.lines, (std::vector<std::string>{"one", ""}));
}

/* Type bytes into e, keeping and browsing the history h; returns the
 * lines finished. */
static std::vector<std::string> type_at(editor *e, keyreader *k, history *h, const std::string &bytes)
{
    std::vector<std::string> lines;
    // Attaches the history on every call, so consecutive calls can move the same editor between
    // histories, or to none with a null h.
    editor_use_history(e, h);
    for (char ch : bytes) {
        key_kind kind = key_read(k, static_cast<unsigned char>(ch));
        // The echo is thrown away; callers look only at the lines and at the histories.
        std::string echo, done;
        if (editor_key(e, kind, k, &echo, &done))
            lines.push_back(done);
    }
    return lines;
}

TEST(Editor, EachHistoryBringsBackOnlyItsOwnLines)
{
    const std::string up = "\x1b[A";
    keyreader k{};
    editor e{};
    history menus, game, other_door;
    type_at(&e, &k, &menus, "who\r");
    type_at(&e, &k, &game, "quit\rskip\r");
    type_at(&e, &k, &other_door, "hello\r");
    struct row {
        const char *what;
        history *at;
        std::string bytes;
        std::string line;
    };
    // The order of the rows matters, because each Enter can add to the history in use. Entering
    // the recalled skip adds nothing, as it repeats the newest line, so the next row still finds
    // quit behind it.
    const row rows[] = {
        {"the menus' line alone at the menus", &menus, up + up + up + "\r", "who"},
        {"the game's lines in the game, newest first", &game, up + "\r", "skip"},
        {"and the older one", &game, up + up + up + "\r", "quit"},
        {"another door has its own", &other_door, up + up + "\r", "hello"},
        {"where nothing is kept, nothing comes back", nullptr, up + "\r", ""},
    };
    for (const row &r : rows) {
        std::vector<std::string> lines = type_at(&e, &k, r.at, r.bytes);
        ASSERT_EQ(lines.size(), 1u) << r.what;
        EXPECT_EQ(lines[0], r.line) << r.what;
    }
    EXPECT_EQ(menus.lines, (std::deque<std::string>{"who"})) << "a line is kept only where it was typed";
    // The second quit is kept because the newest line was skip: only a repeat of the line just
    // before is left out.
    EXPECT_EQ(game.lines, (std::deque<std::string>{"quit", "skip", "quit"}));

    /* Browsing one history, then taking another, starts from the line
     * being typed: the first Up there brings its newest line. */
    type_at(&e, &k, &game, up);
    // The call before ended without Enter, so the editor still holds a line recalled from game
    // when menus takes over.
    EXPECT_EQ(type_at(&e, &k, &menus, up + "\r"), std::vector<std::string>{"who"});
}

TEST(Editor, ACsiFromTheCallerIsNoticed)
{
    keyreader k{};
    for (char c : std::string("plain"))
        key_read(&k, static_cast<unsigned char>(c));
    EXPECT_EQ(k.saw_csi, 0);
    for (char c : std::string("\x1b[A"))
        key_read(&k, static_cast<unsigned char>(c));
    // The flag is still set after the sequence's last byte, so it can be read at any point after
    // the key.
    EXPECT_EQ(k.saw_csi, 1);
}

/* Everything the pager hands out until it has nothing or holds. */
static std::string drain(outbuf *o, size_t piece_max, int *held)
{
    std::string out, piece;
    *held = 0;
    for (;;) {
        // piece is not cleared here, so pager_next has to replace what it held; otherwise text
        // would appear twice in out.
        pager_step s = pager_next(o, piece_max, &piece);
        if (s == PAGER_NONE)
            return out;
        // Added before the check for PAGER_MORE, because the piece that comes with that step
        // belongs to the output too.
        out += piece;
        if (s == PAGER_MORE) {
            *held = 1;
            return out;
        }
    }
}

TEST(Pager, PageEndsHoldTheTextUntilReleased)
{
    outbuf o{};
    // The 10 is the length of the text with its CR LF, and the last argument marks a page end
    // after it. The tail is added without a mark, so nothing holds after it.
    pager_add(&o, "page one\r\n", 10, 1);
    pager_add(&o, "page two\r\n", 10, 1);
    pager_add(&o, "tail", 4, 0);
    int held;
    EXPECT_EQ(drain(&o, 3, &held), "page one\r\n-- more --");
    EXPECT_TRUE(held);
    std::string piece;
    EXPECT_EQ(pager_next(&o, 100, &piece), PAGER_NONE) << "nothing goes out while the prompt is shown";
    // PAGER_NONE alone does not mean that all is sent: page two is still waiting behind the
    // prompt.
    EXPECT_FALSE(pager_empty(&o));
    // Ten spaces between two carriage returns blank the ten characters of "-- more --" and leave
    // the cursor at the left edge.
    EXPECT_EQ(pager_release(&o), "\r          \r");
    EXPECT_EQ(pager_release(&o), "") << "a second key releases nothing";
    EXPECT_EQ(drain(&o, 100, &held), "page two\r\n-- more --");
    pager_release(&o);
    EXPECT_EQ(drain(&o, 100, &held), "tail");
    EXPECT_FALSE(held);
    EXPECT_TRUE(pager_empty(&o));
}

TEST(Pager, PastTheCapTheOldestTextGoesFromALineStart)
{
    outbuf o{};
    std::string lines;
    for (int i = 0; lines.size() <= OUTBUF_MAX; i++)
        lines += "line " + std::to_string(i) + " of the flood\r\n";
    size_t dropped = 0;
    // Pieces of 500 bytes end in the middle of lines, so the pager has to look for a line start
    // when it cuts. pager_add returns how many bytes it dropped.
    for (size_t at = 0; at < lines.size(); at += 500)
        dropped += pager_add(&o, lines.data() + at, std::min<size_t>(500, lines.size() - at), 0);
    pager_add(&o, "newest\r\n", 8, 1);
    EXPECT_GT(dropped, 0u);
    EXPECT_LE(o.data.size(), OUTBUF_MAX);
    EXPECT_EQ(dropped + o.data.size(), lines.size() + 8) << "only what was dropped is missing";
    // Searching backwards from position 0 can match only there, which makes this a test of how the
    // text begins.
    EXPECT_EQ(o.data.rfind("line ", 0), 0u) << "the kept text starts at a line: " << o.data.substr(0, 40);
    ASSERT_EQ(o.marks.size(), 1u);
    // A mark is an offset into data, so cutting text from the front must lower it by as much. The
    // newest text was added last, so its page end is the end of data.
    EXPECT_EQ(o.marks.front(), o.data.size()) << "the page end moved with the cut";
}
