/* Start-up: finding the BBS, attaching, and finding the line by its terminal. */
#include "bbs.h"

#include <cstdio>
#include <cstring>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

class Startup : public BbsTest {};

/* Run init in a child whose standard input is the slave of pty; the child
 * prints the line it found. */
static child_result init_on(const test_pty &pty)
{
    int fd = pty.slave;
    return run_child([fd] {
        // init looks at descriptor 0, so the slave has to be in place before the call.
        dup2(fd, 0);
        int line = init();
        printf("who=%d inq=%d outq=%d\n", line, inq, outq);
    });
}

TEST_F(Startup, InitFindsTheFirstActiveSlotWithItsTerminal)
{
    test_pty pty = open_test_pty();
    struct {
        std::vector<std::pair<int, bool>> slots; /* line, active */
        int expect;
    } cases[] = {
        {{{4, true}}, 4},
        {{{2, true}, {6, true}}, 2},
        {{{1, false}, {5, true}}, 5},
        {{{0, false}, {3, true}, {7, true}}, 3},
    };
    for (auto &c : cases) {
        // Wipes what the previous row left: each line gets a name that matches no pty and is then
        // made inactive.
        for (int l = 0; l < MAX_LINES; l++) {
            host_set_terminal(l, "/dev/pts/none");
            host_clear_terminal(l);
        }
        for (auto &s : c.slots) {
            host_set_terminal(s.first, pty.name.c_str());
            // The clear has to come second, because setting a terminal makes the slot active.
            if (!s.second)
                host_clear_terminal(s.first);
        }
        child_result r = init_on(pty);
        EXPECT_TRUE(r.exited_with(0));
        char want[64];
        snprintf(want, sizeof want, "who=%d inq=%d outq=%d\n", c.expect, 64 + c.expect, c.expect);
        EXPECT_EQ(r.out, want);
    }
    EXPECT_TRUE(queues_empty());
    close_test_pty(pty);
}

TEST_F(Startup, NoMatchingTerminalLogsAndExitsZero)
{
    test_pty pty = open_test_pty();
    host_set_terminal(2, pty.name.c_str());
    host_clear_terminal(2);
    child_result r = init_on(pty);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "");
    auto log = drain_queue(BBS_QUEUE);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, CMD_LOG);
    EXPECT_EQ(log[0].text, "Terminal name not found!");
    // The search ran through the 8 lines without a match, and the message carries the number where
    // it stopped.
    EXPECT_EQ(log[0].line, 8);
    close_test_pty(pty);
}

TEST_F(Startup, StandardInputWithoutATerminalIsAFailedLookup)
{
    child_result r = run_child([] {
        int p[2];
        // A pipe has no terminal name, and init must treat that like a name that is not in the
        // table.
        if (pipe(p) == 0)
            dup2(p[0], 0);
        init();
        printf("found a line\n");
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "");
    auto log = drain_queue(BBS_QUEUE);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Terminal name not found!");
}

TEST_F(Startup, NoLinesMeansNoMatch)
{
    test_pty pty = open_test_pty();
    host_set_terminal(0, pty.name.c_str());
    segment()->numlines = 0;
    child_result r = init_on(pty);
    EXPECT_TRUE(r.exited_with(0));
    auto log = drain_queue(BBS_QUEUE);
    ASSERT_EQ(log.size(), 1u);
    // With no lines to search, the number stays at 0.
    EXPECT_EQ(log[0].line, 0);
    close_test_pty(pty);
}

TEST_F(Startup, TooManyLinesNeverReadsPastTheTerminalTable)
{
    test_pty pty = open_test_pty();
    // Far more lines than the table holds. The search must still reach the last slot, 63, and then
    // stop at MAX_LINES instead of trusting this count.
    segment()->numlines = 1000;
    host_set_terminal(63, pty.name.c_str());
    child_result r = init_on(pty);
    EXPECT_EQ(r.out, "who=63 inq=127 outq=63\n");
    host_clear_terminal(63);
    r = init_on(pty);
    EXPECT_EQ(r.out, "");
    auto log = drain_queue(BBS_QUEUE);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].line, MAX_LINES);
    close_test_pty(pty);
}

TEST_F(Startup, UtilInitTakesLineZero)
{
    child_result r = run_child([] {
        // A value other than 0 shows that util_init sets who itself.
        who = 5;
        util_init();
        printf("who=%d inq=%d outq=%d numlines=%d own=%d\n", who, inq, outq, numlines,
               myuser == &segment()->user[0] && myacct == &segment()->acnt[0] && cfg == &segment()->cfg);
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "who=0 inq=64 outq=0 numlines=8 own=1\n");
}

/* Number of attachments of the segment, as the kernel counts them. */
static int attachments()
{
    struct shmid_ds ds;
    // With size 0 and no flags, shmget only looks up an existing segment and never creates one.
    int id = shmget(SHM_KEY, 0, 0);
    return id != -1 && shmctl(id, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : -1;
}

TEST_F(Startup, StoppedBbsPrintsTheNotRunningLineWithoutAttaching)
{
    // A value of 1 marks the BBS as stopped; the test below uses 0 for a running one.
    sem_setval(semid, SEM_ACTIVE, 1);
    child_result r = run_child([] {
        // The fork passed the parent's attachment on to this child. Dropping it leaves the test
        // process as the only one counted, so a result above 1 would mean that util_init attached.
        shmdt(shm);
        // util_init exits the process, so the count is taken in an exit handler and printed after
        // the message.
        atexit([] { printf("attachments=%d\n", attachments()); });
        util_init();
        printf("went on\n");
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "Vantor BBS not running : Vantor semaphore not set.\nattachments=1\n");
}

TEST(StartupWithoutBbs, MissingSemaphoresOrSegmentPrintTheReason)
{
    child_result r = run_child([] { util_init(); });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "Vantor BBS not running : Vantor semaphore not set.\n");

    // With the semaphores present and SEM_ACTIVE at 0 the first check passes, and the missing
    // segment becomes the reason.
    int sid = sem_create(SEM_KEY, SEM_COUNT);
    ASSERT_NE(sid, -1);
    sem_setval(sid, SEM_ACTIVE, 0);
    r = run_child([] { util_init(); });
    EXPECT_EQ(r.out, "Vantor BBS not running : shmget failed\n");

    // A segment of half the size exists under the key, but shmget refuses a request larger than
    // the segment, so the message is the same as for a missing one.
    int small = shmget(SHM_KEY, SHM_SIZE / 2, IPC_CREAT | 0660);
    ASSERT_NE(small, -1);
    r = run_child([] { util_init(); });
    EXPECT_EQ(r.out, "Vantor BBS not running : shmget failed\n");
    // Removed by hand, as there is no fixture here and System V objects outlive the process.
    shmctl(small, IPC_RMID, nullptr);
    semctl(sid, 0, IPC_RMID);
}
