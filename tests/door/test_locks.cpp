/* Semaphores and locks through the real semaphore set. */
#include "bbs.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks the semaphore locks against a live set, mostly from two processes: a child takes or waits
// for a lock while the parent watches the value through sem_getval. A lock stands at 1 when free
// and 0 when held, whereas SEM_ACTIVE is 0 while the BBS counts as running. The tests share the
// set behind semid, so those that change SEM_ACTIVE put it back to 0 before they end.
class Locks : public BbsTest {};

TEST_F(Locks, KilledHolderLeavesEachLockFree)
{
    for (int num : {SEM_LOCK, SEM_MDB, SEM_BUF}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = start_child([num, &ready] {
            lock_wait(semid, num);
            // The byte goes out only once the lock is held, so the parent's blocking read keeps it
            // from looking at the semaphore too early.
            char c = 'x';
            (void)!write(ready[1], &c, 1);
            pause();
        });
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(sem_getval(semid, num), 0) << num;
        kill(pid, SIGKILL);
        wait_child(pid, 5000);
        // SIGKILL lets the child run no code of its own, so the value can return to 1 only through
        // the kernel's undo for a dead process.
        EXPECT_EQ(sem_getval(semid, num), 1) << num;
        close(ready[0]);
        close(ready[1]);
    }
    MDB *m = a_mdb();
    queue_mdb(1, m);
    EXPECT_EQ(dequeue_mdb(1), m);
    release_mdb(m);
}

static volatile sig_atomic_t alarms;
static void on_alarm(int) { alarms++; }

TEST_F(Locks, SignalDuringALockWaitDoesNotTakeTheLock)
{
    hog();
    pid_t pid = start_child([] {
        struct sigaction sa = {};
        sa.sa_handler = on_alarm;
        sigaction(SIGALRM, &sa, nullptr);
        // Alarms come every 50 ms and the parent holds the lock for 300 ms, so the wait is
        // interrupted more than twice before it can succeed.
        ualarm(50000, 50000);
        lock_wait(semid, SEM_LOCK);
        ualarm(0, 0);
        /* Reached only once the parent gave the lock up. */
        _exit(sem_getval(semid, SEM_LOCK) == 0 && alarms > 2 ? 0 : 1);
    });
    usleep(300000);
    // WNOHANG gives 0 while the child still runs. A wait that took an interrupted call for success
    // would have let it exit by now.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the waiter went on without the lock";
    nohog();
    int status = wait_child(pid, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child exited with the lock held, so this too relies on the undo at process end.
    EXPECT_EQ(sem_getval(semid, SEM_LOCK), 1);
}

TEST_F(Locks, HogAndNohogPairLeaveNoAdjustment)
{
    EXPECT_EQ(hog(), 0);
    EXPECT_EQ(sem_getval(semid, SEM_LOCK), 0);
    EXPECT_EQ(sem_getpid(semid, SEM_LOCK), getpid());
    EXPECT_EQ(nohog(), 0);
    EXPECT_EQ(sem_getval(semid, SEM_LOCK), 1);
    EXPECT_EQ(sem_getncnt(semid, SEM_LOCK), 0);
    EXPECT_EQ(sem_getzcnt(semid, SEM_LOCK), 0);
}

TEST_F(Locks, ActiveSemaphoreTellsWhetherTheBbsRuns)
{
    EXPECT_EQ(check_active(), 1);
    EXPECT_EQ(sem_waitfor0(semid, SEM_ACTIVE), 0);
    sem_setval(semid, SEM_ACTIVE, 1);
    EXPECT_EQ(check_active(), 0);
    EXPECT_EQ(is_active(), 0);
    sem_setval(semid, SEM_ACTIVE, 0);
    EXPECT_EQ(is_active(), 1);
}

TEST_F(Locks, CreateOnAnExistingSetResetsEveryValue)
{
    EXPECT_EQ(sem_open(SEM_KEY, SEM_COUNT), semid);
    EXPECT_EQ(sem_open(SEM_KEY, SEM_COUNT + 1), -1);
    // One semaphore is left at 0 so that the reset to 1 can be seen.
    lock_wait(semid, SEM_BUF);
    EXPECT_EQ(sem_create(SEM_KEY, SEM_COUNT), semid);
    for (int i = 0; i < SEM_COUNT; i++)
        EXPECT_EQ(sem_getval(semid, i), 1) << i;
    EXPECT_EQ(check_active(), 0);
    sem_setval(semid, SEM_ACTIVE, 0);
}

TEST(LocksWithoutBbs, SemInitCreatesTheSetOnlyWhenMissing)
{
    child_result r = run_child([] {
        sem_init();
        printf("%d %d\n", sem_getval(semid, SEM_ACTIVE), sem_getval(semid, SEM_LOCK));
        // A second sem_init that created the set afresh would put this 0 back to 1; the expected
        // "1 0" shows it was kept.
        sem_setval(semid, SEM_ACTIVE, 0);
        int first = semid;
        sem_init();
        printf("%d %d\n", semid == first, sem_getval(semid, SEM_ACTIVE));
        semctl(semid, 0, IPC_RMID);
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "1 1\n1 0\n");
    EXPECT_EQ(sem_open(SEM_KEY, SEM_COUNT), -1);
}

TEST_F(Locks, SleepsLastTheWholeTimeUnderCaughtSignals)
{
    /* The library's SIGCHLD handler is installed, and a SIGCHLD comes every
     * 10 ms; each sleep is timed in a child, which prints its milliseconds. */
    struct {
        const char *what;
        void (*sleep)();
        int ms;
    } cases[] = {
        {"relinq", [] { relinq(); }, 80},
        {"delay(1)", [] { delay(1); }, 1000},
        {"delay(2)", [] { delay(2); }, 2000},
    };
    for (auto &c : cases) {
        auto sleep = c.sleep;
        child_result r = run_child([sleep] {
            struct sigaction sa = {};
            sa.sa_handler = __child_signal_handler;
            // SA_RESTART does not resume sleeping calls on Linux, so each SIGCHLD can still cut a
            // sleep short.
            sa.sa_flags = SA_RESTART;
            sigaction(SIGCHLD, &sa, nullptr);
            pid_t sleeper = getpid();
            pid_t signaller = start_child([sleeper] {
                while (sleeper > 0) {
                    kill(sleeper, SIGCHLD);
                    usleep(10000);
                }
            });
            usleep(30000);
            auto t0 = std::chrono::steady_clock::now();
            sleep();
            auto took = std::chrono::steady_clock::now() - t0;
            // A failed start could leave -1 here, and kill with -1 signals every process it may
            // reach.
            if (signaller > 0)
                kill(signaller, SIGKILL);
            printf("%lld\n", static_cast<long long>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        });
        int ms = atoi(r.out.c_str());
        EXPECT_GE(ms, c.ms) << c.what;
        EXPECT_LT(ms, c.ms + 200) << c.what;
    }
}
