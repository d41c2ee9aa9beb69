/* Process control through real processes and signals: suspend and wakeup,
 * make_daemon, starting doors and waiting for them, pid monitoring. */
#include "bbs.h"
#include "door_private.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

class Process : public BbsTest {};

static const uid_t NOBODY = 65534;

static void handle(int sig, void (*fn)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sigaction(sig, &sa, nullptr);
}

/* Become an ordinary user that keeps group 0, so the 0660 semaphores and the
 * attached segment stay usable but root's processes may not be signalled. */
static void become_nobody()
{
    gid_t root_group = 0;
    if (setgroups(1, &root_group) != 0 || setgid(0) != 0 || setuid(NOBODY) != 0)
        _exit(99);
}

/* One byte from fd within timeout_ms, or 0 when none came. */
static char read_byte(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    char c;
    if (poll(&p, 1, timeout_ms) == 1 && read(fd, &c, 1) == 1)
        return c;
    return 0;
}

static void put_byte(int fd, char c)
{
    if (write(fd, &c, 1) != 1)
        _exit(98);
}

/* A child that reports 'r' on the pipe, suspends, reports 'w' when it wakes,
 * then stays alive for linger_ms and exits 0. */
struct sleeper {
    pid_t pid;
    int fd;
};
static sleeper start_sleeper(int linger_ms)
{
    int p[2];
    if (pipe(p) != 0)
        abort();
    pid_t pid = start_child([p, linger_ms] {
        close(p[0]);
        put_byte(p[1], 'r');
        suspend();
        put_byte(p[1], 'w');
        usleep(static_cast<useconds_t>(linger_ms) * 1000);
    });
    close(p[1]);
    EXPECT_EQ(read_byte(p[0], 2000), 'r');
    usleep(20000);
    return sleeper{pid, p[0]};
}

static void stop_sleeper(sleeper &s)
{
    kill(s.pid, SIGKILL);
    wait_child(s.pid, 2000);
    close(s.fd);
}

/* The elapsed seconds since start, on the monotonic clock. */
static double since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

TEST_F(Process, SuspendWaitsThroughOtherSignalsAndEndsOnOneUsr1)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = start_child([p] {
        close(p[0]);
        handle(SIGALRM, __alarm_signal_handler);
        handle(SIGWINCH, __alarm_signal_handler);
        /* A real child ending while we wait brings a real SIGCHLD. */
        if (load_a_door("sleep 0.1") <= 0)
            _exit(97);
        put_byte(p[1], 'r');
        suspend();
        put_byte(p[1], 'w');
        usleep(300000);
        put_byte(p[1], 'e');
    });
    close(p[1]);
    ASSERT_EQ(read_byte(p[0], 2000), 'r');
    usleep(20000);
    for (int i = 0; i < 300; i++) {
        kill(pid, SIGCHLD);
        kill(pid, SIGALRM);
        kill(pid, SIGWINCH);
    }
    EXPECT_EQ(read_byte(p[0], 300), 0) << "suspend returned without SIGUSR1";
    kill(pid, SIGUSR1);
    EXPECT_EQ(read_byte(p[0], 2000), 'w');
    kill(pid, SIGUSR1);
    EXPECT_EQ(read_byte(p[0], 2000), 'e') << "a SIGUSR1 after suspend ended the process";
    int status = wait_child(pid, 2000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(p[0]);
}

/* Set by a handler of the test's own when a SIGUSR1 lands before suspend has
 * taken the signal over; the waker then sends another. */
static int early_fd;
static volatile sig_atomic_t landed_early;
static void on_early_usr1(int)
{
    landed_early = 1;
    char c = 'E';
    if (write(early_fd, &c, 1) != 1)
        _exit(96);
}

static void spin_ns(long ns)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (since(start) * 1e9 < static_cast<double>(ns)) {
    }
}

/* Busy-read one byte so the signal can follow the child's report closely. */
static char spin_read(int fd, double timeout_s)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char c;
    while (since(start) < timeout_s)
        if (read(fd, &c, 1) == 1)
            return c;
    return 0;
}

TEST_F(Process, SuspendLosesNoWakeUpWhenTheSignalComesAtAnyMoment)
{
    const int tries = 2000;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = start_child([p, tries] {
        close(p[0]);
        early_fd = p[1];
        for (int i = 0; i < tries; i++) {
            landed_early = 0;
            handle(SIGUSR1, on_early_usr1);
            put_byte(p[1], 'R');
            /* The child's lag and the waker's below sweep the signal's arrival
             * from before suspend, through its test of the flag, into the wait. */
            spin_ns((i * 31) % 3000);
            suspend();
            put_byte(p[1], landed_early ? 'L' : 'W');
        }
    });
    close(p[1]);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    int woken = 0, early = 0, lost = 0;
    for (int i = 0; i < tries && lost == 0; i++) {
        if (spin_read(p[0], 5) != 'R') {
            lost++;
            break;
        }
        spin_ns((i * 37) % 1000);
        kill(pid, SIGUSR1);
        char c = spin_read(p[0], 2);
        while (c == 'E') {
            early++;
            kill(pid, SIGUSR1);
            c = spin_read(p[0], 2);
        }
        if (c == 'W' || c == 'L')
            woken++;
        else
            lost++;
    }
    EXPECT_EQ(lost, 0) << "woken " << woken << ", early " << early;
    EXPECT_EQ(woken, tries);
    int status = wait_child(pid, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(p[0]);
}

/* Nanoseconds of the monotonic clock. */
static long long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

/* The two sides of the race below, in memory both processes share. */
struct wake_race {
    std::atomic<int> ready;     /* the cycle the sleeper is about to sleep in */
    std::atomic<long long> at;  /* when it called suspend */
    std::atomic<int> woken;     /* the last cycle it woke from */
    std::atomic<int> stop;
};

TEST_F(Process, AWakeUpSentAtAnyMomentAfterTheDoorSaidItWillSleepIsNeverLost)
{
    /* As the launcher does, the sleeper holds SIGUSR1 back before it says it
     * will sleep, then calls suspend. The waker sends its signal 0 to 3
     * microseconds after that call, a few nanoseconds later each cycle, so
     * that over the cycles the signal lands on every step of suspend's way
     * into the wait, the test of the flag included. The cycles run for a few
     * seconds, as many as fit. */
    const int max_cycles = 400000;
    const long long run_ns = 5000000000LL;
    const long long sweep_ns = 3000;
    void *area = mmap(nullptr, sizeof(wake_race), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    wake_race *race = new (area) wake_race();
    pid_t sleeper = start_child([race] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        for (int i = 1; race->stop.load() == 0; i++) {
            race->at.store(now_ns());
            race->ready.store(i);
            suspend();
            race->woken.store(i);
        }
    });
    ASSERT_GT(sleeper, 0);
    int lost = 0, done = 0;
    long long end = now_ns() + run_ns;
    for (int i = 1; i <= max_cycles && lost == 0 && now_ns() < end; i++) {
        long long give_up = now_ns() + 2000000000LL;
        while (race->ready.load() != i && now_ns() < give_up) {
        }
        if (race->ready.load() != i) {
            ADD_FAILURE() << "the sleeper stopped before cycle " << i;
            lost++;
            break;
        }
        long long send_at = race->at.load() + (i * 7LL) % sweep_ns;
        while (now_ns() < send_at) {
        }
        kill(sleeper, SIGUSR1);
        give_up = now_ns() + 2000000000LL;
        while (race->woken.load() != i && now_ns() < give_up) {
        }
        if (race->woken.load() == i)
            done++;
        else
            lost++;
    }
    EXPECT_EQ(lost, 0) << "a wake-up was lost after " << done << " cycles";
    EXPECT_GE(done, 1000) << "too few cycles to race";
    race->stop.store(1);
    kill(sleeper, lost == 0 ? SIGUSR1 : SIGKILL);
    int status = wait_child(sleeper, 5000);
    EXPECT_TRUE(lost != 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    munmap(area, sizeof(wake_race));
}

TEST_F(Process, SuspendTakesASignalThatIsAlreadyPending)
{
    /* A SIGUSR1 that came between the test of the flag and the wait is pending
     * when the wait starts; here the caller holds one blocked. */
    child_result r = run_child([] {
        sigset_t usr1, now;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        kill(getpid(), SIGUSR1);
        alarm(5);
        suspend();
        sigprocmask(SIG_BLOCK, nullptr, &now);
        printf("woke, still blocked: %d\n", sigismember(&now, SIGUSR1));
    });
    EXPECT_EQ(r.out, "woke, still blocked: 1\n");
    EXPECT_TRUE(r.exited_with(0));
}

/* Count SIGUSR1s in this process. */
static volatile sig_atomic_t usr1_count;
static void count_usr1(int) { usr1_count = usr1_count + 1; }

TEST_F(Process, WakeupOfZeroOrANegativePidSendsNothing)
{
    child_result r = run_child([] {
        setpgid(0, 0); /* a group of our own, so a mistaken group signal stays in it */
        handle(SIGUSR1, count_usr1);
        wakeup(0);
        wakeup(-getpgrp());
        wakeup(-32768);
        usleep(50000);
        printf("%d\n", static_cast<int>(usr1_count));
    });
    EXPECT_EQ(r.out, "0\n");
    EXPECT_TRUE(queues_empty());
}

/* A pid that no process has: one of ours that has ended and been reaped. */
static pid_t gone_pid()
{
    pid_t pid = start_child([] {});
    wait_child(pid, 2000);
    return pid;
}

TEST_F(Process, WakeupOfAPidThatDoesNotExistQueuesNothing)
{
    wakeup(gone_pid());
    EXPECT_TRUE(queues_empty());
    EXPECT_EQ(free_mdbs(), NUM_MDBS);
}

TEST_F(Process, WakeupSignalsAProcessItMaySignal)
{
    sleeper s = start_sleeper(0);
    wakeup(s.pid);
    EXPECT_EQ(read_byte(s.fd, 2000), 'w');
    EXPECT_TRUE(queues_empty());
    stop_sleeper(s);
}

TEST_F(Process, WakeupOfAnotherUsersProcessAsksTheBbs)
{
    sleeper s = start_sleeper(0);
    pid_t target = s.pid;
    child_result r = run_child([target] {
        become_nobody();
        who = 3;
        wakeup(target);
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(read_byte(s.fd, 200), 0) << "an unprivileged waker signalled root's process";

    auto sent = drain_queue(BBS_QUEUE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, CMD_WAKEUP);
    EXPECT_EQ(sent[0].line, 3);
    EXPECT_EQ(sent[0].extra, target);
    EXPECT_EQ(sent[0].text, "");

    /* The BBS serves it for the door that runs on a line. */
    segment()->user[3].state = STATE_DOOR;
    segment()->user[3].pid = target;
    child_result again = run_child([target] {
        become_nobody();
        who = 3;
        wakeup(target);
    });
    EXPECT_TRUE(again.exited_with(0));
    host_serve_requests();
    EXPECT_EQ(read_byte(s.fd, 2000), 'w');
    stop_sleeper(s);
}

TEST_F(Process, WakeupWithNoFreeMdbSendsNothing)
{
    sleeper s = start_sleeper(0);
    pid_t target = s.pid;
    std::vector<MDB *> held;
    while (MDB *m = a_mdb())
        held.push_back(m);
    child_result r = run_child([target] {
        become_nobody();
        wakeup(target);
        pid_monitor(2);
        pid_monitor_off(2);
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_TRUE(queues_empty());
    for (MDB *m : held)
        d_mdb(m);
    stop_sleeper(s);
}

TEST_F(Process, IsPidActive)
{
    sleeper s = start_sleeper(0);
    pid_t gone = gone_pid();
    EXPECT_EQ(is_pid_active(getpid()), 1);
    EXPECT_EQ(is_pid_active(gone), 0);
    pid_t target = s.pid;
    child_result r = run_child([target, gone] {
        become_nobody();
        printf("%d %d %d\n", is_pid_active(target), is_pid_active(gone), is_pid_active(getpid()));
    });
    EXPECT_EQ(r.out, "1 0 1\n") << "as an ordinary user: root's process, a gone pid, itself";
    stop_sleeper(s);
}

TEST_F(Process, MakeDaemonLeavesTheCallerWhichExitsASecondLater)
{
    char dir[] = "/tmp/qvxt-daemon.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string where = dir;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t caller = start_child([p, where] {
        close(p[0]);
        if (chdir(where.c_str()) != 0)
            _exit(95);
        pid_t before = getpid();
        int rc = make_daemon();
        char cwd[256];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            cwd[0] = 0;
        dprintf(p[1], "rc=%d new=%d leader=%d cwd=%s\n", rc, getpid() != before, getsid(0) == getpid(), cwd);
    });
    close(p[1]);
    int status = wait_child(caller, 5000);
    double took = since(start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(took, 0.95);
    EXPECT_LT(took, 3.0);

    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(report, "rc=0 new=1 leader=1 cwd=" + where + "\n") << "only the child returns";
    close(p[0]);
    rmdir(dir);
}

TEST_F(Process, BbsStartADoorReturnsWhenTheChildHasEnded)
{
    child_result r = run_child([] {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        int pid = bbs_start_a_door("sleep 0.3");
        printf("%d %d %d\n", pid > 0, since(start) >= 0.29, is_pid_active(pid));
    });
    EXPECT_EQ(r.out, "1 1 0\n") << "started, waited, reaped";
}

TEST_F(Process, WaitForDoorEndsWhenTheHandlerReapedTheChildFirst)
{
    pid_t tester = start_child([] {
        int pid = load_a_door("true");
        for (int i = 0; i < 100 && is_pid_active(pid); i++)
            usleep(10000);
        if (is_pid_active(pid))
            _exit(2); /* still a zombie: the handler did not reap it */
        wait_for_door();
        for (int i = 0; i < 50; i++)
            if (bbs_start_a_door("true") <= 0)
                _exit(3);
    });
    int status = wait_child(tester, 10000);
    EXPECT_NE(status, -1) << "wait_for_door hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Process, PidMonitorTellsTheBbsWhoWatchesALine)
{
    who = 2;
    pid_monitor(5);
    pid_monitor_off(6);
    auto sent = drain_queue(BBS_QUEUE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, CMD_PID_MONITOR);
    EXPECT_EQ(sent[0].line, 5);
    EXPECT_EQ(sent[0].value, getpid());
    EXPECT_EQ(sent[1].command, CMD_PID_MONITOR);
    EXPECT_EQ(sent[1].line, 6);
    EXPECT_EQ(sent[1].value, 0);

    pid_monitor(5);
    host_serve_requests();
    EXPECT_EQ(host_monitor(5), getpid());
    pid_monitor_off(5);
    host_serve_requests();
    EXPECT_EQ(host_monitor(5), 0);
}

TEST_F(Process, APidTooLargeForItsFieldIsNeverCut)
{
    struct {
        int pid;
        pid_field field;
        bool queued;
    } cases[] = {
        {32767, PID_IN_EXTRA, true}, {32767, PID_IN_VALUE, true}, {0, PID_IN_VALUE, true},
        {32768, PID_IN_EXTRA, false}, {40000, PID_IN_VALUE, false}, {4194303, PID_IN_EXTRA, false},
        {-7, PID_IN_EXTRA, false},
    };
    who = 4;
    for (auto &c : cases) {
        EXPECT_EQ(send_pid_request(CMD_WAKEUP, 6, c.field, c.pid), c.queued ? 0 : -1) << c.pid;
        auto sent = drain_queue(BBS_QUEUE);
        ASSERT_EQ(sent.size(), 1u) << c.pid;
        if (c.queued) {
            EXPECT_EQ(sent[0].command, CMD_WAKEUP);
            EXPECT_EQ(sent[0].line, 6);
            EXPECT_EQ(c.field == PID_IN_VALUE ? sent[0].value : sent[0].extra, c.pid);
        } else {
            EXPECT_EQ(sent[0].command, CMD_LOG);
            EXPECT_EQ(sent[0].line, 4);
            EXPECT_EQ(sent[0].text, "Request 239 for pid " + std::to_string(c.pid) +
                                        " not sent: a request carries pids 0 to 32767 only");
        }
    }
}

TEST_F(Process, BbsStartADoorWaitsForItsOwnDoor)
{
    /* Another child of the caller ends while the door still runs: before the
     * call (a zombie waiting to be reaped) or during it. */
    struct {
        const char *what;
        int other_ms; /* the other child's life; negative: ended before the call */
    } cases[] = {
        {"a child that ended before the call", -1},
        {"a child that ends while the door runs", 200},
    };
    for (auto &c : cases) {
        int other_ms = c.other_ms;
        child_result r = run_child([other_ms] {
            pid_t other = fork();
            if (other == 0) {
                usleep(static_cast<useconds_t>(other_ms > 0 ? other_ms : 0) * 1000);
                _exit(0);
            }
            if (other_ms < 0)
                usleep(100000);
            timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            int pid = bbs_start_a_door("sleep 0.8");
            double took = since(start);
            printf("%d %d %d\n", pid > 0, took >= 0.75, is_pid_active(pid));
        });
        EXPECT_EQ(r.out, "1 1 0\n") << c.what << ": started, waited for the door, reaped";
    }
}

TEST_F(Process, APidOfZeroOrBelowIsNeverActive)
{
    child_result r = run_child([] {
        setpgid(0, 0);
        for (int pid : {0, -1, -static_cast<int>(getpgrp()), INT_MIN})
            printf("%d ", is_pid_active(pid));
    });
    EXPECT_EQ(r.out, "0 0 0 0 ");
}
