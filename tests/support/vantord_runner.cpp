/*
 * vantord_runner.cpp - vantord as a real process, and its callers' logins.
 */
#include "vantord_runner.h"

#include "program.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <sstream>
#include <poll.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Starts the host as a child process, gathers its output in one growing string, and takes telnet
// callers through login and registration. start() comes first, as it sets the pid, the output
// descriptor and the port that the other methods read. Waiting is done by polling: read_more()
// moves what the descriptor holds into text, and the wait methods search text again after each
// read. Once waitpid has collected the child, pid is -1, so neither stop() nor the destructor
// signals a number the kernel may have given to another process.
const char TEST_PASSWORD[] = "correct horse 42";

/* Each test process has a runtime directory of its own, so that a host it
 * starts records itself where only this test looks: `vantord --who` or
 * `--stop` given no --state finds this test's host, never one of a test
 * running beside it. Removed at the exit of the process that made it. */
static struct own_runtime_dir {
    std::string path;
    // A forked child inherits this object and would run its destructor on a normal exit. The pid
    // kept here stops it from deleting the directory its parent still uses.
    pid_t maker = getpid();
    own_runtime_dir()
    {
        const char *base = getenv("XDG_RUNTIME_DIR");
        std::string tmpl = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/test-XXXXXX";
        // mkdtemp writes the chosen name over the six X's, so it needs the string's own buffer.
        // path is filled only when both calls succeed; an empty path makes the destructor do
        // nothing.
        if (mkdtemp(&tmpl[0]) != nullptr && setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1) == 0)
            path = tmpl;
    }
    ~own_runtime_dir()
    {
        if (!path.empty() && getpid() == maker)
            remove_tree(path);
    }
} runtime_dir_of_this_test;

std::string echo_door_entry() { return "E:Echo:" + build_path("tests/host/doors/echo_door"); }

vantord_proc::~vantord_proc()
{
    // SIGKILL cannot be caught, so the waitpid without a time-out ends soon, and no zombie is
    // left.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out != -1) {
        // Take what the child wrote just before its end, so that the log printed for a failed test
        // is complete.
        read_more(0);
        close(out);
    }
    if (::testing::Test::HasFailure())
        fprintf(stderr, "---- vantord log ----\n%s---- end of log ----\n", text.c_str());
}

/* The value given to an option in args, or null. */
static const std::string *option_value(const std::vector<std::string> &args, const char *name)
{
    // Stopping one short of the end means that an option standing last, with no value after it, is
    // not found; empty args find nothing either. The result points into args and is good only as
    // long as args is unchanged.
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == name)
            return &args[i + 1];
    return nullptr;
}

static int has_option(const std::vector<std::string> &args, const char *name)
{
    return option_value(args, name) != nullptr;
}

bool vantord_proc::start(const std::vector<std::string> &args)
{
    /* Short hang-up times; and tests type far faster than people, and
     * every caller of theirs comes from the loopback address. */
    static const char *const defaults[][2] = {
        {"--listen", "127.0.0.1:0"},   {"--grace", "1"},       {"--kill-step", "0.3"},       {"--flood-limit", "1000"},
        {"--flood-bytes", "10000000"}, {"--max-per-ip", "64"}, {"--max-login-per-ip", "64"}, {"--max-logins", "64"},
        {"--max-login-per-net", "64"},
        {"--web-max-per-ip", "1000"},  {"--web-max-per-net", "1000"}, {"--log-per-ip", "100000"},
    };
    std::vector<std::string> all;
    // Without --fork, unshare replaces itself with the program it is given, so pid is still the
    // host's and signals reach it directly.
    if (own_ipc)
        all = {"unshare", "--ipc"};
    all.push_back(build_path("host/vantord"));
    // A default goes in only when args do not give that option: with {"--grace", "5"} the list has
    // no "--grace 1", and the caller's pair is added at the end.
    for (const auto &d : defaults)
        if (!has_option(args, d[0]))
            all.insert(all.end(), {d[0], d[1]});
    const std::string *given = option_value(args, "--state");
    state = given != nullptr ? *given : scratch.path + "/state";
    if (given == nullptr)
        all.insert(all.end(), {"--state", state});
    all.insert(all.end(), args.begin(), args.end());

    pid = spawn_program(all, &out);
    if (pid <= 0)
        return false;
    long long end = ms_now() + 5000;
    // The first " port " in the log is the sign that the host listens. A host that dies earlier is
    // noticed by waitpid, which spares the rest of the five seconds and leaves its last words in
    // text.
    while (text.find(" port ") == std::string::npos) {
        if (ms_now() >= end)
            return false;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            read_more(0);
            return false;
        }
        read_more(20);
    }
    size_t at = text.find(" port ");
    // " port " is six characters long, so at + 6 is where the digits begin; atoi stops at the
    // first character after them.
    port = atoi(text.c_str() + at + 6);
    if (own_ipc)
        return port > 0;
    // Size 0 and no IPC_CREAT only look up what exists, so a host that has not made its segment or
    // semaphores gives -1 here instead of an empty set made by the test.
    int id = shmget(SHM_KEY, 0, 0);
    semid = semget(SEM_KEY, 0, 0);
    if (id == -1 || semid == -1 || (shm = attach_segment(id)) == nullptr)
        return false;
    numlines = segment()->numlines;
    return port > 0;
}

void vantord_proc::read_more(int timeout_ms)
{
    struct pollfd pf = {out, POLLIN, 0};
    // A time-out and a poll cut short by a signal both leave text as it was; the callers' loops
    // try again.
    if (poll(&pf, 1, timeout_ms) <= 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
}

bool vantord_proc::wait_log(const std::string &needle, int timeout_ms, size_t from)
{
    long long end = ms_now() + timeout_ms;
    for (;;) {
        // Search before looking at the clock, so that text already read is found even with a
        // timeout_ms of 0.
        if (text.find(needle, from) != std::string::npos)
            return true;
        long long left = end - ms_now();
        if (left <= 0)
            return false;
        read_more(static_cast<int>(left < 50 ? left : 50));
    }
}

bool vantord_proc::wait_log_line(const std::string &a, const std::string &b, size_t from, int timeout_ms)
{
    return eventually(
        [&] {
            read_more(0);
            for (size_t at = text.find(a, from); at != std::string::npos; at = text.find(a, at + 1)) {
                // Widen the hit to its whole line. In "x\nab cd\n" with a = "cd", at is 5, start 1
                // and end 7, so the five characters "ab cd" are searched for b. On the first line
                // rfind gives npos, and npos + 1 wraps to 0; on a line without its end yet, substr
                // stops at the end of text.
                size_t start = text.rfind('\n', at), end = text.find('\n', at);
                if (text.substr(start + 1, end - start - 1).find(b) != std::string::npos)
                    return true;
            }
            return false;
        },
        timeout_ms);
}

size_t vantord_proc::mark()
{
    // Read first, so that output already written lies before the mark. text only grows, so the
    // result stays valid as a from for the wait methods.
    read_more(0);
    return text.size();
}

int vantord_proc::listener_port(const std::string &head)
{
    if (!wait_log(head))
        return 0;
    // Look for " port " from head onwards, or an earlier listener's port would be returned.
    size_t at = text.find(" port ", text.find(head));
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + 6);
}

int vantord_proc::wait_exit(int timeout_ms)
{
    // The child was collected before: give the status kept from then. It is the raw wait status,
    // in which exit code 1 reads as 256 on Linux.
    if (pid <= 0)
        return status;
    long long end = ms_now() + timeout_ms;
    while (ms_now() < end) {
        // Keep reading while waiting: a child blocked in writing to a full pipe would never come
        // to its exit.
        read_more(10);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            read_more(0);
            return status;
        }
    }
    return -1;
}

int vantord_proc::stop(int timeout_ms)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    // At a time-out pid stays set, so the destructor still kills the host.
    return wait_exit(timeout_ms);
}

bool register_name(tn_client &c, const std::string &name, const std::string &password)
{
    // Each answer is sent only after its own prompt has been seen, so no line can land in the
    // wrong question.
    c.send("NEW\r\n");
    if (!c.wait_text("Choose a user name"))
        return false;
    c.send(name + "\r\n");
    if (!c.wait_text("Choose a password"))
        return false;
    c.send(password + "\r\n");
    if (!c.wait_text("again: "))
        return false;
    c.send(password + "\r\n");
    return c.wait_text("Your choice: ");
}

bool login(tn_client &c, const std::string &name)
{
    if (!c.wait_text("User name: "))
        return false;
    c.send(name + "\r\n");
    // Index 0 means the account exists, 1 that it must be registered; anything else ends in false.
    // An account made with another password than TEST_PASSWORD fails at the menu wait.
    int answer = c.wait_first({"Password: ", "There is no user of that name"});
    if (answer == 0) {
        c.send(std::string(TEST_PASSWORD) + "\r\n");
        return c.wait_text("Your choice: ");
    }
    return answer == 1 && c.wait_text("User name: ") && register_name(c, name, TEST_PASSWORD);
}

bool account_by_telnet(int port, const std::string &name, const std::string &source)
{
    tn_client c;
    if (!c.connect_from(source, port) || !login(c, name))
        return false;
    c.send("g\r\n");
    return c.wait_closed();
}

bool enter_echo_door(tn_client &c)
{
    c.send("e\r\n");
    return c.wait_text("echo door on line ");
}

void expect_pools_clean()
{
    // The host may still be tidying up after a caller has gone, so the check is repeated. It reads
    // the shared segment, so the host must have been started without own_ipc.
    bool clean = eventually([] { return free_mdbs() == NUM_MDBS && free_bufs() == NUM_BUFS && queues_empty(); });
    EXPECT_TRUE(clean) << "free MDBs " << free_mdbs() << ", free buffers " << free_bufs() << ", queues empty "
                       << queues_empty();
}
