/*
 * soak.cpp - a long game: 64 callers play and chat for ten minutes (or the
 * seconds given as the argument) through the real vantord, launcher and
 * daemon. It prints the RSS and CPU use of the host and of the daemon at
 * the start and the end, the chat lines typed against the deliveries to the
 * other callers, and the pools once everyone has left. Targets: no line
 * lost, RSS growth under 1 MiB, both pools at 512. It runs in an IPC
 * namespace of its own (make soak-bench sees to that).
 */
#include "e2e_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

static const int CALLERS = 64;
static const int DEFAULT_SECONDS = 600;
/* Each caller speaks about every SPEAK_MS on average. */
static const int SPEAK_MS = 8000;

/* RSS in KiB and CPU time in clock ticks of a process. */
struct usage {
    long rss_kib = 0;
    long long ticks = 0;
};

static usage usage_of(pid_t pid)
{
    usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string row; std::getline(status, row);)
        if (row.rfind("VmRSS:", 0) == 0)
            u.rss_kib = atol(row.c_str() + 6);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close != std::string::npos) {
        std::istringstream in(all.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; i++) {
            if (i == 14)
                utime = atoll(field.c_str());
            if (i == 15)
                stime = atoll(field.c_str());
        }
        u.ticks = utime + stime;
    }
    return u;
}

/* How often needle occurs in text. */
static long occurrences(const std::string &text, const std::string &needle)
{
    long n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_SECONDS;
    game_dir d;
    game_host v;
    if (!start_bbs(v, d, CALLERS)) {
        fprintf(stderr, "soak: vantord did not start (is everything built?)\n");
        return 1;
    }
    std::vector<tn_client> callers(CALLERS);
    std::vector<tn_client *> all;
    for (int i = 0; i < CALLERS; i++) {
        char name[32];
        snprintf(name, sizeof name, "Soak %02d", i);
        if (!call_in(callers[static_cast<size_t>(i)], v.port, name, false) || !enter_game(callers[static_cast<size_t>(i)])) {
            fprintf(stderr, "soak: %s cannot log in and pick the game\n", name);
            return 1;
        }
        all.push_back(&callers[static_cast<size_t>(i)]);
    }
    for (tn_client *c : all)
        if (!wait_admitted(*c, 120000)) {
            fprintf(stderr, "soak: a caller was not admitted\n");
            return 1;
        }
    std::vector<pid_t> daemons = daemons_under(v.pid);
    if (daemons.size() != 1) {
        fprintf(stderr, "soak: %zu game daemons instead of one\n", daemons.size());
        return 1;
    }
    pid_t daemon = daemons[0];
    usage host0 = usage_of(v.pid), daemon0 = usage_of(daemon);
    long long start = ms_now(), end = start + seconds * 1000LL;
    printf("soak: %d callers for %d s\n", CALLERS, seconds);
    fflush(stdout);

    std::mt19937 rng(6486);
    std::vector<long long> next(CALLERS);
    std::vector<size_t> seen(CALLERS, 0);
    for (int i = 0; i < CALLERS; i++)
        next[static_cast<size_t>(i)] = start + static_cast<long long>(rng() % SPEAK_MS);
    long typed = 0, answers = 0;
    while (ms_now() < end) {
        long long now = ms_now();
        for (int i = 0; i < CALLERS; i++) {
            tn_client &c = callers[static_cast<size_t>(i)];
            /* Now and then a caller answers the question on show. */
            std::vector<display> shown = displays_in(c.text, seen[static_cast<size_t>(i)]);
            if (!shown.empty()) {
                seen[static_cast<size_t>(i)] = shown.back().end;
                const char *answer = answer_of(shown.back().question);
                if (answer != nullptr && rng() % 8 == 0) {
                    c.send(std::string(answer) + "\r\n");
                    answers++;
                }
            }
            if (now < next[static_cast<size_t>(i)])
                continue;
            char text[64];
            snprintf(text, sizeof text, "soak-%02d-%ld", i, typed);
            c.send(std::string(text) + "\r\n");
            typed++;
            next[static_cast<size_t>(i)] = now + SPEAK_MS / 2 + static_cast<long long>(rng() % SPEAK_MS);
        }
        pump_all(all, 20, [] { return false; });
        v.mark();
    }
    /* The last lines have a few seconds to arrive. */
    pump_all(all, 5000, [] { return false; });
    usage host1 = usage_of(v.pid), daemon1 = usage_of(daemon);
    double elapsed = static_cast<double>(ms_now() - start) / 1000.0;

    long delivered = 0;
    for (int i = 0; i < CALLERS; i++)
        delivered += occurrences(callers[static_cast<size_t>(i)].text, " says : soak-");
    long expected = typed * (CALLERS - 1);

    for (tn_client *c : all) {
        c->cursor = c->text.size();
        c->send("quit\r\n");
    }
    for (tn_client *c : all)
        c->wait_text("Your choice: ", 30000);
    int mdbs = 0, bufs = 0;
    eventually(
        [&] {
            mdbs = segment()->nfree_mdbs;
            bufs = segment()->nfree_bufs;
            return mdbs == NUM_MDBS && bufs == NUM_BUFS;
        },
        15000);

    double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    printf("%-8s %12s %12s %10s %10s\n", "", "RSS start", "RSS end", "growth", "CPU");
    printf("%-8s %9ld KiB %9ld KiB %6ld KiB %9.1f%%\n", "vantord", host0.rss_kib, host1.rss_kib,
           host1.rss_kib - host0.rss_kib, 100.0 * static_cast<double>(host1.ticks - host0.ticks) / tick / elapsed);
    printf("%-8s %9ld KiB %9ld KiB %6ld KiB %9.1f%%\n", "qvxt", daemon0.rss_kib, daemon1.rss_kib,
           daemon1.rss_kib - daemon0.rss_kib,
           100.0 * static_cast<double>(daemon1.ticks - daemon0.ticks) / tick / elapsed);
    printf("chat lines typed: %ld (and %ld answers); deliveries to the other callers: %ld of %ld\n", typed, answers,
           delivered, expected);
    printf("pools once everyone has left: %d MDBs and %d buffers free of %d and %d\n", mdbs, bufs, NUM_MDBS,
           NUM_BUFS);
    bool met = delivered == expected && host1.rss_kib - host0.rss_kib < 1024 &&
               daemon1.rss_kib - daemon0.rss_kib < 1024 && mdbs == NUM_MDBS && bufs == NUM_BUFS;
    printf("targets (no line lost, RSS growth under 1 MiB, pools at 512): %s\n", met ? "met" : "MISSED");
    v.stop();
    return 0;
}
