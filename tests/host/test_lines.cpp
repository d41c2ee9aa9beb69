/* vantord's lines over their life: login, who's online, hang-ups while a
 * door runs, busy lines, start-up and shutdown. */
#include "vantord_runner.h"

#include <csignal>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(Login, OneNameIsOnOneLineOnly)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client first;
    ASSERT_TRUE(first.connect_to(v.port));
    ASSERT_TRUE(login(first, "Ada Lovelace"));

    /* The right password for a name in use, in another letter case. */
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(c.wait_text("User name: "));
    c.send("ada lovelace\r\n");
    ASSERT_TRUE(c.wait_text("Password: "));
    c.send(std::string(TEST_PASSWORD) + "\r\n");
    EXPECT_TRUE(c.wait_text("That name is in use on line 0."));
    // The refused caller goes on over the same connection, so a name in use does not cost the
    // call.
    ASSERT_TRUE(login(c, std::string(30, 'n')));
    EXPECT_NE(c.text.find("You are on line 1.\r\n"), std::string::npos);
    EXPECT_TRUE(v.wait_log("L1 login: " + std::string(30, 'n')));

    first.send("w\r\n");
    // The name column is 30 wide with two blanks after it: 12 letters and 20 blanks here, 30
    // letters and 2 blanks in the next row.
    EXPECT_TRUE(first.wait_text("   0  Ada Lovelace                    at the menu\r\n"));
    EXPECT_TRUE(first.wait_text("   1  " + std::string(30, 'n') + "  at the menu\r\n"));
}

TEST(Login, TooManyWrongNamesHangUp)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    for (int i = 0; i < 6; i++) {
        // Waiting for each new prompt shows that the host took the tries one by one; the sixth
        // ends the call.
        ASSERT_TRUE(c.wait_text("User name: "));
        c.send("x\r\n");
    }
    EXPECT_TRUE(c.wait_text("Too many tries"));
    EXPECT_TRUE(c.wait_closed());
    /* A caller who never logged in held no line. */
    EXPECT_TRUE(v.wait_log("L- hang-up: too many login tries"));
    EXPECT_EQ(v.log().find("L0 "), std::string::npos) << v.log();
}

TEST(LineTable, EveryLineHasItsPtyInTheTerminalTable)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--lines", "3"}));
    bbs_segment *seg = segment();
    EXPECT_EQ(seg->numlines, 3);
    for (int l = 0; l < 3; l++) {
        EXPECT_EQ(std::string(seg->term[l].tty).rfind("/dev/pts/", 0), 0u) << seg->term[l].tty;
        EXPECT_EQ(seg->term[l].active, 0);
        EXPECT_EQ(seg->user[l].inq, 64 + l);
        EXPECT_EQ(seg->user[l].outq, l);
    }
    EXPECT_NE(std::string(seg->term[0].tty), seg->term[1].tty);
    // The first entry past the three lines asked for stays empty.
    EXPECT_EQ(seg->term[3].tty[0], 0);
}

TEST(LineTable, ACallerPastTheLastLineIsTurnedAway)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--lines", "1"}));
    /* Callers at the login hold no line: two log in side by side, and the
     * one who finishes second finds the line taken. */
    tn_client first, second, third;
    ASSERT_TRUE(first.connect_to(v.port));
    ASSERT_TRUE(second.connect_to(v.port));
    // The second caller must reach the prompt before the first one logs in, or it would be turned
    // away on connecting, which is the third caller's case.
    ASSERT_TRUE(second.wait_text("User name: "));
    ASSERT_TRUE(login(first, "First In"));
    for (const char *step : {"NEW", "Second In", TEST_PASSWORD, TEST_PASSWORD})
        second.send(std::string(step) + "\r\n");
    EXPECT_TRUE(second.wait_text("All lines are busy just now", 10000)) << second.text;
    EXPECT_TRUE(second.wait_closed());
    /* With the line held by a logged-in caller, the next is turned away at
     * once. */
    ASSERT_TRUE(third.connect_to(v.port));
    EXPECT_TRUE(third.wait_text("All lines are busy"));
    EXPECT_TRUE(third.wait_closed());
    EXPECT_TRUE(v.wait_log("refused: all lines are busy"));
}

class Hangup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(v.start({"--door", echo_door_entry(), "--grace", "0.5", "--kill-step", "0.3"}));
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(login(c, "Dropper"));
        ASSERT_TRUE(enter_echo_door(c));
    }
    /* The line is free, and the next caller gets it. */
    void expect_line_reused()
    {
        // The log line is awaited first, because the segment is cleared by another process and
        // could be read too early.
        ASSERT_TRUE(v.wait_log("L0 line free"));
        EXPECT_EQ(segment()->user[0].state, 0);
        EXPECT_EQ(segment()->user[0].pid, 0);
        EXPECT_EQ(segment()->term[0].active, 0);
        tn_client next;
        ASSERT_TRUE(next.connect_to(v.port));
        // The same name is used on purpose: had the hang-up left it marked as in use, this login
        // would be refused.
        ASSERT_TRUE(login(next, "Dropper"));
        EXPECT_NE(next.text.find("You are on line 0.\r\n"), std::string::npos);
        expect_pools_clean();
    }
    // Members are destroyed in reverse order, so the caller goes before the host.
    vantord_proc v;
    tn_client c;
};

TEST_F(Hangup, TheDoorGetsItsEndOfTaskAndEnds)
{
    c.close_now();
    EXPECT_TRUE(v.wait_log("L0 hang-up: 127.0.0.1:"));
    EXPECT_TRUE(v.wait_log("L0 door E (Echo) told to end: its caller has gone"));
    EXPECT_TRUE(v.wait_log("L0 door E (Echo) ended: exit status 0"));
    // The exit is already logged here, so this shows that the door left on its own before any
    // signal was due.
    EXPECT_EQ(v.log().find("still running"), std::string::npos);
    expect_line_reused();
}

TEST_F(Hangup, ADoorThatIgnoresItIsKilledOnTheSchedule)
{
    c.send("stubborn\r\n");
    ASSERT_TRUE(c.wait_text("stubborn\r\n"));
    c.close_now();
    ASSERT_TRUE(v.wait_log("told to end"));
    size_t at = v.mark();
    const char *steps[] = {"still running: Hangup", "still running: Terminated", "still running: Killed",
                           "ended: killed by signal 9"};
    for (const char *s : steps) {
        // Each search starts where the last text was found, so the signals must appear in the
        // order hang-up, terminate, kill.
        ASSERT_TRUE(v.wait_log(s, 3000, at)) << s;
        at = v.log().find(s, at);
    }
    expect_line_reused();
}

TEST(HostShutdown, DoorsAreEndedAndTheSegmentIsRemoved)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--door", echo_door_entry()}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Last One"));
    ASSERT_TRUE(enter_echo_door(c));
    // Copied before the stop so that the last check can ask for this very set by its id, and not
    // only by its key.
    int sid = semid;
    int status = v.stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(v.log().find("L0 door E (Echo) ended: exit status 0"), std::string::npos);
    EXPECT_NE(v.log().find("L- stopped"), std::string::npos);
    EXPECT_TRUE(c.wait_text("The BBS is shutting down."));
    EXPECT_TRUE(c.wait_closed());
    EXPECT_EQ(shmget(SHM_KEY, 0, 0), -1);
    EXPECT_EQ(semget(SEM_KEY, 0, 0), -1);
    EXPECT_EQ(semctl(sid, SEM_ACTIVE, GETVAL), -1);
}

TEST(HostStartup, ARunningBbsIsLeftAlone)
{
    // The test process itself acts as the running BBS, with four lines.
    ASSERT_EQ(host_create(4, "/w/", "/b/"), 0) << host_error();
    vantord_proc v;
    EXPECT_FALSE(v.start({}));
    EXPECT_EQ(WEXITSTATUS(v.wait_exit(5000)), 1);
    EXPECT_NE(v.log().find("a BBS is already running"), std::string::npos) << v.log();
    // The refused start must leave the first BBS active and its segment unchanged.
    EXPECT_EQ(check_active(), 1);
    EXPECT_EQ(segment()->numlines, 4);
    host_destroy();
}

TEST(HostStartup, LeftoversOfAGoneBbsAreReplaced)
{
    // The child exits without host_destroy. System V segments and semaphores outlive their
    // creator, so both stay behind under their keys.
    child_result r = run_child([] {
        host_create(2, "/w/", "/b/");
        _exit(0);
    });
    ASSERT_TRUE(r.exited_with(0));
    vantord_proc v;
    // Five lines against the two left behind, so reading five proves that the old segment was
    // replaced.
    ASSERT_TRUE(v.start({"--lines", "5"}));
    EXPECT_EQ(segment()->numlines, 5);
    EXPECT_EQ(sem_getval(semid, SEM_ACTIVE), 0);
    expect_pools_clean();
}
