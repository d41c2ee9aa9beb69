/*
 * vantord_run.cpp - fixtures for the host's tests.
 */
#include "vantord_run.h"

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

// Runs the host program as a child process and plays telnet callers against it over loopback
// sockets. vantord_proc::start forks the child, reads its log through a pipe until a port is
// announced, then attaches the shared memory, so it has to succeed before a test uses the port or
// the pools. tn_client splits received bytes into telnet commands, which it may answer, and text,
// which its waits search from a cursor that moves past what was found. Deadlines are taken from
// the monotonic clock, so a change of the system time does not stretch them.
static long long clock_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool eventually(const std::function<bool()> &cond, int timeout_ms)
{
    long long end = clock_ms() + timeout_ms;
    for (;;) {
        if (cond())
            return true;
        if (clock_ms() >= end)
            return false;
        usleep(5000);
    }
}

const char TEST_PASSWORD[] = "correct horse 42";

scratch_dir::scratch_dir()
{
    char tmpl[] = "/tmp/vantord-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        path = tmpl;
}

scratch_dir::~scratch_dir()
{
    if (path.empty())
        return;
    // FTW_DEPTH hands over a directory after its contents, since remove fails on one that is not
    // empty. FTW_PHYS does not follow symbolic links, so a link is removed and its target left
    // alone.
    nftw(
        path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string build_path(const std::string &rel)
{
    const char *b = getenv("QVXT_BUILD_DIR");
    return std::string(b != nullptr ? b : ".") + "/" + rel;
}

std::string echo_door_entry() { return "E:Echo:" + build_path("tests/host/doors/echo_door"); }

vantord_proc::~vantord_proc()
{
    // A child still running here was not reaped by wait_exit. Killing and reaping it first means
    // that its last output is in the pipe before the read below.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out != -1) {
        read_more(0);
        close(out);
    }
    if (::testing::Test::HasFailure())
        fprintf(stderr, "---- vantord log ----\n%s---- end of log ----\n", text.c_str());
}

/* The value given to an option in args, or null. */
static const std::string *option_value(const std::vector<std::string> &args, const char *name)
{
    // The bound stops one short of the end so that args[i + 1] exists; an option given as the last
    // word, without a value, counts as absent. The pointer returned points into args.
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
    std::vector<std::string> all{build_path("host/vantord")};
    if (!has_option(args, "--listen"))
        all.insert(all.end(), {"--listen", "127.0.0.1:0"});
    if (!has_option(args, "--grace"))
        all.insert(all.end(), {"--grace", "1"});
    if (!has_option(args, "--kill-step"))
        all.insert(all.end(), {"--kill-step", "0.3"});
    /* Tests type far faster than people, and every caller of theirs comes
     * from the loopback address. */
    if (!has_option(args, "--flood-limit"))
        all.insert(all.end(), {"--flood-limit", "1000"});
    if (!has_option(args, "--max-per-ip"))
        all.insert(all.end(), {"--max-per-ip", "64"});
    const std::string *given = option_value(args, "--state");
    state = given != nullptr ? *given : scratch.path + "/state";
    if (given == nullptr)
        all.insert(all.end(), {"--state", state});
    all.insert(all.end(), args.begin(), args.end());

    int p[2];
    // The pipe's own descriptors close at exec, while the copies dup2 makes on 1 and 2 do not
    // inherit the flag and stay open in the child.
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    fflush(stdout);
    fflush(stderr);
    pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(p[1]);
    out = p[0];
    fcntl(out, F_SETFL, O_NONBLOCK);
    long long end = clock_ms() + 5000;
    while (text.find(" port ") == std::string::npos) {
        if (clock_ms() >= end)
            return false;
        // A child that ends before it listens is reaped here. Setting pid to -1 keeps the
        // destructor from signalling a number the system may have given to another process.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            read_more(0);
            return false;
        }
        read_more(20);
    }
    size_t at = text.find(" port ");
    // The 6 is the length of " port ", so a log with " port 4000" gives 4000. Without digits atoi
    // gives 0 and start returns false at the end.
    port = atoi(text.c_str() + at + 6);
    int id = shmget(SHM_KEY, 0, 0);
    semid = semget(SEM_KEY, 0, 0);
    if (id == -1 || semid == -1 || (shm = attach_segment(id)) == nullptr)
        return false;
    numlines = segment()->numlines;
    return port > 0;
}

// The timeout covers the wait for the first bytes; after that whatever is in the pipe is taken
// without waiting. A timeout of 0 just collects what is there.
void vantord_proc::read_more(int timeout_ms)
{
    struct pollfd pf = {out, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) <= 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
}

bool vantord_proc::wait_log(const std::string &needle, int timeout_ms, size_t from)
{
    long long end = clock_ms() + timeout_ms;
    for (;;) {
        if (text.find(needle, from) != std::string::npos)
            return true;
        long long left = end - clock_ms();
        if (left <= 0)
            return false;
        read_more(static_cast<int>(left < 50 ? left : 50));
    }
}

size_t vantord_proc::mark()
{
    // Draining the pipe first puts output the host has already written in front of the mark, so
    // wait_log with this value as from matches later lines.
    read_more(0);
    return text.size();
}

int vantord_proc::wait_exit(int timeout_ms)
{
    if (pid <= 0)
        return status;
    long long end = clock_ms() + timeout_ms;
    while (clock_ms() < end) {
        // The pipe is read during the wait because a child blocked on a full pipe could not end.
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
    return wait_exit(timeout_ms);
}

tn_client::~tn_client() { close_now(); }

void tn_client::close_now()
{
    if (fd != -1)
        close(fd);
    fd = -1;
}

bool tn_client::connect_to(int port)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0)
        return false;
    // Set after connect: on a non-blocking socket connect may return before it is done, which
    // would count as a failure above. pump needs the flag to stop when the socket is empty.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return true;
}

void tn_client::send(const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // One call may take part of the bytes, so off counts what has gone. MSG_NOSIGNAL turns a
        // write to a closed connection into an error; otherwise SIGPIPE could end the test
        // program.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 100);
        } else {
            return;
        }
    }
}

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr unsigned char OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;

/* Our answer to one negotiation of the host. */
static std::string reply_to(const tn_client &c, unsigned char verb, unsigned char opt)
{
    std::string r;
    if (verb == DO && c.refuse) {
        r = {char(IAC), char(WONT), char(opt)};
    } else if (verb == DO && opt == OPT_NAWS) {
        // The size goes out with the high byte first: 80 by 24 becomes 0, 80, 0, 24.
        r = {char(IAC), char(WILL), char(OPT_NAWS), char(IAC), char(SB), char(OPT_NAWS),
             char(c.width >> 8), char(c.width & 255), char(c.height >> 8), char(c.height & 255),
             char(IAC), char(SE)};
    } else if (verb == DO && opt == OPT_TTYPE) {
        r = {char(IAC), char(WILL), char(OPT_TTYPE)};
    } else if (verb == WILL && (opt == OPT_ECHO || opt == OPT_SGA)) {
        r = {char(IAC), char(DO), char(opt)};
    } else if (verb == DO) {
        r = {char(IAC), char(WONT), char(opt)};
    }
    return r;
}

// state and sb outlive the call, so a command split between two reads is still understood. State 0
// is plain text, 1 follows an IAC, 2 waits for the option of the verb kept in sb, 3 collects a
// subnegotiation and 4 follows an IAC inside one.
void tn_client::take(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(p[i]);
        raw += static_cast<char>(b);
        switch (state) {
        case 0:
            if (b == IAC)
                state = 1;
            else
                text += static_cast<char>(b);
            break;
        case 1:
            if (b == IAC) {
                text += static_cast<char>(b);
                state = 0;
            } else if (b == SB) {
                sb.clear();
                state = 3;
            } else if (b >= WILL && b <= DONT) {
                sb = std::string(1, static_cast<char>(b));
                state = 2;
            } else {
                state = 0;
            }
            break;
        case 2:
            if (answer)
                send(reply_to(*this, static_cast<unsigned char>(sb[0]), b));
            state = 0;
            break;
        case 3:
            if (b == IAC)
                state = 4;
            else
                sb += static_cast<char>(b);
            break;
        case 4:
            if (b == SE) {
                // After the option a 1 asks for the terminal type, and the answer carries a 0 in
                // that place. The size test keeps sb[1] within the string.
                if (answer && sb.size() >= 2 && static_cast<unsigned char>(sb[0]) == OPT_TTYPE && sb[1] == 1)
                    send(std::string{char(IAC), char(SB), char(OPT_TTYPE), 0} + ttype +
                         std::string{char(IAC), char(SE)});
                state = 0;
            } else {
                sb += static_cast<char>(b);
                state = 3;
            }
            break;
        }
    }
}

void tn_client::pump(int timeout_ms)
{
    if (fd == -1 || closed)
        return;
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) <= 0)
        return;
    char buf[8192];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            take(buf, static_cast<size_t>(n));
            continue;
        }
        // EAGAIN means the socket is empty for now; a result of 0 is the host's close. Text read
        // before the close stays available to the waits.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            closed = 1;
        return;
    }
}

bool tn_client::wait_text(const std::string &needle, int timeout_ms)
{
    return wait_first({needle}, timeout_ms) == 0;
}

int tn_client::wait_first(const std::vector<std::string> &needles, int timeout_ms)
{
    long long end = clock_ms() + timeout_ms;
    for (;;) {
        int found = -1;
        size_t first = std::string::npos;
        for (size_t i = 0; i < needles.size(); i++) {
            size_t at = text.find(needles[i], cursor);
            // npos is the largest size_t, so a needle not found is never less than first. With
            // equal positions the earlier index wins.
            if (at < first) {
                first = at;
                found = static_cast<int>(i);
            }
        }
        if (found >= 0) {
            cursor = first + needles[static_cast<size_t>(found)].size();
            return found;
        }
        long long left = end - clock_ms();
        // closed is tested after the search, so text that arrived together with the close is still
        // matched.
        if (left <= 0 || closed)
            return -1;
        pump(static_cast<int>(left < 50 ? left : 50));
    }
}

std::string tn_client::text_for(int timeout_ms)
{
    long long end = clock_ms() + timeout_ms;
    while (clock_ms() < end && !closed)
        pump(static_cast<int>(end - clock_ms()));
    std::string s = text.substr(cursor);
    cursor = text.size();
    return s;
}

bool tn_client::wait_closed(int timeout_ms)
{
    long long end = clock_ms() + timeout_ms;
    while (!closed && clock_ms() < end)
        pump(50);
    return closed;
}

bool register_name(tn_client &c, const std::string &name, const std::string &password)
{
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
    int answer = c.wait_first({"Password: ", "There is no user of that name"});
    if (answer == 0) {
        c.send(std::string(TEST_PASSWORD) + "\r\n");
        return c.wait_text("Your choice: ");
    }
    // An unknown name brings the name prompt back, so that is awaited before registering. An
    // answer of -1, neither text seen, makes this false.
    return answer == 1 && c.wait_text("User name: ") && register_name(c, name, TEST_PASSWORD);
}

bool enter_echo_door(tn_client &c)
{
    c.send("e\r\n");
    return c.wait_text("echo door on line ");
}

void expect_pools_clean()
{
    // The host runs in another process and may need a moment to settle, so the pools are polled
    // rather than read once.
    bool clean = eventually([] { return free_mdbs() == NUM_MDBS && free_bufs() == NUM_BUFS && queues_empty(); });
    EXPECT_TRUE(clean) << "free MDBs " << free_mdbs() << ", free buffers " << free_bufs() << ", queues empty "
                       << queues_empty();
}
