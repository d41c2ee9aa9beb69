/* The host core as the segment's owner and as the BBS side of the queues. */
#include "bbs.h"

#include <csignal>
#include <cstring>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

// Creates the host's shared segment and semaphore set in the test process, then plays the other
// side by queuing MDBs straight into that segment. Line l is written to on queue l and typed to on
// queue 64 + l, while requests go to BBS_QUEUE and wait there until the test calls host_tick. The
// watch and audit tests also call host_check_watches, host_reaped or host_audit directly, with
// child processes standing in for doors and watchers. Results are read from return values, the
// pool counters and host_hook, whose lambdas capture nothing and so report through static
// variables.
class Core : public BbsTest {};

TEST_F(Core, CreateFillsTheLineRecordsAndRuns)
{
    bbs_segment *seg = segment();
    EXPECT_EQ(seg->numlines, 8);
    // The loop runs to MAX_LINES, not to numlines: records past the 8 lines in use must carry
    // their queue numbers too.
    for (int l = 0; l < MAX_LINES; l++) {
        EXPECT_EQ(seg->user[l].inq, 64 + l);
        EXPECT_EQ(seg->user[l].outq, l);
        EXPECT_EQ(seg->user[l].state, 0);
        EXPECT_EQ(seg->term[l].active, 0);
    }
    EXPECT_STREQ(seg->cfg.workdir, "/tmp/qvxt-work/");
    EXPECT_STREQ(seg->cfg.bbsdir, "/tmp/qvxt-bbs/");
    EXPECT_STREQ(seg->version, HOST_VERSION);
    // SEM_ACTIVE reads 0 while a BBS runs and 1 once it has stopped; the semaphores from SEM_LOCK
    // to SEM_BUF start at 1, which is free to take.
    EXPECT_EQ(sem_getval(semid, SEM_ACTIVE), 0);
    for (int s = SEM_LOCK; s <= SEM_BUF; s++)
        EXPECT_EQ(sem_getval(semid, s), 1);

    struct shmid_ds sd;
    ASSERT_EQ(shmctl(shmget(SHM_KEY, 0, 0), IPC_STAT, &sd), 0);
    EXPECT_EQ(sd.shm_perm.mode & 0777, 0660u);
    struct semid_ds md;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &md;
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(md.sem_perm.mode & 0777, 0660u);
}

TEST_F(Core, DestroyStopsTheBbsAndRemovesBoth)
{
    // The id is kept so that the semctl below can ask for the old set itself: a failed semget
    // shows only that the key is gone.
    int sid = semid;
    host_destroy();
    EXPECT_EQ(semget(SEM_KEY, 0, 0), -1);
    EXPECT_EQ(shmget(SHM_KEY, 0, 0), -1);
    EXPECT_EQ(semctl(sid, 0, GETVAL), -1);
    // A create must work again in a process that has already destroyed its host.
    ASSERT_EQ(host_create(4, "/w/", "/b/"), 0) << host_error();
}

TEST_F(Core, SecondOwnerIsRefusedWhileTheFirstRuns)
{
    // The second create runs in a child process, and its return code and error text come back
    // through the child's captured output.
    child_result r = run_child([] {
        int rc = host_create(8, "/w/", "/b/");
        printf("%d %s\n", rc, host_error());
    });
    EXPECT_NE(r.out.find("-1 a BBS is already running"), std::string::npos) << r.out;
    // The refused attempt must leave the first owner's state alone.
    EXPECT_EQ(check_active(), 1);
}

TEST(CoreStale, LeftoversOfAGoneBbsAreReplaced)
{
    /* A BBS that died without cleaning up: SEM_ACTIVE still 0, owner gone. */
    child_result r = run_child([] {
        host_create(2, "/w/", "/b/");
        // A block left on queue 5 makes the old segment recognisable: if it were reused as it
        // stands, one MDB would be missing from the free count below and a queue would not be
        // empty.
        MDB *m = a_mdb();
        queue_mdb(5, m);
        // _exit skips exit handlers and destructors, and System V segments and semaphore sets
        // outlive their process, so both stay behind.
        _exit(0);
    });
    ASSERT_TRUE(r.exited_with(0));
    ASSERT_EQ(host_create(8, "/w/", "/b/"), 0) << host_error();
    EXPECT_EQ(segment()->numlines, 8);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_TRUE(queues_empty());
    host_destroy();

    /* A stopped set (SEM_ACTIVE 1) of any size, and a segment of the wrong size. */
    int sid = semget(SEM_KEY, 2, IPC_CREAT | 0600);
    // An existing segment cannot be opened with a size larger than its own, so leftovers like
    // these have to be removed before new ones are made under the same keys.
    int id = shmget(SHM_KEY, 4096, IPC_CREAT | 0600);
    ASSERT_NE(sid, -1);
    ASSERT_NE(id, -1);
    sem_setval(sid, SEM_ACTIVE, 1);
    ASSERT_EQ(host_create(3, "/w/", "/b/"), 0) << host_error();
    EXPECT_EQ(segment()->numlines, 3);
    host_destroy();
}

TEST(CoreArgs, BadLineCountsAndLongDirectoriesAreRefused)
{
    // 0 and 65 lie just outside the accepted line counts of 1 to 64.
    EXPECT_EQ(host_create(0, "/w/", "/b/"), -1);
    EXPECT_EQ(host_create(65, "/w/", "/b/"), -1);
    EXPECT_EQ(host_create(8, std::string(90, 'd').c_str(), "/b/"), -1);
    // A refused create leaves no semaphore set behind.
    EXPECT_EQ(semget(SEM_KEY, 0, 0), -1);
}

// Builds a text block but does not queue it; the caller passes it on with queue_mdb. A nonzero
// extra marks the end of a page and shows up as page_end in the host's output.
static MDB *text_mdb(int line, const std::string &text, int extra)
{
    MDB *m = a_mdb();
    m->command = CMD_TEXT;
    m->line = static_cast<int16_t>(line);
    m->extra = static_cast<int16_t>(extra);
    copy_to_buffers(text.data(), static_cast<int>(text.size()), m);
    return m;
}

TEST_F(Core, PumpTakesEveryBlockOffTheLineQueues)
{
    queue_mdb(2, text_mdb(2, "first ", 0));
    queue_mdb(2, text_mdb(2, std::string(510, 'x'), 1));
    queue_mdb(7, text_mdb(7, "seven", 0));
    EXPECT_EQ(host_tick(), 3);
    ASSERT_EQ(host_output(2).size(), 2u);
    EXPECT_EQ(host_output(2)[0].text, "first ");
    EXPECT_EQ(host_output(2)[0].page_end, 0);
    EXPECT_EQ(host_output(2)[1].text.size(), 510u);
    EXPECT_EQ(host_output(2)[1].page_end, 1);
    // Taking the output joins the text and empties the line's list, whereas host_output only looks
    // at it.
    EXPECT_EQ(host_take_output(7), "seven");
    EXPECT_TRUE(host_output(7).empty());
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
}

TEST_F(Core, DrainRequestIsAnsweredOnceTheLineHasDrained)
{
    // Static, so that the hook's lambda can read it without a capture.
    static int line_busy;
    host_hook.drained = [](int) { return line_busy ? 0 : 1; };
    line_busy = 1;
    MDB *m = a_mdb();
    m->command = CMD_REPORT_DRAINED;
    m->line = 3;
    message_out(BBS_QUEUE, m);
    host_tick();
    // The line is still busy, so the request is remembered across ticks instead of being answered
    // or lost.
    EXPECT_TRUE(drain_queue(64 + 3).empty());
    line_busy = 0;
    host_tick();
    auto rows = drain_queue(64 + 3);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].command, CMD_DRAINED);
    EXPECT_EQ(rows[0].line, 3);
    // An answered request is forgotten; a further tick must not send CMD_DRAINED twice.
    host_tick();
    EXPECT_TRUE(drain_queue(64 + 3).empty());
}

TEST_F(Core, RequestsAreServedAndReleased)
{
    static std::vector<std::string> logged;
    logged.clear();
    host_hook.log = [](int line, const char *text) { logged.push_back(std::to_string(line) + " " + text); };
    // send_bbslog takes its line number from who, which is why the logged entry starts with 4.
    who = 4;
    send_bbslog("hello from a door");
    MDB *m = a_mdb();
    m->command = CMD_PID_MONITOR;
    m->line = 5;
    m->value = 1234;
    message_out(BBS_QUEUE, m);
    m = a_mdb();
    // A command the host does not know is logged and dropped, but its MDB must still go back to
    // the pool.
    m->command = 299;
    m->line = 1;
    message_out(BBS_QUEUE, m);
    // This input sits on queue 70 when the tick runs, and the CMD_CLEAR_INPUT request after it
    // must empty that queue and free its buffer.
    host_put_input(6, CMD_TYPED_LINE, "junk", 4);
    m = a_mdb();
    m->command = CMD_CLEAR_INPUT;
    m->line = 6;
    message_out(BBS_QUEUE, m);
    host_tick();
    EXPECT_EQ(logged, (std::vector<std::string>{"4 hello from a door", "1 request 299 dropped"}));
    EXPECT_EQ(host_monitor(5), 1234);
    EXPECT_TRUE(queues_empty());
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    EXPECT_EQ(free_bufs(), NUM_BUFS);
}

TEST_F(Core, InputIsQueuedWholeOrNotAtAll)
{
    EXPECT_EQ(host_put_input(1, CMD_TYPED_LINE, "hi", 2), 0);
    // A command without text is valid with a null pointer and length 0.
    EXPECT_EQ(host_put_input(1, CMD_END_TASK, nullptr, 0), 0);
    auto rows = drain_queue(65);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].command, CMD_TYPED_LINE);
    EXPECT_EQ(rows[0].text, "hi");
    EXPECT_EQ(rows[1].command, CMD_END_TASK);

    std::vector<buf_block *> held;
    // Leaves a single buffer free, which is too little for the 100 characters below.
    while (free_bufs() > 1)
        held.push_back(a_buf());
    std::string line(100, 'q');
    EXPECT_EQ(host_put_input(1, CMD_TYPED_LINE, line.data(), 100), -1);
    EXPECT_TRUE(queues_empty());
    // The failed call gives back whatever it had taken, so the last buffer is free again and no
    // half line reaches the door.
    EXPECT_EQ(free_bufs(), 1);
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
    for (buf_block *b : held)
        d_buf(b);
}

/* Lines in a door, each with a stand-in door process waiting in suspend,
 * marked as a game marks the lines it serves. */
class CoreWatch : public BbsTest {
protected:
    void SetUp() override
    {
        BbsTest::SetUp();
        // The vector is static and would otherwise carry lines over from the test before.
        lost.clear();
        host_hook.watch_lost = [](int line) { lost.push_back(line); };
    }
    void TearDown() override
    {
        // kill with signal 0 also succeeds for a zombie, so a child that ended but was not reaped
        // is collected here; one that a test already reaped is skipped. The p > 0 check keeps a
        // failed start's -1 from signalling every process it can reach.
        for (pid_t p : started)
            if (p > 0 && kill(p, 0) == 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        host_hook.watch_lost = nullptr;
        BbsTest::TearDown();
    }
    /* A door that waits in suspend to be woken, or with busy one that
     * does not. */
    pid_t door_on(int line, const char *mark, bool busy = false)
    {
        // A woken suspend returns and the child ends with status 0, which is what woken() looks
        // for; pause keeps a busy door alive until it is killed.
        pid_t pid = busy ? start_child([] { pause(); }) : start_child([] { suspend(); });
        started.push_back(pid);
        TCB &t = segment()->user[line];
        t.state = STATE_DOOR;
        t.pid = pid;
        snprintf(t.name, TCB_NAME_SIZE, "%s", mark);
        return pid;
    }
    pid_t watcher()
    {
        pid_t pid = start_child([] { pause(); });
        started.push_back(pid);
        return pid;
    }
    // Sends the request as a game would and runs one tick, so the watch is in force on return. A
    // pid of 0 ends the watch.
    void watch(int line, pid_t pid)
    {
        MDB *m = a_mdb();
        m->command = CMD_PID_MONITOR;
        m->line = static_cast<int16_t>(line);
        m->value = static_cast<int16_t>(pid);
        message_out(BBS_QUEUE, m);
        host_tick();
    }
    /* A watcher that admitted a caller on line 1 and let it go as the game
     * lets one go: the watch off, the mark cleared. */
    pid_t watcher_that_let_its_caller_go()
    {
        pid_t w = watcher();
        door_on(1, "Q-TRIVIA");
        // Gives the child time to reach suspend before anything may wake it.
        usleep(100000);
        watch(1, w);
        watch(1, 0);
        segment()->user[1].name[0] = 0;
        return w;
    }
    /* Whether the door process ended by itself, as a woken door does. */
    static bool woken(pid_t pid) { return wait_child(pid, 3000) == 0; }
    static std::vector<int> lost;
    std::vector<pid_t> started;
};
std::vector<int> CoreWatch::lost;

TEST_F(CoreWatch, AnEndedWatcherUnmarksItsLinesAndTheCallersItHadNotAdmitted)
{
    pid_t d1 = door_on(1, "Q-TRIVIA"), d2 = door_on(2, "Q-TRIVIA"), d3 = door_on(3, "Q-TRIVIA");
    pid_t other = door_on(5, "OTHER", true);
    pid_t w = watcher();
    usleep(100000);
    watch(1, w);
    watch(2, w);
    EXPECT_EQ(host_monitor(1), w);
    EXPECT_EQ(host_check_watches(), 0);
    EXPECT_STREQ(segment()->user[1].name, "Q-TRIVIA");

    /* Killed and not reaped: a zombie has ended all the same. */
    kill(w, SIGKILL);
    usleep(100000);
    EXPECT_EQ(host_check_watches(), 3);
    EXPECT_EQ(lost, (std::vector<int>{1, 2, 3}));
    for (int l : {1, 2, 3}) {
        EXPECT_EQ(segment()->user[l].name[0], 0) << l;
        EXPECT_EQ(host_monitor(l), 0) << l;
    }
    for (pid_t p : {d1, d2, d3})
        EXPECT_TRUE(woken(p));
    EXPECT_STREQ(segment()->user[5].name, "OTHER");
    EXPECT_EQ(kill(other, 0), 0);
    // Marks and watches were cleared by the first pass, so a second one finds nothing to release.
    EXPECT_EQ(host_check_watches(), 0);
}

TEST_F(CoreWatch, AWatcherReapedAfterItsLastCallerLeftReleasesACallerWhoCameMeanwhile)
{
    pid_t w = watcher_that_let_its_caller_go();
    pid_t late = door_on(4, "Q-TRIVIA");
    usleep(100000);
    EXPECT_EQ(host_check_watches(), 0);
    kill(w, SIGKILL);
    waitpid(w, nullptr, 0);
    // No check follows this call: host_reaped itself must do the release.
    host_reaped(w);
    EXPECT_EQ(lost, std::vector<int>{4});
    EXPECT_EQ(segment()->user[4].name[0], 0);
    EXPECT_TRUE(woken(late));
}

TEST_F(CoreWatch, AWatcherReapedAfterANewWatcherOfItsGameAdmittedACallerLeavesThatCallerWatched)
{
    pid_t old = watcher_that_let_its_caller_go();
    /* The next caller finds no line marked: a new watcher of the same game
     * admits it before the old one is reaped. */
    pid_t fresh = watcher();
    pid_t caller = door_on(4, "Q-TRIVIA");
    usleep(100000);
    watch(4, fresh);
    kill(old, SIGKILL);
    waitpid(old, nullptr, 0);
    host_reaped(old);
    // Several passes, because a release can take more than one check to come, as the next test
    // shows.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(host_check_watches(), 0);
    EXPECT_TRUE(lost.empty());
    EXPECT_STREQ(segment()->user[4].name, "Q-TRIVIA");
    EXPECT_EQ(host_monitor(4), fresh);
    // waitpid with WNOHANG returns 0 while the child still runs.
    EXPECT_EQ(waitpid(caller, nullptr, WNOHANG), 0) << "the caller's door was woken";

    /* Its own watcher's end is what releases it. */
    kill(fresh, SIGKILL);
    waitpid(fresh, nullptr, 0);
    host_reaped(fresh);
    EXPECT_EQ(lost, std::vector<int>{4});
    EXPECT_TRUE(woken(caller));
}

TEST_F(CoreWatch, ACallerOfADaemonThatDiedBeforeItWatchedAnythingIsReleasedWhenNothingIsStarting)
{
    pid_t w = watcher_that_let_its_caller_go();
    kill(w, SIGKILL);
    waitpid(w, nullptr, 0);
    host_reaped(w);

    /* A new caller, and a daemon on its way up that watches nothing yet. */
    pid_t waiting = door_on(2, "Q-TRIVIA");
    pid_t own = door_on(3, "OWN-TASK");
    pid_t starting = watcher();
    usleep(100000);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(host_check_watches(), 0);
    kill(starting, SIGKILL);
    waitpid(starting, nullptr, 0);
    // The first check with nothing starting releases nobody; only the second in a row does.
    EXPECT_EQ(host_check_watches(), 0);
    EXPECT_EQ(host_check_watches(), 1);
    EXPECT_EQ(lost, std::vector<int>{2});
    EXPECT_TRUE(woken(waiting));
    /* A task name no watcher ever served: a door that does not wait to be
     * woken keeps it; one that waits in suspend is released, since a host
     * that has just started knows no game's mark yet. */
    pid_t busy = door_on(4, "BUSY", true);
    usleep(100000);
    int released = 0;
    // Adds up four passes, so the test fixes how many lines are released but not on which pass.
    for (int i = 0; i < 4; i++)
        released += host_check_watches();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(lost, (std::vector<int>{2, 3}));
    EXPECT_TRUE(woken(own));
    EXPECT_STREQ(segment()->user[4].name, "BUSY");
    EXPECT_EQ(kill(busy, 0), 0);
}

/* The pool audit, with the test process as the host. */
class CoreAudit : public BbsTest {
protected:
    void SetUp() override
    {
        BbsTest::SetUp();
        logged.clear();
        host_hook.log = [](int, const char *text) { logged.push_back(text); };
    }
    /* An MDB with text queued on q, as a door leaves one. */
    static void strand(int q, const char *text)
    {
        MDB *m = a_mdb();
        m->command = CMD_TEXT;
        copy_to_buffers(text, static_cast<int>(strlen(text)), m);
        queue_mdb(q, m);
    }
    static std::vector<std::string> logged;
};
std::vector<std::string> CoreAudit::logged;

/* Line 3 has no door, line 2 has one. */
static int idle_but_line_2(int line) { return line != 2; }

TEST_F(CoreAudit, StrandedBlocksOfIdleLinesAndLinesPastTheLastAreTakenBack)
{
    strand(20, "to a line past the last one");
    strand(64 + 3, "typed for a door that is gone");
    strand(64 + 2, "for the door on line 2");
    pool_audit a = host_audit(idle_but_line_2);
    EXPECT_TRUE(pool_audit_whole(a)) << pool_audit_text(a);
    // The audit counts before it takes anything back, so the two stranded blocks are still among
    // the 3.
    EXPECT_EQ(a.queued_mdbs, 3);
    EXPECT_EQ(logged, std::vector<std::string>{"pool audit: took back 2 MDBs and 2 buffers stranded on the queues "
                                               "of idle lines"});
    EXPECT_EQ(free_mdbs(), NUM_MDBS - 1);
    EXPECT_EQ(drain_queue(64 + 2).size(), 1u);
}

TEST_F(CoreAudit, WhatNobodyHoldsIsLoggedAndTakenBackWhenNoDoorIsAttached)
{
    /* Taken and never given back, as by a door killed while it held them. */
    MDB *m = a_mdb();
    copy_to_buffers("lost", 4, m);
    // Two buffers are now lost, this one and the one inside m, but only one MDB.
    ASSERT_NE(a_buf(), nullptr);
    strand(5, "on a busy line");
    pool_audit a = host_audit_pools();
    EXPECT_FALSE(pool_audit_whole(a));
    // Of 512 MDBs one is lost and one queued, leaving 510 free; of 512 buffers two are lost and
    // one queued, leaving 509.
    EXPECT_EQ(pool_audit_text(a), "MDBs 510 free + 1 queued = 511 of 512, buffers 509 free + 1 queued = 510 of 512");

    // The callback calls no line idle, so the block on queue 5 must survive while the unheld ones
    // are taken back.
    host_audit([](int) { return 0; });
    EXPECT_EQ(logged, (std::vector<std::string>{"pool audit: " + pool_audit_text(a),
                                                "pool audit: took back 1 MDBs and 2 buffers that nobody held"}));
    a = host_audit_pools();
    EXPECT_TRUE(pool_audit_whole(a)) << pool_audit_text(a);
    EXPECT_EQ(free_mdbs(), NUM_MDBS - 1);
    EXPECT_EQ(free_bufs(), NUM_BUFS - 1);
    /* What the queue held is untouched, and the pools work on. */
    std::vector<queued_msg> q = drain_queue(5);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].text, "on a busy line");
    std::vector<MDB *> all;
    // Emptying the pool shows that the recovered MDB is on the free list exactly once: 512
    // requests succeed and the next gets null, where a doubled entry would yield one more.
    for (int i = 0; i < NUM_MDBS; i++) {
        all.push_back(a_mdb());
        ASSERT_NE(all.back(), nullptr) << i;
    }
    EXPECT_EQ(a_mdb(), nullptr);
    for (MDB *x : all)
        d_mdb(x);
}

TEST_F(CoreAudit, WithADoorAttachedAMismatchIsLoggedOnceWhenItLastsAndNothingIsTaken)
{
    // A forked child inherits the attached segment, which makes it count as a door that may be
    // holding blocks.
    pid_t door = start_child([] { pause(); });
    ASSERT_GT(door, 0);
    MDB *held = a_mdb();
    ASSERT_NE(held, nullptr);
    strand(20, "past the last line");
    // The first mismatch is not logged, since a door may be between taking a block and queuing it.
    // The second audit in a row logs it, and the third does not repeat it.
    host_audit(nullptr);
    EXPECT_TRUE(logged.empty());
    host_audit(nullptr);
    host_audit(nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"pool audit: MDBs 510 free + 1 queued = 511 of 512, buffers 511 free "
                                               "+ 1 queued = 512 of 512"});
    // With a null callback and a door attached, both the held MDB and the one on queue 20 stay
    // where they are.
    EXPECT_EQ(free_mdbs(), NUM_MDBS - 2);
    kill(door, SIGKILL);
    waitpid(door, nullptr, 0);
    // Nothing was taken back by the audits, so the test returns both blocks itself.
    d_mdb(held);
    drain_queue(20);
}
