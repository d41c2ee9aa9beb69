/* Queues and pools under load from several processes at once, as the host
 * and the doors use them: writers putting MDBs with text on one queue,
 * readers taking them off, and a process taking and freeing MDBs and
 * buffers all the while. */
#include "bbs.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static const int WRITERS = 4;
static const int READERS = 2;
static const int PER_WRITER = 20000;
static const int TOTAL = WRITERS * PER_WRITER;
static const int QUEUE = 100;
static const int LIMIT_SECONDS = 60;

/* What the processes share, outside the BBS segment. */
struct stress_board {
    std::atomic<int> received;
    std::atomic<int> writers_done;
    std::atomic<int> readers_done;
    std::atomic<int> failures;
    unsigned char seen[READERS][WRITERS][PER_WRITER];
    char first_failure[256];
};

static stress_board *board;

/* Count a failure; the first one is kept in words. */
static void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char *fmt, ...)
{
    if (board->failures.fetch_add(1) != 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(board->first_failure, sizeof board->first_failure, fmt, ap);
    va_end(ap);
}

/* The text writer w sends as its message seq: a header naming both, then 1 to
 * 100 bytes that follow from them, so a text of one or two buffers. */
static std::string text_of(int w, int seq)
{
    std::string s = std::to_string(w) + ":" + std::to_string(seq) + ":";
    int len = 1 + (seq * 7 + w * 13) % 100;
    for (int i = 0; i < len; i++)
        s += static_cast<char>('a' + (w * 31 + seq + i) % 26);
    return s;
}

static int past(const timespec &deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec >= deadline.tv_sec;
}

static timespec deadline_from_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += LIMIT_SECONDS;
    return t;
}

/* Queue every message of writer w in order, waiting while the pools are dry. */
static void write_all(int w)
{
    timespec deadline = deadline_from_now();
    for (int seq = 0; seq < PER_WRITER; seq++) {
        std::string text = text_of(w, seq);
        int len = static_cast<int>(text.size());
        for (;;) {
            if (past(deadline)) {
                fail("writer %d stuck at message %d", w, seq);
                _exit(1);
            }
            MDB *m = a_mdb();
            if (m == nullptr) {
                usleep(50);
                continue;
            }
            if (copy_to_buffers(text.data(), len, m) != len) {
                release_mdb(m);
                usleep(50);
                continue;
            }
            m->command = CMD_TEXT;
            m->line = static_cast<int16_t>(w);
            queue_mdb(QUEUE, m);
            break;
        }
    }
    board->writers_done.fetch_add(1);
}

/* How long a reader waits on an empty queue once every writer is done: a
 * message lost on the way never comes. */
static const int QUIET_US = 500000;

/* Take messages off the queue until all have arrived, checking each text and
 * that each writer's messages come in order. */
static void read_all(int r)
{
    timespec deadline = deadline_from_now();
    int last[WRITERS];
    for (int &l : last)
        l = -1;
    char text[512];
    int quiet_us = 0;
    while (board->received.load() < TOTAL && quiet_us < QUIET_US) {
        if (past(deadline)) {
            fail("reader %d gave up with %d received", r, board->received.load());
            _exit(1);
        }
        MDB *m = dequeue_mdb(QUEUE);
        if (m == nullptr) {
            usleep(50);
            if (board->writers_done.load() == WRITERS)
                quiet_us += 50;
            continue;
        }
        quiet_us = 0;
        int n = copy_from_buffers(text, sizeof text - 1, m);
        text[n] = 0;
        int w = -1, seq = -1;
        if (sscanf(text, "%d:%d:", &w, &seq) != 2 || w < 0 || w >= WRITERS || seq < 0 || seq >= PER_WRITER ||
            m->line != w) {
            fail("reader %d got a message it cannot read (%d bytes, line %d)", r, n, m->line);
        } else {
            if (text_of(w, seq) != text)
                fail("the text of writer %d's message %d changed on the way", w, seq);
            if (seq <= last[w])
                fail("writer %d's message %d came out of order", w, seq);
            last[w] = seq;
            board->seen[r][w][seq]++;
        }
        release_mdb(m);
        board->received.fetch_add(1);
    }
    board->readers_done.fetch_add(1);
}

/* Take and free MDBs and buffers, some with text, until the readers are done. */
static void churn()
{
    timespec deadline = deadline_from_now();
    unsigned k = 1;
    while (board->readers_done.load() < READERS && !past(deadline)) {
        k = k * 1103515245u + 12345u;
        int count = 1 + static_cast<int>(k >> 16) % 6;
        MDB *mdbs[6] = {};
        buf_block *bufs[6] = {};
        for (int i = 0; i < count; i++) {
            mdbs[i] = a_mdb();
            bufs[i] = a_buf();
            if (mdbs[i] != nullptr && i % 2 == 0)
                copy_to_buffers("churn", 5, mdbs[i]);
        }
        for (int i = 0; i < count; i++) {
            release_mdb(mdbs[i]);
            if (bufs[i] != nullptr)
                d_buf(bufs[i]);
        }
        usleep(20);
    }
}

class QueueStress : public BbsTest {};

TEST_F(QueueStress, EveryMessageArrivesOnceInOrderAndWholeAndThePoolsStayWhole)
{
    void *area = mmap(nullptr, sizeof(stress_board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    board = new (area) stress_board();

    std::vector<pid_t> pids;
    for (int r = 0; r < READERS; r++)
        pids.push_back(start_child([r] { read_all(r); }));
    pids.push_back(start_child([] { churn(); }));
    for (int w = 0; w < WRITERS; w++)
        pids.push_back(start_child([w] { write_all(w); }));
    for (pid_t pid : pids) {
        int status = wait_child(pid, (LIMIT_SECONDS + 30) * 1000);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }

    EXPECT_EQ(board->failures.load(), 0) << board->first_failure;
    EXPECT_EQ(board->received.load(), TOTAL);
    int missing = 0, doubled = 0;
    for (int w = 0; w < WRITERS; w++)
        for (int seq = 0; seq < PER_WRITER; seq++) {
            int times = 0;
            for (int r = 0; r < READERS; r++)
                times += board->seen[r][w][seq];
            missing += times == 0;
            doubled += times > 1;
        }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(segment()->queues[QUEUE], 0u);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
    munmap(area, sizeof(stress_board));
}
