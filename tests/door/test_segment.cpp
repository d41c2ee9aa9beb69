/* Formatting, dumping and attaching the segment. */
#include "bbs.h"

#include <cstdio>
#include <sys/shm.h>
#include <unistd.h>

// Checks the layout of the shared segment, its printed dump, and how processes create and attach
// it. Links inside the segment are numbers counted from SHM_BASE instead of pointers, so each
// process can follow them from its own mapping address. Code that prints or may exit runs in a
// child whose output is compared as text. The SegmentOwner tests do without the fixture because
// they create the segment under SHM_KEY themselves and have to remove it again.
class Segment : public BbsTest {};

TEST_F(Segment, ClearSharedMemChainsBothPoolsInAddressOrder)
{
    bbs_segment *seg = segment();
    // Dirties fields in different parts of the segment, including a queue head and the free count,
    // so that the reset of each is visible.
    seg->bbs_word0 = 7;
    seg->bbs_word1 = 9;
    seg->term[5].bbs_w74 = 3;
    seg->queues[BBS_QUEUE] = to_link(&seg->mdbs[3]);
    seg->nfree_mdbs = 1;
    clear_shared_mem();
    EXPECT_EQ(seg->bbs_word0, 0);
    EXPECT_EQ(seg->bbs_word1, 0);
    EXPECT_EQ(seg->term[5].bbs_w74, 0);
    // Buffers start at offset 112420 and take 72 bytes each, MDBs start at 149292 and take 16. The
    // first buffer therefore links to 112492, and a link of 0 ends each chain.
    EXPECT_EQ(seg->free_bufs, SHM_BASE + 112420);
    EXPECT_EQ(seg->free_mdbs, SHM_BASE + 149292);
    EXPECT_EQ(seg->bufs[0].next, SHM_BASE + 112420 + 72);
    EXPECT_EQ(seg->bufs[511].next, 0u);
    EXPECT_EQ(seg->mdbs[0].link, SHM_BASE + 149292 + 16);
    EXPECT_EQ(seg->mdbs[511].link, 0u);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
    EXPECT_TRUE(queues_empty());
}

TEST_F(Segment, ShowSharedMemPrintsPoolsAndBusyQueues)
{
    child_result r = run_child([] { show_shared_mem(); });
    // These are link values in hex, not mapped addresses: 112420 is 1b724 and 149292 is 2472c.
    // They stay the same wherever the segment is attached.
    EXPECT_EQ(r.out, "Shared memory at 80000000\n"
                     "MDBS at 8002472c,  FREE = 8002472c, link = 8002473c\n"
                     "Buffer at 8001b724, FREE = 8001b724, link = 8001b76c\n");

    MDB *m = a_mdb();
    m->command = -5;
    queue_mdb(BBS_QUEUE, m);
    r = run_child([] { show_shared_mem(); });
    EXPECT_NE(r.out.find("MDB on queue 128,  mdb=8002472c, command = -5\n"), std::string::npos) << r.out;
    release_mdb(dequeue_mdb(BBS_QUEUE));

    // With the pool empty the head is 0, and the dump must print a link of 0 as well instead of
    // following it.
    std::vector<MDB *> all;
    while (MDB *x = a_mdb())
        all.push_back(x);
    r = run_child([] { show_shared_mem(); });
    EXPECT_NE(r.out.find("FREE = 0, link = 0\n"), std::string::npos) << r.out;
    for (MDB *x : all)
        d_mdb(x);
}

TEST_F(Segment, LinksWorkWhereverAProcessAttaches)
{
    MDB *m = a_mdb();
    m->command = CMD_TEXT;
    // At 64 bytes a buffer, 100 bytes need two, so the link between buffers is followed at the new
    // address too, not just the one from the MDB.
    copy_to_buffers(std::string(100, 'p').c_str(), 100, m);
    queue_mdb(30, m);
    char *parent_at = shm;

    child_result r = run_child([parent_at] {
        /* The inherited mapping stays, so the new one lands elsewhere. */
        shm = attach_segment(shmget(SHM_KEY, 0, 0));
        printf("moved=%d\n", shm != parent_at);
        MDB *got = dequeue_mdb(30);
        char text[200];
        int n = copy_from_buffers(text, sizeof text, got);
        printf("text=%d %s\n", n, std::string(text, static_cast<size_t>(n)) == std::string(100, 'p') ? "same" : "differs");
        release_mdb(got);
        // The reply tests the other direction: links written through the child's mapping must be
        // readable through the parent's.
        MDB *reply = a_mdb();
        reply->command = CMD_DRAINED;
        copy_to_buffers("from afar", 9, reply);
        queue_mdb(31, reply);
    });
    EXPECT_EQ(r.out, "moved=1\ntext=100 same\n");
    auto rows = drain_queue(31);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].command, CMD_DRAINED);
    EXPECT_EQ(rows[0].text, "from afar");
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
}

TEST(SegmentOwner, ShmInitCreatesAndReopens)
{
    child_result r = run_child([] {
        char *a = shm_init();
        int id = shmget(SHM_KEY, 0, 0);
        struct shmid_ds ds;
        shmctl(id, IPC_STAT, &ds);
        printf("size=%zu mode=%o\n", static_cast<size_t>(ds.shm_segsz), ds.shm_perm.mode & 0777);
        // The second call must find the existing segment and keep its id, not make a new one.
        shm_init();
        printf("same=%d\n", shmget(SHM_KEY, 0, 0) == id && a != nullptr);
        shmctl(id, IPC_RMID, nullptr);
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "size=158048 mode=660\nsame=1\n");
}

TEST(SegmentOwner, ShmInitFailureReportsErrnoAndExitsZero)
{
    // A segment of 100 bytes already holds the key, so asking for the full size fails with EINVAL,
    // which is 22 on Linux. The number goes to standard output and the words to standard error.
    int small = shmget(SHM_KEY, 100, IPC_CREAT | 0660);
    ASSERT_NE(small, -1);
    child_result r = run_child([] { shm_init(); printf("went on\n"); });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "Error allocating shared mem struct : 22\n");
    EXPECT_EQ(r.err, "Error allocating shared mem struct : Invalid argument\n");
    shmctl(small, IPC_RMID, nullptr);
}
