/* shmdump against a running host core. */
#include "bbs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

class Shmdump : public BbsTest {};

static std::string run_shmdump(const char *args)
{
    std::string cmd = std::string(getenv("QVXT_BUILD_DIR")) + "/tools/shmdump " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(Shmdump, PrintsPoolsFreeCountsAndBusyLines)
{
    host_open_line(2, "Ann Example", 80, 1, 'y');
    segment()->user[2].state = STATE_DOOR;
    segment()->user[2].pid = 4321;
    memcpy(segment()->user[2].name, "Q-TRIVIA", 9);
    MDB *m = a_mdb();
    m->command = CMD_TEXT;
    queue_mdb(2, m);

    std::string out = run_shmdump("--lines");
    EXPECT_NE(out.find("Shared memory at 80000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MDB on queue 2,  mdb=8002472c, command = 201\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Free MDBs: 511  Free buffers: 512\n"), std::string::npos) << out;
    EXPECT_NE(out.find("line  2  state 6  pid 4321  task \"Q-TRIVIA\"  user \"Ann Example\""), std::string::npos)
        << out;
    /* Reading does not disturb the host: the block is still queued. */
    EXPECT_EQ(dequeue_mdb(2), m);
    release_mdb(m);
}

TEST_F(Shmdump, AuditSaysWhetherEachPoolAddsUpAndExitsOneWhenNot)
{
    MDB *m = a_mdb();
    copy_to_buffers("queued", 6, m);
    queue_mdb(3, m);
    EXPECT_EQ(run_shmdump("--audit; echo status $?"),
              "Pool audit: MDBs 511 free + 1 queued = 512 of 512, buffers 511 free + 1 queued = 512 of 512: whole\n"
              "status 0\n");
    ASSERT_NE(a_buf(), nullptr);
    EXPECT_EQ(run_shmdump("--audit; echo status $?"),
              "Pool audit: MDBs 511 free + 1 queued = 512 of 512, buffers 510 free + 1 queued = 511 of 512: MISMATCH\n"
              "status 1\n");
}

TEST(ShmdumpWithoutBbs, SaysTheBbsIsNotRunning)
{
    EXPECT_EQ(run_shmdump(""), "Vantor BBS not running : Vantor semaphore not set.\n");
}
