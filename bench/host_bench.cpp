/*
 * host_bench.cpp - figures for vantord: the pump's latency (a 201 queued by
 * a door to its bytes on the caller's socket, over 10,000 blocks) and the
 * host's CPU use with 64 idle lines. It runs the real vantord next to it, so
 * it must run in an IPC namespace of its own (scripts/bench sees to that).
 */
#include "door.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

constexpr int BLOCKS = 10000;
constexpr int IDLE_LINES = 64;
constexpr int IDLE_SECONDS = 5;

static long long now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

[[noreturn]] static void fail(const char *what)
{
    fprintf(stderr, "bench_host: %s\n", what);
    exit(1);
}

/* vantord from the same build tree, with its log on a pipe. */
struct host_run {
    pid_t pid = -1;
    int log_fd = -1;
    int port = 0;
};

static std::string build_dir()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        fail("cannot find the build tree");
    path[n] = 0;
    *strrchr(path, '/') = 0;
    return std::string(path) + "/..";
}

static host_run start_host(int nlines)
{
    std::string vantord = build_dir() + "/host/vantord";
    std::string lines = std::to_string(nlines);
    int p[2];
    if (pipe(p) != 0)
        fail("pipe");
    host_run h;
    h.pid = fork();
    if (h.pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        /* Every caller comes from loopback, and the accounts live in a
         * directory of the bench's own. */
        char state[] = "/tmp/bench-host-state-XXXXXX";
        if (mkdtemp(state) == nullptr)
            _exit(126);
        execl(vantord.c_str(), vantord.c_str(), "--lines", lines.c_str(), "--listen", "127.0.0.1:0", "--door",
              "Z:Sleeper:/bin/sleep 3600", "--grace", "0.2", "--kill-step", "0.2", "--max-per-ip", "64", "--state",
              state, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[1]);
    h.log_fd = p[0];
    std::string log;
    char buf[4096];
    while (log.find(" port ") == std::string::npos || log.find('\n', log.find(" port ")) == std::string::npos) {
        ssize_t n = read(h.log_fd, buf, sizeof buf);
        if (n <= 0)
            fail("vantord did not start (is it built?)");
        log.append(buf, static_cast<size_t>(n));
    }
    h.port = atoi(log.c_str() + log.find(" port ") + 6);
    fcntl(h.log_fd, F_SETFL, O_NONBLOCK);
    int id = shmget(SHM_KEY, 0, 0);
    semid = semget(SEM_KEY, 0, 0);
    if (id == -1 || semid == -1 || (shm = attach_segment(id)) == nullptr)
        fail("cannot attach the host's segment");
    return h;
}

static void stop_host(host_run &h)
{
    kill(h.pid, SIGTERM);
    waitpid(h.pid, nullptr, 0);
    close(h.log_fd);
    shmdt(shm);
    shm = nullptr;
}

/* Read from fd until the text holds needle; the telnet commands are kept,
 * which is harmless for the prompts we look for. */
static void wait_for(int fd, const char *needle, std::string &seen)
{
    long long end = now_us() + 10000000;
    char buf[4096];
    while (seen.find(needle) == std::string::npos) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (now_us() > end || poll(&pf, 1, 100) < 0)
            fail("the host did not answer");
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            seen.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            fail("the host closed the connection");
    }
    seen.clear();
}

/* A caller logged in and at the menu (and in the sleeping door when asked). */
static int connect_caller(int port, const char *name, int enter_door)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0)
        fail("connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    /* WONT NAWS and WONT TTYPE settle the negotiation at once. */
    const char wont[] = {'\xff', '\xfc', '\x1f', '\xff', '\xfc', '\x18'};
    if (send(fd, wont, sizeof wont, 0) != static_cast<ssize_t>(sizeof wont))
        fail("send");
    std::string seen;
    /* Each caller registers a new name: NEW, the name, the password twice. */
    const std::string password = "bench-password";
    const struct {
        const char *prompt;
        std::string reply;
    } dialogue[] = {
        {"User name: ", "NEW"},
        {"Choose a user name", name},
        {"Choose a password", password},
        {"again: ", password},
    };
    for (const auto &step : dialogue) {
        wait_for(fd, step.prompt, seen);
        std::string line = step.reply + "\r\n";
        if (send(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
            fail("send");
    }
    wait_for(fd, "Your choice: ", seen);
    if (enter_door && send(fd, "z\r\n", 3, 0) != 3)
        fail("send");
    return fd;
}

static void wait_state(int line, int state)
{
    long long end = now_us() + 10000000;
    while (segment()->user[line].state != state)
        if (now_us() > end)
            fail("a line did not reach its state");
        else
            usleep(1000);
}

static double percentile(std::vector<long long> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return static_cast<double>(v[i]) / 1000.0;
}

/* Queue BLOCKS blocks on line 0 at about one a millisecond, each carrying
 * its number, and time each one to its arrival on the caller's socket. */
static void bench_latency()
{
    host_run h = start_host(2);
    int fd = connect_caller(h.port, "Bench", 1);
    wait_state(0, STATE_DOOR);

    std::vector<long long> queued(BLOCKS), latency;
    latency.reserve(BLOCKS);
    std::string in;
    int sent = 0;
    unsigned seed = 12345;
    long long next = now_us();
    char buf[65536];
    while (static_cast<int>(latency.size()) < BLOCKS) {
        long long now = now_us();
        if (sent < BLOCKS && now >= next) {
            MDB *m = a_mdb();
            if (m != nullptr) {
                char text[16];
                int n = snprintf(text, sizeof text, "#%06d;", sent);
                m->command = CMD_TEXT;
                m->line = 0;
                m->extra = 0;
                copy_to_buffers(text, n, m);
                queued[static_cast<size_t>(sent)] = now_us();
                queue_mdb(0, m);
                sent++;
            }
            seed = seed * 1103515245 + 12345;
            next += 200 + (seed >> 16) % 1600;
        }
        long long wait = sent < BLOCKS ? (next - now_us()) / 1000 : 100;
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(std::max(0LL, wait))) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                fail("the caller's connection ended");
            long long got = now_us();
            in.append(buf, static_cast<size_t>(n));
            size_t at;
            while ((at = in.find('#')) != std::string::npos && in.size() >= at + 8) {
                int seq = atoi(in.c_str() + at + 1);
                if (seq >= 0 && seq < sent)
                    latency.push_back(got - queued[static_cast<size_t>(seq)]);
                in.erase(0, at + 8);
            }
        }
    }
    printf("pump latency, 201 queued to bytes on the caller's socket, %d blocks:\n", BLOCKS);
    printf("  p50 %.2f ms   p99 %.2f ms   max %.2f ms   (target: p99 at most 15 ms)\n", percentile(latency, 0.50),
           percentile(latency, 0.99), percentile(latency, 1.0));
    close(fd);
    stop_host(h);
}

/* The host's CPU time in nanoseconds, from the scheduler's account. */
static long long cpu_ns(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    long long ns = 0;
    if (f == nullptr || fscanf(f, "%lld", &ns) != 1)
        fail("cannot read the host's CPU time");
    fclose(f);
    return ns;
}

static void drain_log(int fd)
{
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

static double idle_cpu_percent(const host_run &h)
{
    drain_log(h.log_fd);
    usleep(500000);
    long long before = cpu_ns(h.pid), t0 = now_us();
    for (int i = 0; i < IDLE_SECONDS * 10; i++) {
        usleep(100000);
        drain_log(h.log_fd);
    }
    long long used = cpu_ns(h.pid) - before, span = now_us() - t0;
    return 100.0 * static_cast<double>(used) / (static_cast<double>(span) * 1000.0);
}

/* CPU use over IDLE_SECONDS with 64 lines: nobody on them, callers idle at
 * the menu, and callers in a door that sends nothing (the pump ticks). */
static void bench_idle()
{
    printf("host CPU with %d idle lines, over %d s (target: under 1%% of one core):\n", IDLE_LINES, IDLE_SECONDS);
    for (int mode = 0; mode < 3; mode++) {
        host_run h = start_host(IDLE_LINES);
        std::vector<int> callers;
        if (mode > 0)
            for (int l = 0; l < IDLE_LINES; l++)
                callers.push_back(connect_caller(h.port, ("Idle " + std::to_string(l)).c_str(), mode == 2));
        if (mode == 2)
            for (int l = 0; l < IDLE_LINES; l++)
                wait_state(l, STATE_DOOR);
        static const char *const what[] = {"no callers", "a caller at the menu on every line",
                                           "a caller in a silent door on every line"};
        printf("  %-42s %.3f%% of one core\n", what[mode], idle_cpu_percent(h));
        for (int fd : callers)
            close(fd);
        stop_host(h);
    }
}

int main()
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_latency();
    bench_idle();
    return 0;
}
