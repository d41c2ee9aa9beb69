/*
 * bbs.cpp - fixtures shared by the tests.
 */
#include "bbs.h"
#include "leftovers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

// Sets up the BBS that each test runs against, and forks the child processes that work beside it.
// SetUp notes which process owns the test and creates the host; TearDown checks for leftovers
// before destroying it. The variables below let an exit handler tell a test cut short from a
// normal end. run_child waits and collects output itself, while a pid from start_child has to be
// passed to wait_child, as the host service pair does.
static pid_t test_pid;
static int test_running;
static pid_t service_pid;

/* A test process that exits in the middle of a test (a stray end_task, say)
 * would otherwise count as a pass. Children forked by the test are not checked. */
static void fail_exit_mid_test()
{
    // A forked child inherits both the handler and the running flag, so only the pid tells it from
    // the test process.
    if (getpid() != test_pid || !test_running)
        return;
    fprintf(stderr, "the test process exited in the middle of a test\n");
    if (service_pid > 0)
        kill(service_pid, SIGKILL);
    // Calling exit again inside an exit handler is undefined, so _exit sets the failing status.
    _exit(1);
}

void BbsTest::SetUp()
{
    // True for the first test in a process only, so the handler is registered once however many
    // tests follow.
    if (test_pid != getpid()) {
        test_pid = getpid();
        atexit(fail_exit_mid_test);
    }
    test_running = 1;
    host_hook = host_hooks{};
    ASSERT_EQ(host_create(8, "/tmp/qvxt-work/", "/tmp/qvxt-bbs/"), 0) << host_error();
}

void BbsTest::TearDown()
{
    test_running = 0;
    // Reads the segment, so it has to come before host_destroy.
    expect_nothing_left();
    host_destroy();
}

int child_result::exited_with(int code) const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

static std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, static_cast<size_t>(n));
    return s;
}

child_result run_child(const std::function<void()> &fn)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        abort();
    // Text still buffered at the fork would be copied into the child and turn up in its captured
    // output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        fn();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    // While the parent holds a write end, read_all never sees the end of the pipe.
    close(out[1]);
    close(err[1]);
    child_result r;
    r.out = read_all(out[0]);
    r.err = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    while (waitpid(pid, &r.status, 0) == -1 && errno == EINTR) {
    }
    return r;
}

pid_t start_child(const std::function<void()> &fn)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    return pid;
}

int wait_child(pid_t pid, int timeout_ms)
{
    int status;
    // A pid of -1 would make waitpid take any child and kill signal every process it may.
    if (pid <= 0)
        return -1;
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

test_pty open_test_pty()
{
    test_pty p{};
    char name[128];
    if (openpty(&p.master, &p.slave, name, nullptr, nullptr) != 0)
        abort();
    p.name = name;
    return p;
}

void close_test_pty(test_pty &p)
{
    close(p.master);
    close(p.slave);
}

static volatile sig_atomic_t service_stop;
static void on_stop(int) { service_stop = 1; }

pid_t start_host_service()
{
    return service_pid = start_child([] {
        signal(SIGTERM, on_stop);
        host_hook.output = [](int, const char *, int, int) {};
        while (!service_stop) {
            host_tick();
            usleep(2000);
        }
        // Work queued during the last sleep still gets a tick.
        host_tick();
    });
}

void stop_host_service(pid_t pid)
{
    kill(pid, SIGTERM);
    wait_child(pid, 5000);
}

int free_mdbs() { return segment()->nfree_mdbs; }
int free_bufs() { return segment()->nfree_bufs; }

int queues_empty()
{
    for (uint32_t q : segment()->queues)
        if (q != 0)
            return 0;
    return 1;
}

std::vector<queued_msg> drain_queue(int q)
{
    std::vector<queued_msg> rows;
    MDB *m;
    char text[8192];
    while ((m = dequeue_mdb(q)) != nullptr) {
        int n = copy_from_buffers(text, sizeof text, m);
        rows.push_back(queued_msg{m->command, m->line, m->value, m->extra, std::string(text, static_cast<size_t>(n))});
        release_mdb(m);
    }
    return rows;
}
