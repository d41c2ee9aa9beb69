/* Line output through the real segment: wrapping, staging into blocks, the
 * page-end flag, the entry points, and the drain wait answered by the host. */
#include "bbs.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

// Sends text through the output calls and compares the exact blocks they leave on each line's
// queue. host_open_line gives a line its terminal settings, the output call wraps the text and
// packs it into blocks of at most MAX_BLOCK bytes, and blocks() takes them off again as text and
// page-end flag. Calls that name no line use who, and the drain wait reads its answer from inq.
// MDBs and buffers come from pools shared by all lines, so many tests finish by checking that both
// are full again, which holds only after the queues are emptied.
static std::string rep(int n, char c) { return std::string(static_cast<size_t>(n), c); }

/* One output block as the BBS would see it. */
struct block {
    std::string text;
    // 1 when the block closes a full page and more text follows, otherwise 0.
    int page_end;
    bool operator==(const block &o) const { return text == o.text && page_end == o.page_end; }
};
// Lets a failed comparison print the block's text and flag instead of raw bytes.
static std::ostream &operator<<(std::ostream &os, const block &b)
{
    return os << "{" << testing::PrintToString(b.text) << ", " << b.page_end << "}";
}

class Output : public BbsTest {
protected:

    /* Take every block off line L's output queue, checking that each one is a
     * 201 for that line of at most MAX_BLOCK bytes. */
    std::vector<block> blocks(int line)
    {
        // Draining empties the queue, so a second call returns only what was sent in between.
        std::vector<block> out;
        for (const queued_msg &m : drain_queue(line)) {
            EXPECT_EQ(m.command, CMD_TEXT);
            EXPECT_EQ(m.line, line);
            EXPECT_LE(m.text.size(), static_cast<size_t>(MAX_BLOCK));
            out.push_back(block{m.text, m.extra});
        }
        return out;
    }

    /* Every MDB and buffer is back in its pool. */
    void expect_pools_full()
    {
        EXPECT_EQ(free_mdbs(), NUM_MDBS);
        EXPECT_EQ(free_bufs(), NUM_BUFS);
    }
};

/* n numbered lines "line 01\r", "line 02\r", ... from first. */
static std::string numbered(int first, int n)
{
    std::string s;
    char l[32];
    for (int i = first; i < first + n; i++) {
        snprintf(l, sizeof l, "line %02d\r", i);
        s += l;
    }
    return s;
}

/* n runs of 84 letters, each ended by end (a full line at width 84 is 85 bytes). */
static std::string lines84(int n, const char *end = "\r")
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += rep(84, 'm') + end;
    return s;
}

TEST_F(Output, TransmitWrapsForTheCallersTerminal)
{
    struct {
        const char *name;
        int width, ansi;
        char lf;
        std::string text;
        std::vector<block> want;
        // Widths from 35 to 128 are kept. Any other is replaced by 80 in the account itself, not
        // just for this one call.
        int width_after;
    } cases[] = {
        {"100 letters at width 80", 80, 1, 'n', rep(100, 'A'), {{rep(80, 'A') + "\r" + rep(20, 'A'), 0}}, 80},
        {"width 35 is kept", 35, 1, 'n', rep(100, 'A'),
         {{rep(35, 'A') + "\r" + rep(35, 'A') + "\r" + rep(30, 'A'), 0}}, 35},
        {"width 128 is kept", 128, 1, 'n', rep(130, 'A'), {{rep(128, 'A') + "\rAA", 0}}, 128},
        {"width 34 is repaired to 80", 34, 1, 'n', rep(100, 'A'), {{rep(80, 'A') + "\r" + rep(20, 'A'), 0}}, 80},
        {"width 129 is repaired to 80", 129, 1, 'n', rep(100, 'A'), {{rep(80, 'A') + "\r" + rep(20, 'A'), 0}},
         80},
        {"width 0 is repaired to 80", 0, 1, 'n', rep(81, 'A'), {{rep(80, 'A') + "\rA", 0}}, 80},
        {"line feed asked for", 80, 1, 'y', "ab\ncd\r" + rep(81, 'e'),
         {{"ab\ncd\r\n" + rep(80, 'e') + "\r\ne", 0}}, 80},
        {"ansi 0 strips colour", 80, 0, 'n', "\e[1;33mAB\r", {{"AB\r", 0}}, 80},
        {"ansi 1 keeps colour", 80, 1, 'n', "\e[1;33mAB\r", {{"\e[1;33mAB\r", 0}}, 80},
        {"empty text sends nothing", 80, 1, 'n', "", {}, 80},
        {"blocks fill to exactly 510 bytes", 84, 1, 'n', lines84(12, ""), {{lines84(6), 0}, {lines84(6), 0}}, 84},
    };
    // In the last case 1008 letters wrap into twelve lines of 84 and a '\r'. Six of those make 6 *
    // 85 = 510 bytes, which still fit in one block.
    for (auto &c : cases) {
        host_open_line(2, "Ann", c.width, c.ansi, c.lf);
        transmit(2, c.text.c_str());
        EXPECT_EQ(blocks(2), c.want) << c.name;
        EXPECT_EQ(acnt[2].width, c.width_after) << c.name;
    }
    expect_pools_full();
}

/* The pieces wrap cuts from text for width 80, ANSI kept, no line feed. */
static std::vector<std::string> wrap_pieces(const std::string &text)
{
    std::vector<std::string> out;
    char piece[260];
    const char *p = text.c_str();
    while (*p != 0) {
        // wrap moves p on through its fourth argument, so each round starts where the last piece
        // ended; the return value is the length of the piece.
        int n = wrap(p, piece, 80, &p, 1, 0, 250, 1);
        out.emplace_back(piece, static_cast<size_t>(n));
    }
    return out;
}

TEST_F(Output, LongTextGoesInFullBlocksEndingAtLineEnds)
{
    std::string text;
    // The words run from 1 to 11 letters, with the letter changing each time: i = 1 gives eight
    // 'b', i = 2 four 'c'. Lines therefore break at uneven places.
    for (int i = 0; text.size() < 1000; i++)
        text += rep(1 + i * 7 % 11, static_cast<char>('a' + i % 26)) + " ";
    text.resize(1000);
    host_open_line(1, "Bob", 80, 1, 'n');
    transmit(1, text.c_str());
    std::vector<block> got = blocks(1);

    /* As few blocks as MAX_BLOCK allows: a block is sent only when the next
     * piece would not fit behind it. */
    std::vector<block> want(1);
    for (const std::string &piece : wrap_pieces(text)) {
        if (want.back().text.size() + piece.size() > static_cast<size_t>(MAX_BLOCK))
            want.push_back(block{});
        want.back().text += piece;
    }
    // Without a second block the loop over line ends below would check nothing.
    ASSERT_GE(want.size(), 2u);
    EXPECT_EQ(got, want);
    // The last block is left out, as the text may stop in the middle of a line.
    for (size_t i = 0; i + 1 < got.size(); i++)
        EXPECT_EQ(got[i].text.back(), '\r') << "block " << i;
    expect_pools_full();
}

TEST_F(Output, PageEndFlagClosesEveryPageWhileMoreFollows)
{
    struct {
        const char *name;
        int pagelen;
        std::string text;
        std::vector<block> want;
    } cases[] = {
        {"50 lines, page of 24", 24, numbered(1, 50),
         {{numbered(1, 23), 1}, {numbered(24, 23), 1}, {numbered(47, 4), 0}}},
        {"text ends with the page", 24, numbered(1, 23), {{numbered(1, 23), 0}}},
        {"no paging", 0, numbered(1, 50), {{numbered(1, 50), 0}}},
        {"page of 3", 3, numbered(1, 5), {{numbered(1, 2), 1}, {numbered(3, 2), 1}, {numbered(5, 1), 0}}},
        {"a graphics line restarts the count", 24, numbered(1, 22) + "!|gfx\r" + numbered(23, 30),
         {{numbered(1, 22) + "!|gfx\r" + numbered(23, 22), 1}, {numbered(45, 8), 0}}},
    };
    for (auto &c : cases) {
        host_open_line(4, "Cy", 80, 1, 'n');
        setnpagelen(4, c.pagelen);
        transmit(4, c.text.c_str());
        EXPECT_EQ(blocks(4), c.want) << c.name;
    }
}

TEST_F(Output, PageCountStartsAfreshInEveryCall)
{
    host_open_line(4, "Cy", 80, 1, 'n');
    setnpagelen(4, 24);
    // Together the two calls send 24 lines, enough to close a page if the count were carried over;
    // both blocks must have flag 0.
    transmit(4, numbered(1, 12).c_str());
    transmit(4, numbered(13, 12).c_str());
    EXPECT_EQ(blocks(4), (std::vector<block>{{numbered(1, 12), 0}, {numbered(13, 12), 0}}));
}

TEST_F(Output, GraphicsLinesIgnoreTheWidthAndKeepEscapes)
{
    // The line has ANSI off, so colour sequences vanish from ordinary text and stay only in pieces
    // that begin with "!|".
    host_open_line(3, "Di", 80, 0, 'n');
    // A graphics piece holds at most 250 bytes: "!|" and 248 'X'. The 150 left over are wrapped as
    // usual into 80 and 70. With the escape the opening takes six bytes, which leaves room for 244
    // 'X'.
    struct {
        const char *name;
        std::string text;
        std::string want;
    } cases[] = {
        {"kept whole and with its sequences", "!|\e[1m" + rep(150, 'X') + "\r",
         "!|\e[1m" + rep(150, 'X') + "\r"},
        {"cut at 250 bytes, the rest is ordinary text", "!|" + rep(398, 'X'),
         "!|" + rep(248, 'X') + "\r" + rep(80, 'X') + "\r" + rep(70, 'X')},
        {"escapes fill the 250 bytes too", "!|\e[1m" + rep(300, 'X'),
         "!|\e[1m" + rep(244, 'X') + rep(56, 'X')},
        {"only at the start of a piece", "ab!|\e[1m" + rep(90, 'X'), "ab!|" + rep(76, 'X') + "\r" + rep(14, 'X')},
    };
    for (auto &c : cases) {
        transmit(3, c.text.c_str());
        // Where one block ends and the next begins does not matter here, so the texts are joined.
        std::string got;
        for (const block &b : blocks(3))
            got += b.text;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST_F(Output, NothingGoesToALineThatIsIdleOrOutOfRange)
{
    // Sending to a live line would repair this width to 80. That it stays 34 shows transmit left
    // the account alone.
    acnt[2].width = 34;
    transmit(2, "hello");
    EXPECT_EQ(acnt[2].width, 34);
    // 8 is the first number past the lines the BBS runs, and 64 the first past the user slots that
    // finduser accepts.
    for (int line : {-1, 8, 63, 64, 1000})
        transmit(line, "hello");
    EXPECT_TRUE(queues_empty());
    expect_pools_full();
}

TEST_F(Output, BtuxctTakesTheLengthAndPageFlagFromTheCode)
{
    struct {
        // The length, plus 10000 when the page-end flag is wanted: 10005 is 5 bytes with the flag,
        // 10600 is 600 cut to 510 with the flag, and 9999 is still a plain length, cut to 510.
        int lencode;
        size_t len;
        int flag;
    } cases[] = {
        {5, 5, 0}, {10005, 5, 1}, {510, 510, 0}, {600, 510, 0}, {10600, 510, 1}, {9999, 510, 0}, {0, 0, 0},
        {10000, 0, 1},
    };
    std::string src;
    for (int i = 0; i < 600; i++)
        src += static_cast<char>('a' + i % 26);
    for (auto &c : cases) {
        EXPECT_EQ(btuxct(6, src.data(), c.lencode), 0);
        // A length of 0 still queues one empty block, unlike transmit, which sends nothing for
        // empty text.
        EXPECT_EQ(blocks(6), (std::vector<block>{{src.substr(0, c.len), c.flag}})) << c.lencode;
    }
    btuxct(8, "x", 1);
    btuxct(-1, "x", 1);
    EXPECT_TRUE(queues_empty());
    expect_pools_full();
}

TEST_F(Output, EmptyPoolsDropOrShortenBlocks)
{
    host_open_line(1, "Ed", 80, 1, 'n');
    std::string text = rep(2000, 'w');

    std::vector<MDB *> held;
    while (MDB *m = a_mdb())
        held.push_back(m);
    transmit(1, text.c_str());
    // Without a free MDB the text is dropped; the call neither waits nor leaves half a block
    // behind.
    EXPECT_TRUE(queues_empty());

    // With a single MDB back, just the first block can go out. A seventh line would bring its 486
    // bytes to 567, past the limit of 510.
    d_mdb(held.back());
    held.pop_back();
    transmit(1, text.c_str());
    std::vector<block> got = blocks(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.size(), 486u) << "six full lines of 81 bytes";
    for (MDB *m : held)
        d_mdb(m);

    std::vector<buf_block *> bufs;
    // Two buffers are left, and the block is cut to what they hold: 80 + 1 + 47 = 128 bytes.
    while (free_bufs() > 2)
        bufs.push_back(a_buf());
    transmit(1, text.c_str());
    got = blocks(1);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].text, rep(80, 'w') + "\r" + rep(47, 'w')) << "cut to the two buffers left";
    for (buf_block *b : bufs)
        d_buf(b);
    expect_pools_full();
}

TEST_F(Output, EntryPointsPickTheLine)
{
    for (int l = 0; l < 8; l++)
        host_open_line(l, "P", 80, 1, l == 5 ? 'y' : 'n');
    who = 3;
    send("to who");
    sendtoline(6, "to six");
    qputs("x");
    EXPECT_EQ(qprintf("%s scored %d", "Ann", 3), 12);
    EXPECT_EQ(qnprintf(4, "line %d", 4), 6);
    who = 5;
    qputs("y");
    EXPECT_EQ(blocks(3), (std::vector<block>{{"to who", 0}, {"x", 0}, {"\r", 0}, {"Ann scored 3", 0}}));
    EXPECT_EQ(blocks(6), (std::vector<block>{{"to six", 0}}));
    EXPECT_EQ(blocks(4), (std::vector<block>{{"line 4", 0}}));
    EXPECT_EQ(blocks(5), (std::vector<block>{{"y", 0}, {"\r\n", 0}}));
    EXPECT_TRUE(queues_empty());
}

TEST_F(Output, FormattedTextIsCutAtTheWorkBuffer)
{
    host_open_line(2, "Fy", 80, 1, 'n');
    who = 2;
    std::string big = rep(3000, 'k');
    // The return value is the length after the cut, not the 3000 that snprintf would report.
    EXPECT_EQ(qprintf("%s", big.c_str()), WRKBUF_SIZE - 1);
    // The '!' lies behind the cut and never appears in the output.
    EXPECT_EQ(qnprintf(2, "%s!", big.c_str()), WRKBUF_SIZE - 1);
    std::string got;
    for (const block &b : blocks(2))
        got += b.text;
    std::string shown;
    // Takes out the '\r' that wrapping put in, which leaves only the letters that were sent.
    for (char c : got)
        if (c != '\r')
            shown += c;
    EXPECT_EQ(shown, rep(2 * (WRKBUF_SIZE - 1), 'k'));
}

TEST_F(Output, BroadcastStopsAtTheEndOfTheList)
{
    for (int l = 0; l < 8; l++)
        host_open_line(l, "P", 80, 1, 'n');
    auto lines_with_output = [this] {
        std::vector<int> got;
        // Asking for the blocks also removes them, so the next broadcast starts on empty queues.
        // Lines are listed in ascending order, whatever order the list had.
        for (int l = 0; l < 8; l++)
            if (!blocks(l).empty())
                got.push_back(l);
        return got;
    };
    const int ended[] = {3, 5, -1};
    broadcast("hi", ended);
    EXPECT_EQ(lines_with_output(), (std::vector<int>{3, 5}));
    const int bad[] = {3, 99, 5};
    broadcast("hi", bad);
    EXPECT_EQ(lines_with_output(), (std::vector<int>{3}));
    /* A list of numlines entries needs no end mark; nothing past it is read. */
    std::array<int, 8> all = {7, 6, 5, 4, 3, 2, 1, 0};
    broadcast("hi", all.data());
    EXPECT_EQ(lines_with_output(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Output, PageLengthSetters)
{
    who = 3;
    setpagelen(24);
    setnpagelen(5, 10);
    setnpagelen(8, 7);
    setnpagelen(-1, 7);
    EXPECT_EQ(user[3].pagelen, 24);
    EXPECT_EQ(user[5].pagelen, 10);
    EXPECT_EQ(user[8].pagelen, 0);
    setpagelen(0);
    EXPECT_EQ(user[3].pagelen, 0);
}

TEST_F(Output, ClearOutputBufferDropsOnlyThatLine)
{
    host_open_line(2, "A", 80, 1, 'n');
    host_open_line(3, "B", 80, 1, 'n');
    for (int i = 0; i < 3; i++) {
        transmit(2, "pending");
        transmit(3, "kept");
    }
    auto t0 = std::chrono::steady_clock::now();
    clear_output_buffer(2);
    // The call is also expected to take at least 75 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(75));
    EXPECT_EQ(segment()->queues[2], 0u);
    EXPECT_EQ(blocks(3).size(), 3u);
    expect_pools_full();
}

TEST_F(Output, WaitForEmptyIsAnsweredOnceTheLineHasDrained)
{
    host_open_line(3, "Gil", 80, 1, 'n');
    who = 3;
    inq = user[3].inq;
    // This line is queued before the wait begins, so waitforempty meets it ahead of the answer and
    // must not lose it.
    ASSERT_EQ(host_put_input(3, CMD_TYPED_LINE, "kept", 4), 0);
    transmit(3, rep(1500, 'z').c_str());
    // The host process takes the output off the queue and answers the drain request; without it
    // the wait would have no end.
    pid_t service = start_host_service();
    MDB *m = waitforempty(3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->command, CMD_DRAINED);
    EXPECT_EQ(segment()->queues[3], 0u);
    // The answer belongs to the caller, who has to release it, or the pool check at the end would
    // find an MDB missing.
    release_mdb(m);
    stop_host_service(service);
    char buf[16];
    EXPECT_EQ(tqgets(buf, sizeof buf, 0), 4) << "the line typed during the wait is kept";
    EXPECT_STREQ(buf, "kept");
    EXPECT_TRUE(queues_empty());
    expect_pools_full();
}

TEST_F(Output, LinesTypedDuringTheDrainWaitAreKeptInTheirOrder)
{
    /* What the input queue holds when the wait starts ("244" the answer, "?"
     * another reply), and the typed lines left for the next reads. */
    struct {
        std::vector<std::string> queued;
        std::vector<std::string> left;
    } cases[] = {
        {{"one", "two", "244"}, {"one", "two"}},
        {{"one", "244", "two"}, {"one", "two"}},
        {{"244", "one"}, {"one"}},
        {{"one", "?", "two", "244", "?", "three"}, {"one", "two", "?", "three"}},
        {{"244"}, {}},
    };
    host_open_line(3, "Ida", 80, 1, 'n');
    who = 3;
    inq = user[3].inq;
    // Replies ahead of the answer are thrown away, but typed lines are not, and whatever stands
    // behind the answer stays as it is. In the fourth case the first "?" is therefore gone and the
    // second still sits between "two" and "three".
    for (auto &c : cases) {
        std::string trace;
        for (const std::string &q : c.queued)
            trace += "[" + q + "]";
        SCOPED_TRACE(trace);
        // The answer is queued beforehand, so the wait ends without a host process.
        for (const std::string &q : c.queued) {
            if (q == "244")
                ASSERT_EQ(host_put_input(3, CMD_DRAINED, nullptr, 0), 0);
            else if (q == "?")
                ASSERT_EQ(host_put_input(3, CMD_SENDMSG, nullptr, 0), 0);
            else
                ASSERT_EQ(host_put_input(3, CMD_TYPED_LINE, q.data(), static_cast<int>(q.size())), 0);
        }
        MDB *m = waitforempty(3);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->command, CMD_DRAINED);
        release_mdb(m);
        // No host took the request, so it is still on the BBS queue and has to be removed before
        // the pools are counted.
        auto asked = drain_queue(BBS_QUEUE);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].command, CMD_REPORT_DRAINED);
        std::vector<std::string> left;
        for (const queued_msg &q : drain_queue(inq))
            left.push_back(q.command == CMD_TYPED_LINE ? q.text : "?");
        EXPECT_EQ(left, c.left);
        // Also shows that the replies thrown away were given back to the pools.
        expect_pools_full();
    }
}

TEST_F(Output, EndOfTaskDuringTheDrainWaitEndsTheProcess)
{
    host_open_line(3, "Hal", 80, 1, 'n');
    ASSERT_EQ(host_put_input(3, CMD_TYPED_LINE, "typed first", 11), 0);
    pid_t pid = start_child([] {
        who = 3;
        inq = user[3].inq;
        waitforempty(3);
        // Reached only if waitforempty returns. Status 7 then tells that apart from the 0 of a
        // process ended inside the wait.
        _exit(7);
    });
    // Gives the child time to send its request and take in the typed line before the end of the
    // task arrives.
    usleep(200000);
    ASSERT_EQ(host_put_input(3, CMD_END_TASK, nullptr, 0), 0);
    int status = wait_child(pid, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto req = drain_queue(BBS_QUEUE);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].command, CMD_REPORT_DRAINED);
    EXPECT_EQ(req[0].line, 3);
    // The typed line was read before the process ended, so its MDB and buffers must have been
    // given back on the way out.
    expect_pools_full();
}

TEST_F(Output, WaitForEmptyWithoutAFreeMdbReturnsAtOnce)
{
    std::vector<MDB *> held;
    while (MDB *m = a_mdb())
        held.push_back(m);
    // The request itself needs an MDB. Without one no answer could ever come, so the call gives up
    // with null and queues nothing.
    EXPECT_EQ(waitforempty(0), nullptr);
    EXPECT_TRUE(queues_empty());
    for (MDB *m : held)
        d_mdb(m);
}
