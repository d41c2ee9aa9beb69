/* Pools and queues through the real segment and semaphores. */
#include "bbs.h"

#include <cstring>

// Checks the MDB and buffer pools and the message queues built on them, working on the shared
// segment that BbsTest sets up. Text goes into an MDB as a chain of buffers of up to 64 bytes, the
// MDB then travels through a numbered queue, and release_mdb gives everything back. Most tests
// therefore end by comparing the free counts with NUM_MDBS and NUM_BUFS, so a leaked MDB or buffer
// shows up as a failure. Whatever a test takes or dequeues it must also hand back, through
// release_mdb, d_mdb or d_buf.
class Pools : public BbsTest {};

static MDB *mdb_with_text(const std::string &text)
{
    MDB *m = a_mdb();
    copy_to_buffers(text.data(), static_cast<int>(text.size()), m);
    return m;
}

// Walks the chain through from_link, since the segment stores links rather than pointers; a link
// of 0 ends the walk, so an MDB without buffers gives an empty list.
static std::vector<int> chain_lengths(const MDB *m)
{
    std::vector<int> lens;
    for (buf_block *b = from_link<buf_block>(m->buffers); b; b = from_link<buf_block>(b->next))
        lens.push_back(b->len);
    return lens;
}

TEST_F(Pools, FormattedSegmentHasFullPoolsAndEmptyQueues)
{
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
    EXPECT_TRUE(queues_empty());
}

TEST_F(Pools, CopyToBuffersSplitsIntoSixtyFourByteBuffers)
{
    // 130 bytes split as 64 + 64 + 2, and 65 spill a single byte into a second buffer. Zero and
    // negative counts must take no buffer and return 0.
    struct {
        int count;
        std::vector<int> lens;
    } cases[] = {
        {130, {64, 64, 2}}, {64, {64}}, {65, {64, 1}}, {1, {1}}, {0, {}}, {-5, {}},
    };
    std::string src(200, 'x');
    for (auto &c : cases) {
        MDB *m = a_mdb();
        EXPECT_EQ(copy_to_buffers(src.data(), c.count, m), c.count > 0 ? c.count : 0) << c.count;
        EXPECT_EQ(chain_lengths(m), c.lens) << c.count;
        release_mdb(m);
    }
    EXPECT_EQ(free_bufs(), NUM_BUFS);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Pools, CopyToBuffersAppendsAfterTheLastBuffer)
{
    MDB *m = mdb_with_text("hello ");
    copy_to_buffers("world", 5, m);
    char out[32];
    int n = copy_from_buffers(out, sizeof out, m);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "hello world");
    // The append starts a new buffer even though the first has 58 bytes left, hence 6 and 5 rather
    // than one buffer of 11.
    EXPECT_EQ(chain_lengths(m), (std::vector<int>{6, 5}));
    release_mdb(m);
}

TEST_F(Pools, CopyStopsWhenTheBufferPoolRunsDry)
{
    std::vector<buf_block *> held;
    // Leaves two buffers free, so only 2 * 64 = 128 of the 200 bytes below fit and the copy
    // returns that short count.
    while (free_bufs() > 2)
        held.push_back(a_buf());
    std::string src(200, 'a');
    MDB *m = a_mdb();
    EXPECT_EQ(copy_to_buffers(src.data(), 200, m), 128);
    EXPECT_EQ(free_bufs(), 0);
    EXPECT_EQ(segment()->free_bufs, 0u);
    EXPECT_EQ(a_buf(), nullptr);
    release_mdb(m);
    EXPECT_EQ(free_bufs(), 2);
    for (buf_block *b : held)
        d_buf(b);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
}

TEST_F(Pools, CopyFromBuffersHonoursRoomAndSkipsBadLengths)
{
    std::string src;
    for (int i = 0; i < 130; i++)
        src += static_cast<char>('A' + i % 26);
    MDB *m = mdb_with_text(src);
    char out[200];
    EXPECT_EQ(copy_from_buffers(out, 10, m), 10);
    EXPECT_EQ(std::string(out, 10), src.substr(0, 10));

    buf_block *second = from_link<buf_block>(from_link<buf_block>(m->buffers)->next);
    // 65 is more than a buffer holds, so the copy must skip this buffer yet go on to the third: 64
    // + 2 = 66 bytes, with the text resuming at offset 128.
    second->len = 65;
    EXPECT_EQ(copy_from_buffers(out, sizeof out, m), 66);
    EXPECT_EQ(std::string(out, 66), src.substr(0, 64) + src.substr(128, 2));
    second->len = 0;
    EXPECT_EQ(copy_from_buffers(out, sizeof out, m), 66);
    release_mdb(m);
}

TEST_F(Pools, MdbPoolHoldsExactly512)
{
    std::vector<MDB *> taken;
    for (int i = 0; i < NUM_MDBS; i++) {
        MDB *m = a_mdb();
        ASSERT_NE(m, nullptr) << i;
        // A stale link would make release_mdb free the MDBs behind it as well, so a fresh MDB must
        // come with none.
        EXPECT_EQ(m->link, 0u);
        EXPECT_EQ(m->buffers, 0u);
        taken.push_back(m);
    }
    EXPECT_EQ(a_mdb(), nullptr);
    EXPECT_EQ(free_mdbs(), 0);
    for (MDB *m : taken)
        d_mdb(m);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Pools, QueuesAreFirstInFirstOut)
{
    MDB *a = a_mdb(), *b = a_mdb(), *c = a_mdb();
    a->command = 1;
    b->command = 2;
    c->command = 3;
    queue_mdb(5, a);
    queue_mdb(5, b);
    message_out(5, c);
    EXPECT_EQ(dequeue_mdb(5), a);
    // b and c are still queued behind a here; dequeuing has to cut the link, or releasing a would
    // take them along.
    EXPECT_EQ(a->link, 0u);
    EXPECT_EQ(recvmsg(5), b);
    EXPECT_EQ(dequeue_mdb(5), c);
    EXPECT_EQ(dequeue_mdb(5), nullptr);
    release_mdb(a);
    release_mdb(b);
    release_mdb(c);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Pools, ReleaseGivesBackBuffersAndTheChainBehind)
{
    MDB *m = mdb_with_text(std::string(130, 'z'));
    EXPECT_EQ(free_bufs(), NUM_BUFS - 3);
    EXPECT_EQ(free_mdbs(), NUM_MDBS - 1);
    release_mdb(m);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);

    MDB *head = mdb_with_text("one");
    MDB *tail = mdb_with_text("two");
    // Releasing the head alone must free both MDBs and their buffers, as release_mdb follows link.
    head->link = to_link(tail);
    release_mdb(head);
    release_mdb(nullptr);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Pools, QueuedMdbBringsItsChainAlong)
{
    MDB *head = a_mdb(), *tail = a_mdb();
    head->link = to_link(tail);
    queue_mdb(7, head);
    EXPECT_EQ(dequeue_mdb(7), head);
    // The chain was queued with one call but comes out one MDB at a time, so each is given back
    // separately.
    EXPECT_EQ(dequeue_mdb(7), tail);
    d_mdb(head);
    d_mdb(tail);
}

TEST_F(Pools, CleanAndEmptyQueueReleaseEverything)
{
    for (int i = 0; i < 3; i++) {
        queue_mdb(9, mdb_with_text("x"));
        queue_mdb(10, mdb_with_text("y"));
    }
    clean_queue(9);
    empty_queue(10);
    EXPECT_TRUE(queues_empty());
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
}

TEST_F(Pools, SendBbslogQueuesALogRequest)
{
    who = 3;
    std::string hundred(100, 'L');
    EXPECT_EQ(send_bbslog(hundred.c_str()), 100);
    // An empty text still queues a request, although the return value is 0, the same as when no
    // MDB is free.
    EXPECT_EQ(send_bbslog(""), 0);
    MDB *m = dequeue_mdb(BBS_QUEUE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->command, CMD_LOG);
    EXPECT_EQ(m->line, 3);
    EXPECT_EQ(chain_lengths(m), (std::vector<int>{64, 36}));
    release_mdb(m);
    auto rest = drain_queue(BBS_QUEUE);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].command, CMD_LOG);
    EXPECT_EQ(rest[0].text, "");
}

TEST_F(Pools, SendBbslogWithoutAFreeMdbSendsNothing)
{
    std::vector<MDB *> taken;
    while (MDB *m = a_mdb())
        taken.push_back(m);
    EXPECT_EQ(send_bbslog("lost"), 0);
    EXPECT_TRUE(queues_empty());
    for (MDB *m : taken)
        d_mdb(m);
}

TEST_F(Pools, WaitformsgWaitsForAnotherProcess)
{
    pid_t pid = start_child([] {
        // The delay lets the parent reach waitformsg while the queue is still empty, so that it
        // really has to wait.
        usleep(200000);
        MDB *m = a_mdb();
        m->command = 77;
        queue_mdb(20, m);
    });
    MDB *m = waitformsg(20);
    EXPECT_EQ(m->command, 77);
    release_mdb(m);
    EXPECT_NE(wait_child(pid, 5000), -1);
}
