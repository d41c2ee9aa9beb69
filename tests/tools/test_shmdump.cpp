/* shmdump against a running host core. */
#include "bbs.h"
#include "files.h"
#include "program.h"

#include <cstring>
#include <string>
#include <vector>

// Puts known state into the host core's segment from inside the test, then runs the built shmdump
// as a separate process and compares its text and exit status with that state. Both run helpers
// merge standard error into standard output, so a complaint from the tool also breaks an exact
// comparison. The two tests with a host hand back the blocks and buffers they took; the last one
// uses no fixture and expects the tool to find no host.
class Shmdump : public BbsTest {};

/* shmdump run with args: what it printed (standard output and error
 * together), and how it exited. */
static program_result shmdump_run(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{build_path("tools/shmdump")};
    argv.insert(argv.end(), args.begin(), args.end());
    program_options o;
    o.merge_err = true;
    return run_program(argv, o);
}

static std::string run_shmdump(const std::vector<std::string> &args) { return shmdump_run(args).out; }

TEST_F(Shmdump, PrintsPoolsFreeCountsAndBusyLines)
{
    host_open_line(2, "Ann Example", 80, 1, 'y');
    segment()->user[2].state = STATE_DOOR;
    segment()->user[2].pid = 4321;
    memcpy(segment()->user[2].name, "Q-TRIVIA", 9);
    // Taking one block leaves 511 of the 512 MDBs free; no text is attached, so all 512 buffers
    // stay free.
    MDB *m = a_mdb();
    m->command = CMD_TEXT;
    queue_mdb(2, m);

    std::string out = run_shmdump({"--lines"});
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
    program_result whole = shmdump_run({"--audit"});
    EXPECT_EQ(whole.out,
              "Pool audit: MDBs 511 free + 1 queued = 512 of 512, buffers 511 free + 1 queued = 512 of 512: whole\n");
    EXPECT_TRUE(whole.exited_with(0));
    // A buffer that is taken but attached to no queued block counts neither as free nor as queued:
    // 510 + 1 = 511, one short of 512.
    buf_block *held = a_buf();
    ASSERT_NE(held, nullptr);
    program_result short_one = shmdump_run({"--audit"});
    EXPECT_EQ(short_one.out,
              "Pool audit: MDBs 511 free + 1 queued = 512 of 512, buffers 510 free + 1 queued = 511 of 512: MISMATCH\n");
    EXPECT_TRUE(short_one.exited_with(1));
    d_buf(held);
    drain_queue(3);
}

TEST(ShmdumpWithoutBbs, SaysTheBbsIsNotRunning)
{
    EXPECT_EQ(run_shmdump({}), "Vantor BBS not running : Vantor semaphore not set.\n");
}
