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

static typed type(const std::string &bytes, echo_mode mode = ECHO_ON)
{
    keyreader k{};
    editor e{};
    e.echo = mode;
    typed t;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        key_kind kind = key_read(&k, c);
        std::string done;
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
        std::string bytes;
        std::vector<std::string> lines;
        std::string echo;
    };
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
        EXPECT_EQ(t.left, "") << r.what;
    }
}

TEST(Editor, EchoModesAndTheLengthLimit)
{
    typed masked = type("secret1\x7f\r", ECHO_MASKED);
    EXPECT_EQ(masked.lines, std::vector<std::string>{"secret"});
    EXPECT_EQ(masked.echo, "*******\b \b\r\n");
    typed starred = type("\xc3\xa9\xc3\xa8"
                         "12\x15"
                         "\xc3\xa9\r",
                         ECHO_MASKED);
    EXPECT_EQ(starred.lines, std::vector<std::string>{"\xc3\xa9"});
    EXPECT_EQ(starred.echo, "****\b \b\b \b\b \b\b \b*\r\n") << "a star, and an erase, per character";

    typed off = type("quiet\r", ECHO_OFF);
    EXPECT_EQ(off.lines, std::vector<std::string>{"quiet"});
    EXPECT_EQ(off.echo, "");

    typed long_line = type(std::string(MAX_TYPED + 10, 'w') + "\r");
    ASSERT_EQ(long_line.lines.size(), 1u);
    EXPECT_EQ(long_line.lines[0], std::string(MAX_TYPED, 'w'));
    EXPECT_EQ(long_line.echo, std::string(MAX_TYPED, 'w') + "\r\n");
    /* A character that would not fit whole is not taken at all. */
    typed at_limit = type(std::string(MAX_TYPED - 1, 'w') + "\xc3\xa9\r");
    ASSERT_EQ(at_limit.lines.size(), 1u);
    EXPECT_EQ(at_limit.lines[0], std::string(MAX_TYPED - 1, 'w'));

    editor e{};
    e.text = "pass";
    e.echo = ECHO_MASKED;
    EXPECT_EQ(editor_shown(&e), "****");
    e.echo = ECHO_OFF;
    EXPECT_EQ(editor_shown(&e), "");
}

TEST(Editor, ACsiFromTheCallerIsNoticed)
{
    keyreader k{};
    for (char c : std::string("plain"))
        key_read(&k, static_cast<unsigned char>(c));
    EXPECT_EQ(k.saw_csi, 0);
    for (char c : std::string("\x1b[A"))
        key_read(&k, static_cast<unsigned char>(c));
    EXPECT_EQ(k.saw_csi, 1);
}

/* Everything the pager hands out until it has nothing or holds. */
static std::string drain(outbuf *o, size_t piece_max, int *held)
{
    std::string out, piece;
    *held = 0;
    for (;;) {
        pager_step s = pager_next(o, piece_max, &piece);
        if (s == PAGER_NONE)
            return out;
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
    pager_add(&o, "page one\r\n", 10, 1);
    pager_add(&o, "page two\r\n", 10, 1);
    pager_add(&o, "tail", 4, 0);
    int held;
    EXPECT_EQ(drain(&o, 3, &held), "page one\r\n-- more --");
    EXPECT_TRUE(held);
    std::string piece;
    EXPECT_EQ(pager_next(&o, 100, &piece), PAGER_NONE) << "nothing goes out while the prompt is shown";
    EXPECT_FALSE(pager_empty(&o));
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
    for (size_t at = 0; at < lines.size(); at += 500)
        dropped += pager_add(&o, lines.data() + at, std::min<size_t>(500, lines.size() - at), 0);
    pager_add(&o, "newest\r\n", 8, 1);
    EXPECT_GT(dropped, 0u);
    EXPECT_LE(o.data.size(), OUTBUF_MAX);
    EXPECT_EQ(dropped + o.data.size(), lines.size() + 8) << "only what was dropped is missing";
    EXPECT_EQ(o.data.rfind("line ", 0), 0u) << "the kept text starts at a line: " << o.data.substr(0, 40);
    ASSERT_EQ(o.marks.size(), 1u);
    EXPECT_EQ(o.marks.front(), o.data.size()) << "the page end moved with the cut";
}
