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
#include <netinet/in.h>
#include <poll.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

std::string build_path(const std::string &rel)
{
    const char *b = getenv("QVXT_BUILD_DIR");
    return std::string(b != nullptr ? b : ".") + "/" + rel;
}

std::string echo_door_entry() { return "E:Echo:" + build_path("tests/host/doors/echo_door"); }

vantord_proc::~vantord_proc()
{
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

static int has_option(const std::vector<std::string> &args, const char *name)
{
    for (const std::string &a : args)
        if (a == name)
            return 1;
    return 0;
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
    all.insert(all.end(), args.begin(), args.end());

    int p[2];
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
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            read_more(0);
            return false;
        }
        read_more(20);
    }
    size_t at = text.find(" port ");
    port = atoi(text.c_str() + at + 6);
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
    read_more(0);
    return text.size();
}

int vantord_proc::wait_exit(int timeout_ms)
{
    if (pid <= 0)
        return status;
    long long end = clock_ms() + timeout_ms;
    while (clock_ms() < end) {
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
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return true;
}

void tn_client::send(const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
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
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            closed = 1;
        return;
    }
}

bool tn_client::wait_text(const std::string &needle, int timeout_ms)
{
    long long end = clock_ms() + timeout_ms;
    for (;;) {
        size_t at = text.find(needle, cursor);
        if (at != std::string::npos) {
            cursor = at + needle.size();
            return true;
        }
        long long left = end - clock_ms();
        if (left <= 0 || closed)
            return false;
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

bool login(tn_client &c, const std::string &name)
{
    if (!c.wait_text("User name: "))
        return false;
    c.send(name + "\r\n");
    return c.wait_text("Your choice: ");
}

bool enter_echo_door(tn_client &c)
{
    c.send("e\r\n");
    return c.wait_text("echo door on line ");
}

void expect_pools_clean()
{
    bool clean = eventually([] { return free_mdbs() == NUM_MDBS && free_bufs() == NUM_BUFS && queues_empty(); });
    EXPECT_TRUE(clean) << "free MDBs " << free_mdbs() << ", free buffers " << free_bufs() << ", queues empty "
                       << queues_empty();
}
