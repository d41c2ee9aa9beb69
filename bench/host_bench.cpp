/*
 * host_bench.cpp - figures for vantord: the pump's latency (a 201 queued by
 * a door to its bytes on the caller's socket, over 10,000 blocks) and the
 * host's CPU use with 64 idle lines. It runs the real vantord next to it, so
 * it must run in an IPC namespace of its own (scripts/bench sees to that).
 */
#include "vantord_runner.h"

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

[[noreturn]] static void fail(const char *what)
{
    fprintf(stderr, "bench_host: %s\n", what);
    exit(1);
}

/* vantord from the same build tree, on nlines lines with a door that
 * sleeps. Every caller comes from loopback. */
static void start_host(vantord_proc &v, int nlines)
{
    if (!v.start({"--lines", std::to_string(nlines), "--door", "Z:Sleeper:/bin/sleep 3600", "--grace", "0.2",
                  "--kill-step", "0.2"}))
        fail("vantord did not start (is it built?)");
}

/* A caller registered, at the menu (and in the sleeping door when asked).
 * It refuses every option, which settles the negotiation at once. */
static void connect_caller(tn_client &c, int port, const std::string &name, int enter_door)
{
    c.refuse = 1;
    if (!c.connect_to(port) || !c.wait_text("User name: ", 10000) || !register_name(c, name, "bench-password"))
        fail("a caller could not register");
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (enter_door)
        c.send("z\r\n");
}

static void wait_state(int line, int state)
{
    long long end = us_now() + 10000000;
    while (segment()->user[line].state != state)
        if (us_now() > end)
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
    vantord_proc v;
    start_host(v, 2);
    tn_client caller;
    connect_caller(caller, v.port, "Bench", 1);
    wait_state(0, STATE_DOOR);
    int fd = caller.fd;

    std::vector<long long> queued(BLOCKS), latency;
    latency.reserve(BLOCKS);
    std::string in;
    int sent = 0;
    unsigned seed = 12345;
    long long next = us_now();
    char buf[65536];
    while (static_cast<int>(latency.size()) < BLOCKS) {
        long long now = us_now();
        if (sent < BLOCKS && now >= next) {
            MDB *m = a_mdb();
            if (m != nullptr) {
                char text[16];
                int n = snprintf(text, sizeof text, "#%06d;", sent);
                m->command = CMD_TEXT;
                m->line = 0;
                m->extra = 0;
                copy_to_buffers(text, n, m);
                queued[static_cast<size_t>(sent)] = us_now();
                queue_mdb(0, m);
                sent++;
            }
            seed = seed * 1103515245 + 12345;
            next += 200 + (seed >> 16) % 1600;
        }
        long long wait = sent < BLOCKS ? (next - us_now()) / 1000 : 100;
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(std::max(0LL, wait))) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                fail("the caller's connection ended");
            long long got = us_now();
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
    v.stop();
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

static double idle_cpu_percent(vantord_proc &v)
{
    v.mark();
    usleep(500000);
    long long before = cpu_ns(v.pid), t0 = us_now();
    for (int i = 0; i < IDLE_SECONDS * 10; i++) {
        usleep(100000);
        v.mark();
    }
    long long used = cpu_ns(v.pid) - before, span = us_now() - t0;
    return 100.0 * static_cast<double>(used) / (static_cast<double>(span) * 1000.0);
}

/* CPU use over IDLE_SECONDS with 64 lines: nobody on them, callers idle at
 * the menu, and callers in a door that sends nothing (the pump ticks). */
static void bench_idle()
{
    printf("host CPU with %d idle lines, over %d s (target: under 1%% of one core):\n", IDLE_LINES, IDLE_SECONDS);
    for (int mode = 0; mode < 3; mode++) {
        vantord_proc v;
        start_host(v, IDLE_LINES);
        std::vector<tn_client> callers(mode > 0 ? IDLE_LINES : 0);
        for (int l = 0; l < static_cast<int>(callers.size()); l++)
            connect_caller(callers[static_cast<size_t>(l)], v.port, "Idle " + std::to_string(l), mode == 2);
        if (mode == 2)
            for (int l = 0; l < IDLE_LINES; l++)
                wait_state(l, STATE_DOOR);
        static const char *const what[] = {"no callers", "a caller at the menu on every line",
                                           "a caller in a silent door on every line"};
        printf("  %-42s %.3f%% of one core\n", what[mode], idle_cpu_percent(v));
        v.stop();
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
