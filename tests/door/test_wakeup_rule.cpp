/* The BBS's side of request 239: it signals a door that runs on one of its
 * lines, and nobody else. */
#include "bbs.h"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// Sends wake-up requests through the BBS's queue and watches who gets a SIGUSR1 for them. A case
// forks a target process that turns the signal into a byte on a pipe, writes the target's pid into
// one line's slot of the shared segment or into none, queues a request and has host_serve_requests
// handle it. The outcome is read from two places: the pipe tells whether the signal came, and the
// log, caught by capture_log in this static vector, tells whether the request was dropped.
static std::vector<std::string> logged;
static void capture_log(int line, const char *text) { logged.push_back("L" + std::to_string(line) + " " + text); }

class WakeupRule : public BbsTest {
protected:
    void SetUp() override
    {
        BbsTest::SetUp();
        logged.clear();
        host_hook.log = capture_log;
    }
};

/* A process that writes 'u' on a pipe for every SIGUSR1 it gets. */
struct target {
    pid_t pid;
    int fd;
};
static int report_fd;
static void report_usr1(int)
{
    char c = 'u';
    if (write(report_fd, &c, 1) != 1)
        _exit(96);
}
static target start_target()
{
    int p[2];
    if (pipe(p) != 0)
        abort();
    int ready[2];
    if (pipe(ready) != 0)
        abort();
    pid_t pid = start_child([p, ready] {
        report_fd = p[1];
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = report_usr1;
        sigaction(SIGUSR1, &sa, nullptr);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1)
            _exit(95);
        for (;;)
            pause();
    });
    close(p[1]);
    // With the parent's copy of the write end closed, a child that dies early gives end of file on
    // the read below instead of a wait without end.
    close(ready[1]);
    char c;
    // Waits until the handler is installed; before that a SIGUSR1 would kill the target by its
    // default action.
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    return target{pid, p[0]};
}

static int signals_seen(const target &t, int timeout_ms)
{
    int seen = 0;
    struct pollfd p = {t.fd, POLLIN, 0};
    char c;
    while (poll(&p, 1, timeout_ms) == 1 && read(t.fd, &c, 1) == 1) {
        seen++;
        // The first signal may take the whole timeout; a duplicate is given 50 ms more to show up.
        timeout_ms = 50;
    }
    return seen;
}

static void stop_target(target &t)
{
    kill(t.pid, SIGKILL);
    wait_child(t.pid, 2000);
    close(t.fd);
}

/* Put a 239 on the request queue as a door on line from would. */
static void request_wakeup(int from, int pid)
{
    MDB *m = a_mdb();
    ASSERT_NE(m, nullptr);
    m->command = CMD_WAKEUP;
    m->line = static_cast<int16_t>(from);
    m->extra = static_cast<int16_t>(pid);
    message_out(BBS_QUEUE, m);
}

TEST_F(WakeupRule, OnlyADoorOnOneOfOurLinesIsSignalled)
{
    struct {
        const char *what;
        int line;      /* the line whose TCB holds the target's pid; -1 none */
        int state;
        bool signalled;
    } cases[] = {
        {"a door on line 4", 4, STATE_DOOR, true},
        {"a door on the last line", 7, STATE_DOOR, true},
        {"a process no line knows", -1, STATE_DOOR, false},
        {"a line in use but not running a door", 4, 1, false},
        {"an idle line", 4, 0, false},
        {"a slot past the lines the BBS runs", 8, STATE_DOOR, false},
    };
    for (auto &c : cases) {
        target t = start_target();
        for (int l = 0; l < MAX_LINES; l++) {
            // The other slots are in the door state too, so the pid alone must tell the target's
            // line from them.
            segment()->user[l].state = STATE_DOOR;
            segment()->user[l].pid = 0;
        }
        if (c.line >= 0) {
            segment()->user[c.line].state = c.state;
            segment()->user[c.line].pid = t.pid;
        }
        logged.clear();
        request_wakeup(2, t.pid);
        EXPECT_EQ(host_serve_requests(), 1);
        // A missing signal shows only by waiting, so the dropped cases sit out their full 200 ms.
        EXPECT_EQ(signals_seen(t, c.signalled ? 2000 : 200), c.signalled ? 1 : 0) << c.what;
        if (c.signalled) {
            EXPECT_TRUE(logged.empty()) << c.what;
        } else {
            ASSERT_EQ(logged.size(), 1u) << c.what;
            EXPECT_EQ(logged[0], "L2 wake-up request for pid " + std::to_string(t.pid) +
                                     " dropped: no door of ours runs as that process");
        }
        EXPECT_EQ(free_mdbs(), NUM_MDBS);
        stop_target(t);
    }
}
