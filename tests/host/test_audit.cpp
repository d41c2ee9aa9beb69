/* vantord's pool audit as it runs: a block stranded on the queue of a line
 * past the last one, and an MDB nobody holds, are logged and come back
 * once no door is attached. */
#include "vantord_runner.h"

#include <cstring>
#include <sys/shm.h>

TEST(PoolAudit, WhatIsStrandedOrHeldByNobodyComesBackWithinTenSeconds)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--lines", "2"}));
    MDB *m = a_mdb();
    ASSERT_NE(m, nullptr);
    copy_to_buffers("for a line that does not run", 28, m);
    queue_mdb(20, m);
    ASSERT_NE(a_mdb(), nullptr);
    EXPECT_EQ(segment()->nfree_mdbs, NUM_MDBS - 2);

    /* This process would count as a door: let go of the segment. */
    int id = shmget(SHM_KEY, 0, 0);
    shmdt(shm);
    shm = nullptr;

    size_t from = v.mark();
    ASSERT_TRUE(v.wait_log("pool audit: took back 1 MDBs and 0 buffers that nobody held", 12000, from));
    std::string log = v.log().substr(from);
    size_t counts = log.find("pool audit: MDBs 510 free + 1 queued = 511 of 512, buffers 511 free + 1 queued = 512 "
                             "of 512");
    size_t stranded = log.find("pool audit: took back 1 MDBs and 1 buffers stranded on the queues of idle lines");
    EXPECT_NE(counts, std::string::npos) << log;
    EXPECT_NE(stranded, std::string::npos) << log;
    EXPECT_LT(counts, stranded);
    ASSERT_NE(shm = attach_segment(id), nullptr);
    EXPECT_EQ(segment()->nfree_mdbs, NUM_MDBS);
    EXPECT_EQ(segment()->nfree_bufs, NUM_BUFS);
    EXPECT_EQ(segment()->queues[20], 0u);
}
