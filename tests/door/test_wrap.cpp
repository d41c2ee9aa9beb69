/* Cutting texts into screen lines. */
#include "bbs.h"

#include <cstring>

/* A string of n copies of c. */
static std::string rep(int n, char c) { return std::string(static_cast<size_t>(n), c); }

/* Cut src into pieces until its end, checking on the way that every call
 * advances, reports what it wrote and stays within limit + 2 bytes. */
static std::vector<std::string> pieces(const std::string &src, int width, int keep, int lf, int limit,
                                       int parse)
{
    std::vector<std::string> out;
    const char *p = src.c_str();
    const char *end = p + src.size();
    while (p < end) {
        // Room for limit bytes, two for the line end and a NUL. The filler is not zero, so the
        // terminator that strlen finds has to come from wrap.
        std::vector<char> dst(static_cast<size_t>(limit) + 3, '#');
        const char *next = nullptr;
        int n = wrap(p, dst.data(), width, &next, keep, lf, limit, parse);
        EXPECT_GT(next, p) << "no progress";
        EXPECT_LE(n, limit + 2);
        EXPECT_EQ(n, static_cast<int>(strlen(dst.data())));
        // The failed expectation above does not stop the function, so without this a call that
        // makes no progress would loop forever.
        if (next <= p)
            break;
        out.emplace_back(dst.data(), static_cast<size_t>(n));
        p = next;
    }
    return out;
}

// One call pattern and the pieces it must give. keep 1 leaves escape sequences in the output and 0
// strips them; lf is the byte to add after a line end, or 0 for none; limit bounds the bytes of a
// piece before its line end; parse 0 treats sequences as ordinary text.
struct wrap_case {
    const char *name;
    std::string src;
    int width, keep, lf, limit;
    std::vector<std::string> want;
    int parse = 1;
};

TEST(Wrap, CutsTextIntoScreenLines)
{
    const std::string w6 = "abcdef ";
    std::string twelve_words;
    for (int i = 0; i < 12; i++)
        twelve_words += w6;
    // The word cases turn on how much of a word already stands on the line at column 80. After 50
    // letters and a space there is room for 29 bytes, and these move to the next line; after 49
    // letters there is room for 30, and the word is cut there instead. In the case of twelve
    // words, eleven take 77 columns, so the "abc" that still fits moves and the space before it
    // gives way to the line end. With limit 10, the 4 bytes of a colour sequence and 6 letters
    // fill a piece, although only 6 columns are used.
    wrap_case cases[] = {
        {"long word is cut at the width", rep(100, 'A'), 80, 1, 0, 250, {rep(80, 'A') + "\r", rep(20, 'A')}},
        {"a word crossing the width moves whole", twelve_words, 80, 1, 0, 250,
         {twelve_words.substr(0, 76) + "\r", "abcdef "}},
        {"spaces at the start of the next line are skipped", rep(79, 'x') + "   yyy", 80, 1, 0, 250,
         {rep(79, 'x') + "\r", "yyy"}},
        {"a word that begins the piece is cut, never taken back", rep(12, 'W'), 10, 1, 0, 250,
         {rep(10, 'W') + "\r", "WW"}},
        {"taking back never goes before the start of the piece", "  " + rep(12, 'W'), 10, 1, 0, 250,
         {"\r", rep(10, 'W') + "\r", "WW"}},
        {"50+50: 29 bytes on the line move", rep(50, 'A') + " " + rep(50, 'B'), 80, 1, 0, 250,
         {rep(50, 'A') + "\r", rep(50, 'B')}},
        {"49+50: 30 bytes on the line are cut", rep(49, 'A') + " " + rep(50, 'B'), 80, 1, 0, 250,
         {rep(49, 'A') + " " + rep(30, 'B') + "\r", rep(20, 'B')}},
        {"40+50", rep(40, 'A') + " " + rep(50, 'B'), 80, 1, 0, 250,
         {rep(40, 'A') + " " + rep(39, 'B') + "\r", rep(11, 'B')}},
        {"a word holding an escape sequence is never moved",
         rep(50, 'A') + " B\e[1;31m" + rep(40, 'B'), 80, 1, 0, 250,
         {rep(50, 'A') + " B\e[1;31m" + rep(28, 'B') + "\r", rep(12, 'B')}},
        {"the same word stripped is still not moved", rep(50, 'A') + " B\e[1;31m" + rep(40, 'B'), 80, 0, 0, 250,
         {rep(50, 'A') + " " + rep(29, 'B') + "\r", rep(12, 'B')}},
        {"a space after the sequence starts a new word", "\e[1m " + rep(70, 'A') + " " + rep(20, 'B'), 80, 1, 0,
         250, {"\e[1m " + rep(70, 'A') + "\r", rep(20, 'B')}},
        {"escape bytes do not count toward the width", "\e[1;33m" + rep(36, 'C'), 35, 1, 0, 250,
         {"\e[1;33m" + rep(35, 'C') + "\r", "C"}},
        {"ansi kept", "\e[1;33mAB\r", 80, 1, 0, 250, {"\e[1;33mAB\r"}},
        {"ansi stripped", "\e[1;33mAB\r", 80, 0, 0, 250, {"AB\r"}},
        {"line feed after every line end, never doubled", "ab\ncd\rx" + rep(85, 'y'), 80, 1, '\n', 250,
         {"ab\ncd\r\n", "x" + rep(79, 'y') + "\r\n", rep(6, 'y')}},
        {"carriage returns end pieces, empty lines too", "a\r\rb\r", 80, 1, 0, 250, {"a\r", "\r", "b\r"}},
        {"an unterminated sequence stops before a line end", "\e[12\rX", 80, 1, 0, 250, {"\e[12\r", "X"}},
        {"an unterminated sequence at the end of the text", "AB\e[12", 80, 1, 0, 250, {"AB\e[12"}},
        {"an ESC without [ is an ordinary byte", "\eA" + rep(34, 'z'), 35, 0, 0, 250,
         {"\eA" + rep(33, 'z') + "\r", "z"}},
        {"without parsing a sequence is ordinary text", "\e[1m" + rep(33, 'q'), 35, 1, 0, 250,
         {"\e[1m" + rep(31, 'q') + "\r", "qq"}, 0},
        {"the limit ends a piece of visible bytes without a line end", rep(12, 'L'), 80, 1, 0, 10,
         {rep(10, 'L'), "LL"}},
        {"a sequence that finds the piece full starts the next one", "\e[1mABCDEF\e[0mX", 80, 1, 0, 10,
         {"\e[1mABCDEF", "\e[0mX"}},
        {"a sequence cut by the limit leaves the rest as text", "ABCDEFGH\e[1;33mX", 80, 1, 0, 10,
         {"ABCDEFGH\e[", "1;33mX"}},
        {"a stripped sequence never fills the limit", "ABCDEFGH\e[1;33mX", 80, 0, 0, 10, {"ABCDEFGHX"}},
        {"a line end after a full piece stays with it", "\e[1mABCDEF\rZ", 80, 1, '\n', 10,
         {"\e[1mABCDEF\r\n", "Z"}},
    };
    // The whole list of pieces is compared, so a wrong cut, a missing piece and an extra one all
    // fail under the name of their case.
    for (const wrap_case &c : cases)
        EXPECT_EQ(pieces(c.src, c.width, c.keep, c.lf, c.limit, c.parse), c.want) << c.name;
}

TEST(Wrap, EmptyAndNullSources)
{
    // Starts with text in it, so the empty string expected at the end must have been written by
    // wrap.
    char dst[8] = "junk";
    const char *next = "untouched";
    const char *before = next;
    // A null source leaves next alone, while an empty one sets it to the source and writes an
    // empty piece. A caller that loops on next has to tell the two apart, since both return 0.
    EXPECT_EQ(wrap(nullptr, dst, 80, &next, 1, 0, 250, 1), 0);
    EXPECT_EQ(next, before);

    const char *empty = "";
    EXPECT_EQ(wrap(empty, dst, 80, &next, 1, 0, 250, 1), 0);
    EXPECT_EQ(next, empty);
    EXPECT_STREQ(dst, "");
}

TEST(Wrap, NextPointsWhereTheFollowingPieceStarts)
{
    const char *src = "hello\rworld";
    char dst[16];
    const char *next = nullptr;
    // Five letters and the carriage return, which belongs to the piece it ends; next is therefore
    // already past it.
    EXPECT_EQ(wrap(src, dst, 80, &next, 1, 0, 250, 1), 6);
    EXPECT_EQ(next, src + 6);
    // next is the source and the result at once, as in a caller's loop: the source is passed by
    // value, so overwriting next does not disturb the call.
    EXPECT_EQ(wrap(next, dst, 80, &next, 1, 0, 250, 1), 5);
    EXPECT_EQ(next, src + 11);
    // After the last piece next rests on the text's NUL, which is how a caller knows that it is
    // done.
    EXPECT_EQ(*next, 0);
}
