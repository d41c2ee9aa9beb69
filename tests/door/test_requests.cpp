/* Requests to the BBS as they arrive on its queue. */
#include "bbs.h"

#include <chrono>
#include <cstring>

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Calls the functions that put requests on the queue of the BBS and reads the result back with
// drain_queue, comparing command, line, value and text. Calls that take no line argument stamp
// their message with the global who, so tests that check such a line set who first. The fixture
// can empty the MDB pool to show what a sender does without one, and it hands back what it holds
// before the base teardown runs. Several tests finish by counting free MDBs or buffers, so a send
// path that leaks one shows up as a wrong count.
class Requests : public BbsTest {
protected:
    /* Hold every free MDB, so the pool is empty. */
    void take_all_mdbs()
    {
        while (MDB *m = a_mdb())
            held.push_back(m);
    }
    void TearDown() override
    {
        for (MDB *m : held)
            d_mdb(m);
        BbsTest::TearDown();
    }
    std::vector<MDB *> held;
};

TEST_F(Requests, EachSenderQueuesItsCodeForItsLine)
{
    struct {
        const char *name;
        void (*send)();
        // A value of -1 means the row does not check that field.
        int command, line, value;
    } cases[] = {
        {"bbs_logoff", [] { bbs_logoff(5); }, CMD_LOGOFF, 5, -1},
        {"settextmode", [] { settextmode(2); }, CMD_TEXT_MODE, 2, -1},
        {"setbinarymode", [] { setbinarymode(7); }, CMD_BINARY_MODE, 7, -1},
        {"clear_input_buffer", [] { clear_input_buffer(4); }, CMD_CLEAR_INPUT, 4, -1},
        {"setecho(0)", [] { setecho(0); }, CMD_ECHO_OFF, 6, -1},
        {"setecho(1)", [] { setecho(1); }, CMD_ECHO_ON, 6, -1},
        {"setecho(2)", [] { setecho(2); }, CMD_ECHO_MASKED, 6, -1},
        {"setecho(7)", [] { setecho(7); }, CMD_ECHO_ON, 6, -1},
        {"bbs_save_acct", [] { bbs_save_acct(); }, CMD_SAVE_ACCT, 6, -1},
        {"bbs_sendmsg", [] { bbs_sendmsg(3, 1234); }, CMD_SENDMSG, 3, 1234},
    };
    who = 6;
    for (auto &c : cases) {
        c.send();
        // Draining in each round leaves the queue empty for the next row, which is why exactly one
        // message is expected every time.
        auto got = drain_queue(BBS_QUEUE);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].command, c.command) << c.name;
        EXPECT_EQ(got[0].line, c.line) << c.name;
        if (c.value != -1) {
            EXPECT_EQ(got[0].value, c.value) << c.name;
        }
        EXPECT_EQ(got[0].text, "") << c.name;
        EXPECT_TRUE(queues_empty()) << c.name;
    }
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Requests, SendmsgYieldsOnlyWhenItSent)
{
    auto t0 = steady_clock::now();
    bbs_sendmsg(1, 2);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(75));
    // The first message must leave the queue here, or the check for empty queues at the end would
    // find it.
    drain_queue(BBS_QUEUE);

    take_all_mdbs();
    t0 = steady_clock::now();
    bbs_sendmsg(1, 2);
    // Without an MDB the pause is skipped too. The gap between the bounds, 40 and 75 ms, keeps a
    // slow machine from blurring the two cases.
    EXPECT_LT(steady_clock::now() - t0, milliseconds(40));
    EXPECT_TRUE(queues_empty());
}

TEST_F(Requests, EmptyPoolSendsNothing)
{
    take_all_mdbs();
    // A known text in the work buffer shows whether send_lprintf formats before it has an MDB; it
    // has to get the MDB first.
    strcpy(wrkbuf, "untouched");
    bbs_logoff(1);
    settextmode(1);
    setbinarymode(1);
    clear_input_buffer(1);
    setecho(0);
    bbs_save_acct();
    send_lprintf("%s", "formatted");
    EXPECT_EQ(sendtoq("text", 100), 0);
    EXPECT_TRUE(queues_empty());
    EXPECT_STREQ(wrkbuf, "untouched") << "nothing is formatted without an MDB";
}

TEST_F(Requests, SendToQueueAttachesTheNul)
{
    who = 4;
    /* Leave a stale page-end flag on the MDB sendtoq will take next. */
    MDB *stale = a_mdb();
    stale->extra = 1;
    d_mdb(stale);
    // The result counts the characters without the NUL, 3 here, while the message carries 4 bytes.
    // The expected string needs its explicit length, as it would otherwise end at the NUL.
    EXPECT_EQ(sendtoq("abc", 100), 3);
    auto got = drain_queue(100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, CMD_TEXT);
    EXPECT_EQ(got[0].line, 4);
    EXPECT_EQ(got[0].extra, 0);
    EXPECT_EQ(got[0].text, std::string("abc\0", 4));

    // An empty text also returns 0, the same as a refusal, yet a message holding just the NUL is
    // queued. The return value alone cannot tell the two apart.
    EXPECT_EQ(sendtoq("", 0), 0);
    EXPECT_EQ(drain_queue(0).at(0).text, std::string(1, '\0'));
    EXPECT_EQ(sendtoq("edge", BBS_QUEUE), 4);
    EXPECT_EQ(drain_queue(BBS_QUEUE).size(), 1u);
    // NUM_QUEUES itself is already out of range, as is a negative number; both are refused with 0
    // and no MDB is lost.
    for (int q : {-1, NUM_QUEUES, 5000})
        EXPECT_EQ(sendtoq("nowhere", q), 0) << q;
    EXPECT_TRUE(queues_empty());
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Requests, FormattedLogLineEqualsThePlainOne)
{
    who = 2;
    send_lprintf("%s has %d points%c", "Ann", 42, '!');
    send_bbslog("Ann has 42 points!");
    std::string big(3000, 'v');
    send_lprintf("%s", big.c_str());
    auto got = drain_queue(BBS_QUEUE);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(got[i].command, CMD_LOG);
        EXPECT_EQ(got[i].line, 2);
        EXPECT_EQ(got[i].text, "Ann has 42 points!");
    }
    // The last byte of the work buffer belongs to the NUL, so WRKBUF_SIZE - 1 characters survive.
    EXPECT_EQ(got[2].text, big.substr(0, WRKBUF_SIZE - 1)) << "cut at the work buffer";
    EXPECT_EQ(free_bufs(), NUM_BUFS);
}

TEST_F(Requests, AFormattedLogLineIsCutAtItsWorkBufferExactly)
{
    struct {
        int len;
        // One below the limit and exactly at it lose nothing; a text of WRKBUF_SIZE characters
        // loses its last one.
        int kept;
    } cases[] = {{WRKBUF_SIZE - 2, WRKBUF_SIZE - 2}, {WRKBUF_SIZE - 1, WRKBUF_SIZE - 1}, {WRKBUF_SIZE, WRKBUF_SIZE - 1}};
    for (auto &c : cases) {
        std::string text(static_cast<size_t>(c.len), 'w');
        send_lprintf("%s", text.c_str());
        auto got = drain_queue(BBS_QUEUE);
        ASSERT_EQ(got.size(), 1u) << c.len;
        EXPECT_EQ(got[0].text, text.substr(0, static_cast<size_t>(c.kept))) << c.len;
    }
}

TEST_F(Requests, GetversionCopiesAtMostNineteenCharacters)
{
    char out[32];
    memset(out, '#', sizeof out);
    EXPECT_EQ(getversion(out), static_cast<int>(strlen(HOST_VERSION)));
    EXPECT_STREQ(out, HOST_VERSION);

    // Fills the whole field and leaves no NUL in it, so getversion has to stop by size and add its
    // own NUL at index VERSION_SIZE - 1. The '#' after that shows nothing was written further on.
    memset(segment()->version, 'V', VERSION_SIZE);
    memset(out, '#', sizeof out);
    EXPECT_EQ(getversion(out), VERSION_SIZE - 1);
    EXPECT_EQ(std::string(out), std::string(VERSION_SIZE - 1, 'V'));
    EXPECT_EQ(out[VERSION_SIZE], '#');

    segment()->version[0] = 0;
    EXPECT_EQ(getversion(out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Requests, ATextTheBuffersCannotHoldWholeIsNotSentAtAll)
{
    /* Two buffers left hold 128 bytes; sendtoq needs one more for the NUL. */
    struct {
        const char *what;
        int (*send)(const char *text);
        int queue;
        int len;
        bool sent;
    } cases[] = {
        {"log line that fills both", send_bbslog, BBS_QUEUE, 128, true},
        {"log line one byte over", send_bbslog, BBS_QUEUE, 129, false},
        {"log line of 200", send_bbslog, BBS_QUEUE, 200, false},
        {"formatted log line that fills both",
         [](const char *t) {
             // The result of send_lprintf is not used here, so the lambda returns the count its
             // row expects. For these rows the proof lies in the queue and the free buffers.
             send_lprintf("%s", t);
             return static_cast<int>(strlen(t));
         },
         BBS_QUEUE, 128, true},
        {"formatted log line one byte over",
         [](const char *t) {
             send_lprintf("%s", t);
             return 0;
         },
         BBS_QUEUE, 129, false},
        {"queue text whose NUL fills both", [](const char *t) { return sendtoq(t, 100); }, 100, 127, true},
        {"queue text whose NUL is one byte over", [](const char *t) { return sendtoq(t, 100); }, 100, 128, false},
        {"queue text of 200", [](const char *t) { return sendtoq(t, 100); }, 100, 200, false},
    };
    who = 5;
    std::vector<buf_block *> bufs;
    // Leaves exactly two buffers of 64 bytes. A queue text of 127 characters plus its NUL makes
    // 128 and fits; one of 128 makes 129 and does not.
    while (free_bufs() > 2)
        bufs.push_back(a_buf());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text(static_cast<size_t>(c.len), 't');
        EXPECT_EQ(c.send(text.c_str()), c.sent ? c.len : 0);
        auto got = drain_queue(c.queue);
        if (c.sent) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].line, 5);
            EXPECT_EQ(got[0].text, c.queue == BBS_QUEUE ? text : text + '\0');
        } else {
            EXPECT_TRUE(got.empty());
        }
        EXPECT_TRUE(queues_empty());
        // In a refused row some buffers may have been taken before the pool ran dry; they must be
        // back, or the next row would start with fewer than two.
        EXPECT_EQ(free_bufs(), 2) << "the buffers of a text not sent go back";
        EXPECT_EQ(free_mdbs(), NUM_MDBS);
    }
    for (buf_block *b : bufs)
        d_buf(b);
}
