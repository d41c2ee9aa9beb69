/* Line input: typed lines put on the input queue by the host core. */
#include "bbs.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class Input : public BbsTest {
protected:
    /* The fixture's process is the door on line 0, input queue 64. */
    void type(int command, const std::string &text = "")
    {
        ASSERT_EQ(host_put_input(0, command, text.data(), static_cast<int>(text.size())), 0);
    }
};

/* The three readers behind one signature; result as qgets and tqgets give it,
 * tnqgets's 202 turned into the stored length. */
struct reader {
    const char *name;
    int (*read)(char *buf, int size);
};
// The 5 seconds bound tqgets and tnqgets when no line comes; qgets takes no time-out, so it needs
// a line on the queue or on its way.
static const reader readers[] = {
    {"qgets", [](char *b, int n) { return qgets(b, n); }},
    {"tqgets", [](char *b, int n) { return tqgets(b, n, 5); }},
    {"tnqgets", [](char *b, int n) {
         int r = tnqgets(b, n, 5, inq);
         // Any other result becomes a number no length can equal: a time-out of -1 gives -999, and
         // a command gives less than -1000.
         return r == CMD_TYPED_LINE ? static_cast<int>(strlen(b)) : -1000 - r;
     }},
};

TEST_F(Input, StoresTheTypedLineWithinTheBuffer)
{
    std::string line300;
    for (int i = 0; i < 300; i++)
        line300 += static_cast<char>('a' + i % 26);
    // The size counts the terminator, so size 100 keeps 99 of the 300 bytes. The string with a NUL
    // is built with its length, or it would stop at "ab" before it was queued.
    struct {
        const char *name;
        std::string typed;
        int size;
        std::string want;
    } cases[] = {
        {"size 1 stores an empty string", "hello", 1, ""},
        {"300 bytes read with size 100", line300, 100, line300.substr(0, 99)},
        {"a NUL inside the line ends it", std::string("ab\0cd", 5), 32, "ab"},
        {"an empty line", "", 32, ""},
        {"exactly size - 1 bytes", "abcd", 5, "abcd"},
    };
    for (const reader &r : readers) {
        for (auto &c : cases) {
            type(CMD_TYPED_LINE, c.typed);
            // Eight spare bytes keep a small overrun inside the vector, where the '#' just past
            // the size shows it.
            std::vector<char> buf(static_cast<size_t>(c.size) + 8, '#');
            EXPECT_EQ(r.read(buf.data(), c.size), static_cast<int>(c.want.size())) << r.name << ": " << c.name;
            EXPECT_EQ(std::string(buf.data()), c.want) << r.name << ": " << c.name;
            EXPECT_EQ(buf[static_cast<size_t>(c.size)], '#') << r.name << ": wrote past the buffer";
            // The cut-off rest of a long line must not stay queued for the next read.
            EXPECT_TRUE(queues_empty()) << r.name << ": " << c.name;
        }
    }
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
}

TEST_F(Input, SizeZeroConsumesTheLineAndStoresNothing)
{
    // Reading back "##" shows that not even a terminator was written.
    char buf[4] = "##";
    type(CMD_TYPED_LINE, "hello");
    EXPECT_EQ(qgets(buf, 0), 0);
    type(CMD_TYPED_LINE, "hello");
    EXPECT_EQ(tnqgets(buf, 0, 1, inq), CMD_TYPED_LINE);
    EXPECT_STREQ(buf, "##");
    EXPECT_TRUE(queues_empty());
}

TEST_F(Input, RepliesAheadOfALineAreDropped)
{
    for (const reader &r : readers) {
        type(CMD_DRAINED);
        type(CMD_TYPED_LINE, "after");
        char buf[16];
        EXPECT_EQ(r.read(buf, sizeof buf), 5) << r.name;
        EXPECT_STREQ(buf, "after") << r.name;
        EXPECT_TRUE(queues_empty()) << r.name;
    }
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Input, EndOfTaskAheadOfALineEndsTheProcess)
{
    struct {
        const char *name;
        // tnqgets is not listed because it returns the command to its caller instead of ending the
        // process.
        void (*call)();
    } cases[] = {
        {"qgets", [] {
             char buf[16];
             qgets(buf, sizeof buf);
         }},
        {"tqgets", [] {
             char buf[16];
             tqgets(buf, sizeof buf, 5);
         }},
    };
    for (auto &c : cases) {
        type(CMD_END_TASK);
        type(CMD_TYPED_LINE, "unread");
        // The call runs in a child, so its exit does not take the test with it; empty output
        // proves that the call never returned.
        child_result r = run_child([&c] {
            c.call();
            printf("went on\n");
        });
        EXPECT_TRUE(r.exited_with(0)) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        auto left = drain_queue(inq);
        // Draining also clears the queue for the next case, and the count must hold before left[0]
        // is used.
        ASSERT_EQ(left.size(), 1u) << c.name;
        EXPECT_EQ(left[0].command, CMD_TYPED_LINE);
        EXPECT_EQ(left[0].text, "unread");
    }
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Input, TnqgetsReportsTheEndOfTaskAndLeavesTheLine)
{
    type(CMD_END_TASK);
    type(CMD_TYPED_LINE, "next");
    char buf[16] = "";
    EXPECT_EQ(tnqgets(buf, sizeof buf, 5, inq), CMD_END_TASK);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(tnqgets(buf, sizeof buf, 5, inq), CMD_TYPED_LINE);
    EXPECT_STREQ(buf, "next");
    EXPECT_TRUE(queues_empty());
}

TEST_F(Input, TnqgetsReadsTheQueueItIsGiven)
{
    MDB *m = a_mdb();
    m->command = CMD_TYPED_LINE;
    copy_to_buffers("elsewhere", 9, m);
    queue_mdb(100, m);
    type(CMD_TYPED_LINE, "own");
    char buf[16];
    EXPECT_EQ(tnqgets(buf, sizeof buf, 1, 100), CMD_TYPED_LINE);
    EXPECT_STREQ(buf, "elsewhere");
    EXPECT_EQ(tnqgets(buf, sizeof buf, 0, 100), -1);
    // Numbers outside the queue range give the same -1 as a time-out.
    for (int q : {-1, NUM_QUEUES, 1000})
        EXPECT_EQ(tnqgets(buf, sizeof buf, 0, q), -1) << q;
    EXPECT_EQ(drain_queue(inq).size(), 1u);
}

TEST_F(Input, TimeOutsCountWholeSeconds)
{
    char buf[16];
    auto t0 = steady_clock::now();
    EXPECT_EQ(tqgets(buf, sizeof buf, 0), -1);
    auto took = steady_clock::now() - t0;
    // Even a time-out of 0 pauses once before giving up.
    EXPECT_GE(took, milliseconds(75)) << "one poll and one sleep";
    EXPECT_LT(took, milliseconds(400));

    t0 = steady_clock::now();
    EXPECT_EQ(tnqgets(buf, sizeof buf, 1, inq), -1);
    took = steady_clock::now() - t0;
    EXPECT_GE(took, milliseconds(75));
    EXPECT_LT(took, milliseconds(1300));

    // The reply is taken off the queue, yet the call still times out.
    type(CMD_DRAINED);
    EXPECT_EQ(tqgets(buf, sizeof buf, 0), -1) << "a reply is no line";
    EXPECT_TRUE(queues_empty());
}

/* Wait until the wall clock is 0.9 s into a second: a time-out counted in
 * whole seconds of it would end some 0.1 s later. */
static void just_before_a_wall_clock_second()
{
    timespec now;
    do {
        usleep(5000);
        // Polling every 5 ms gives several chances to hit the 50 ms window; a late wake-up past it
        // waits for the next second.
        clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_nsec < 900000000 || now.tv_nsec > 950000000);
}

TEST_F(Input, ATimeOutLastsAtLeastTheSecondsAskedAndOnePauseMore)
{
    struct {
        const char *name;
        int (*read)(char *buf, int seconds);
        int seconds;
    } cases[] = {
        {"tqgets", [](char *b, int s) { return tqgets(b, 16, s); }, 1},
        {"tnqgets", [](char *b, int s) { return tnqgets(b, 16, s, inq); }, 1},
        {"tqgets", [](char *b, int s) { return tqgets(b, 16, s); }, 2},
    };
    for (auto &c : cases) {
        char buf[16];
        just_before_a_wall_clock_second();
        auto t0 = steady_clock::now();
        EXPECT_EQ(c.read(buf, c.seconds), -1) << c.name;
        long long ms = std::chrono::duration_cast<milliseconds>(steady_clock::now() - t0).count();
        EXPECT_GE(ms, c.seconds * 1000) << c.name << " " << c.seconds;
        // One pause of 80 ms plus 120 ms of slack: a time-out of 1 second must take from 1000 to
        // 1199 ms.
        EXPECT_LT(ms, c.seconds * 1000 + 80 + 120) << c.name << " " << c.seconds;
    }
}

TEST_F(Input, ReadersWaitForALineFromAnotherProcess)
{
    for (const reader &r : readers) {
        pid_t pid = start_child([] {
            usleep(250000);
            host_put_input(0, CMD_TYPED_LINE, "late", 4);
        });
        char buf[16];
        auto t0 = steady_clock::now();
        EXPECT_EQ(r.read(buf, sizeof buf), 4) << r.name;
        // The bound is below the child's 250 ms because its sleep may begin before t0 is taken.
        EXPECT_GE(steady_clock::now() - t0, milliseconds(200)) << r.name;
        EXPECT_STREQ(buf, "late") << r.name;
        EXPECT_NE(wait_child(pid, 5000), -1);
    }
}
