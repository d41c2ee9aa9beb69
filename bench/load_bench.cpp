/*
 * load_bench.cpp - a full room under load: every caller answers and chats
 * at a steady rate, and the figures show whether the room degrades
 * gracefully: deliveries lost, lines refused with a notice to their sender,
 * the say latency of the lines delivered, the slowest "quit", the pools'
 * lowest free counts, and the CPU of the host and the daemon. It runs the
 * real vantord, launcher and daemon, so it must run in an IPC namespace of
 * its own (scripts/bench sees to that). QVXT_LOAD_SECONDS shortens or
 * lengthens every row (default: each row's own time).
 */
#include "e2e_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <unistd.h>

struct load_row {
    const char *what;
    int callers;
    double rate;      /* typed lines a second, each caller */
    int seconds;
    int long_sender;  /* caller 0 says 999-character lines, the others listen */
};

static const load_row ROWS[] = {
    {"16 x 9", 16, 9, 30, 0},
    {"64 x 1", 64, 1, 30, 0},
    {"64 x 3", 64, 3, 30, 0},
    {"32 x 9", 32, 9, 30, 0},
    {"64 x 9, 120 s", 64, 9, 120, 0},
    {"999-char sender, 48 listening", 49, 9, 30, 1},
};

static const char NOTICE[] = "[Too fast";
static const char BACKLOG[] = "[You are typing faster than the door reads";

static std::string name_of(int i)
{
    char name[32];
    snprintf(name, sizeof name, "Load %02d", i);
    return name;
}

/* CPU seconds a process has used, from /proc. */
static double cpu_seconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    unsigned long utime = 0, stime = 0;
    char state;
    sscanf(s.c_str() + close + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

static double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

/* One say line as it was sent. */
struct said {
    int speaker;
    double at;
    int reached;
};

static bool run_row(const load_row &r, int seconds)
{
    game_dir d;
    game_host v;
    if (!start_bbs(v, d, r.callers)) {
        fprintf(stderr, "bench_load: vantord did not start\n");
        return false;
    }
    std::vector<tn_client> c(static_cast<size_t>(r.callers));
    std::vector<tn_client *> all;
    for (int i = 0; i < r.callers; i++) {
        tn_client &t = c[static_cast<size_t>(i)];
        if (!call_in(t, v.port, name_of(i), false) || !join_game(t)) {
            fprintf(stderr, "bench_load: %s could not join\n", name_of(i).c_str());
            return false;
        }
        all.push_back(&t);
    }
    std::vector<pid_t> daemons = daemons_under(v.pid);
    pid_t daemon = daemons.empty() ? -1 : daemons[0];
    double host_cpu = cpu_seconds(v.pid), daemon_cpu = daemon > 0 ? cpu_seconds(daemon) : 0;

    std::mt19937 rng(6487);
    std::vector<said> sent;
    std::vector<double> latency, others_latency;
    std::vector<double> next(all.size());
    std::vector<size_t> scanned(all.size());
    std::vector<int> notices(all.size());
    int low_mdbs = NUM_MDBS, low_bufs = NUM_BUFS;
    long rounds = 0;
    double start = static_cast<double>(us_now()) / 1000.0;
    for (size_t i = 0; i < all.size(); i++)
        next[i] = start + static_cast<double>(rng() % 1000);
    const std::string long_tail(960, 'w');
    auto now = [] { return static_cast<double>(us_now()) / 1000.0; };
    std::vector<struct pollfd> fds(all.size());
    /* Lines are typed for the row's time, and read for three seconds more,
     * so that the last of them can arrive. */
    while (now() - start < seconds * 1000.0 + 3000) {
        double t = now();
        bool typing = t - start < seconds * 1000.0;
        for (size_t i = 0; i < all.size() && typing; i++) {
            if (t < next[i])
                continue;
            bool long_one = r.long_sender && i == 0;
            double rate = r.long_sender && i != 0 ? 0.5 : r.rate;
            next[i] = t + 1000.0 / rate;
            int speaker = static_cast<int>(i);
            if (long_one || rng() % 2 == 0) {
                char head[32];
                snprintf(head, sizeof head, "ld-%02d-%zu", speaker, sent.size());
                all[i]->send(std::string(head) + (long_one ? " " + long_tail : "") + "\r\n");
                sent.push_back(said{speaker, t, 0});
            } else {
                all[i]->send(std::string(test_bank[rng() % test_bank.size()].answer) + "\r\n");
            }
        }
        for (size_t i = 0; i < all.size(); i++)
            fds[i] = {all[i]->fd, POLLIN, 0};
        poll(fds.data(), fds.size(), 2);
        double at = now();
        for (size_t i = 0; i < all.size(); i++) {
            if (fds[i].revents != 0)
                all[i]->pump(0);
            /* Whole lines only: the rest waits for the next read. */
            const std::string &text = all[i]->text;
            size_t end = text.find_last_of('\r');
            if (end == std::string::npos || end < scanned[i])
                continue;
            std::string fresh = text.substr(scanned[i], end - scanned[i]);
            scanned[i] = end + 1;
            all[i]->cursor = scanned[i];
            for (size_t p = fresh.find(" says : ld-"); p != std::string::npos; p = fresh.find(" says : ld-", p + 1)) {
                int speaker;
                size_t n;
                if (sscanf(fresh.c_str() + p + 11, "%d-%zu", &speaker, &n) == 2 && n < sent.size() &&
                    speaker != static_cast<int>(i)) {
                    sent[n].reached++;
                    latency.push_back(at - sent[n].at);
                    if (r.long_sender && speaker != 0)
                        others_latency.push_back(at - sent[n].at);
                }
            }
            for (const char *mark : {NOTICE, BACKLOG})
                for (size_t p = fresh.find(mark); p != std::string::npos; p = fresh.find(mark, p + 1))
                    notices[i]++;
        }
        low_mdbs = std::min(low_mdbs, free_mdbs());
        low_bufs = std::min(low_bufs, free_bufs());
        /* The host's log must not fill its pipe: a host that cannot write
         * its log waits for it. */
        if (++rounds % 50 == 0)
            v.mark();
    }
    double host_used = cpu_seconds(v.pid) - host_cpu, daemon_used = daemon > 0 ? cpu_seconds(daemon) - daemon_cpu : 0;
    double span = (now() - start) / 1000.0;

    /* Then everyone quits, each after a second of silence for the guard. */
    std::vector<double> quit_ms;
    for (tn_client *t : all) {
        t->cursor = t->text.size();
        t->send("quit\r\n");
    }
    double quit_sent = now();
    std::vector<int> back(all.size());
    pump_all(all, 30000, [&] {
        size_t done = 0;
        for (size_t i = 0; i < all.size(); i++) {
            if (!back[i] && all[i]->text.find("Your choice: ", all[i]->cursor) != std::string::npos) {
                back[i] = 1;
                quit_ms.push_back(now() - quit_sent);
            }
            done += back[i];
        }
        return done == all.size();
    });

    long lost = 0, refused = 0, delivered_lines = 0;
    for (const said &s : sent) {
        long expected = r.callers - 1;
        if (s.reached == 0)
            refused++;
        else
            lost += expected - s.reached;
        delivered_lines += s.reached > 0;
    }
    int total_notices = 0;
    for (int n : notices)
        total_notices += n;
    printf("%-30s %8zu %9ld %9ld %8d %8.1f %8.1f %9.1f %6d/%-6d %6.1f%% %6.1f%%\n", r.what, sent.size(), lost,
           refused, total_notices, percentile(r.long_sender ? others_latency : latency, 0.50),
           percentile(r.long_sender ? others_latency : latency, 0.99), percentile(quit_ms, 0.99), low_mdbs, low_bufs,
           100 * host_used / span, 100 * daemon_used / span);
    fflush(stdout);
    if (quit_ms.size() != all.size())
        printf("   %zu of %d callers never got back to the menu\n", all.size() - quit_ms.size(), r.callers);
    size_t passed_over = log_lines(v, "A broadcast passed over").size();
    if (passed_over > 0)
        printf("   %zu broadcasts passed over players the pools had no room for\n", passed_over);
    v.stop();
    return true;
}

int main()
{
    const char *env = getenv("QVXT_LOAD_SECONDS");
    int fixed = env != nullptr ? atoi(env) : 0;
    printf("a full room: every caller answers and chats; 'refused' lines reached nobody (their senders were told),\n"
           "'lost' counts deliveries missing from lines that reached someone; say latency of lines delivered\n"
           "(for the 999-char row: the other callers' lines only); quit: p99 of typed to back at the menu\n");
    printf("%-30s %8s %9s %9s %8s %8s %8s %9s %13s %7s %7s\n", "row", "says", "lost", "refused", "notices", "p50 ms",
           "p99 ms", "quit p99", "low mdb/buf", "host", "daemon");
    for (const load_row &r : ROWS)
        if (!run_row(r, fixed > 0 ? fixed : r.seconds))
            return 1;
    printf("targets: 64 x 1: nothing lost, p99 <= 150 ms; 64 x 3 and 32 x 9: slowest quit <= 2000 ms at p99, "
           "p99 <= 500 ms; 999-char sender: others' p99 <= 300 ms\n");
    return 0;
}
