/*
 * ssh_latency.cpp - the game's chat latency with telnet and SSH callers in
 * one room: 16 of each (the SSH ones the real OpenSSH client on ptys), the
 * speakers taking turns across both kinds, and the latency measured as
 * bench_e2e_latency measures it, from the typed line leaving the speaker's
 * socket to the "says" line arriving at each other caller. SSH's cost is
 * the figure of SSH speakers reaching SSH callers against telnet speakers
 * reaching telnet callers. It runs the real vantord, launcher and daemon,
 * so it must run in an IPC namespace of its own (scripts/bench sees to
 * that).
 */
#include "e2e_run.h"
#include "ssh_client.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <random>
#include <unistd.h>

static const int PER_KIND = 16;
static const int LINES_TYPED = 400; /* by the callers in turn */
/* Each line waits a random pause first, up to two poll periods of the
 * daemon, so that the lines meet every phase of its poll alike. */
static const int MAX_GAP_MS = 160;
static const double TARGET_RATIO = 1.15;
static const char BENCH_PASSWORD[] = "bench password 1";

enum kind { TELNET, SSH, KINDS };
static const char *const KIND_NAME[KINDS] = {"telnet", "SSH"};

static double now_ms() { return static_cast<double>(us_now()) / 1000.0; }

static double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[k];
}

/* The latencies, by the kind of the speaker and of the caller reached.
 * Returns false with why set when the game could not be played. */
static bool measure(std::vector<double> (*latency)[KINDS], std::string *why)
{
    game_dir d;
    game_host v;
    if (!d.ok || !v.start({"--lines", std::to_string(2 * PER_KIND), "--data", d.path, "--ssh", "127.0.0.1:0"})) {
        *why = "vantord did not start (is everything built?)";
        return false;
    }
    int ssh_port = ssh_port_of(v);
    std::vector<tn_client> telnet(PER_KIND);
    std::vector<ssh_client> ssh(PER_KIND);
    /* The callers alternate, so speaker i is of kind i % 2. */
    std::vector<tn_client *> all;
    std::vector<std::string> names;
    for (int i = 0; i < PER_KIND; i++) {
        char name[32];
        snprintf(name, sizeof name, "Tel %02d", i);
        if (!call_in(telnet[static_cast<size_t>(i)], v.port, name, false)) {
            *why = std::string("cannot log in ") + name;
            return false;
        }
        all.push_back(&telnet[static_cast<size_t>(i)]);
        names.push_back(name);
        snprintf(name, sizeof name, "Ssh %02d", i);
        ssh_client &c = ssh[static_cast<size_t>(i)];
        if (!ssh_register(c, ssh_port, name, BENCH_PASSWORD) || !set_paging(c, false)) {
            *why = std::string("cannot log in ") + name + " over SSH";
            return false;
        }
        all.push_back(&c);
        names.push_back(name);
    }
    for (tn_client *c : all)
        if (!enter_game(*c)) {
            *why = "a caller could not pick the game";
            return false;
        }
    for (tn_client *c : all)
        if (!wait_admitted(*c, 60000)) {
            *why = "a caller was not admitted to the game";
            return false;
        }

    std::mt19937 rng(6487);
    size_t n = all.size();
    std::vector<struct pollfd> fds(n);
    for (int line = 0; line < LINES_TYPED; line++) {
        usleep(static_cast<useconds_t>(rng() % (MAX_GAP_MS * 1000)));
        size_t speaker = static_cast<size_t>(line) % n;
        char text[32];
        snprintf(text, sizeof text, "lat-%d", line);
        std::string said = names[speaker] + " says : " + text;
        std::vector<size_t> from(n);
        for (size_t i = 0; i < n; i++)
            from[i] = all[i]->text.size();
        all[speaker]->send(std::string(text) + "\r");
        double sent = now_ms();
        size_t waiting = n - 1;
        std::vector<int> got(n, 0);
        got[speaker] = 1;
        while (waiting > 0) {
            if (now_ms() - sent > 10000) {
                *why = "a says line did not arrive within 10 s";
                return false;
            }
            for (size_t i = 0; i < n; i++)
                fds[i] = {all[i]->fd, POLLIN, 0};
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            double at = now_ms();
            for (size_t i = 0; i < n; i++) {
                if (fds[i].revents == 0)
                    continue;
                all[i]->pump(0);
                if (!got[i] && all[i]->text.find(said, from[i]) != std::string::npos) {
                    got[i] = 1;
                    waiting--;
                    latency[speaker % 2][i % 2].push_back(at - sent);
                }
            }
        }
    }

    for (tn_client *c : all) {
        c->cursor = c->text.size();
        c->send("quit\r");
    }
    for (tn_client *c : all)
        c->wait_text("Your choice: ", 20000);
    v.stop();
    return true;
}

int main()
{
    printf("say latency with %d telnet and %d SSH callers in one game: the typed line leaving its caller's\n",
           PER_KIND, PER_KIND);
    printf("socket to the \"says\" line at each other caller (%d lines, each after a random pause of up to %d ms)\n",
           LINES_TYPED, MAX_GAP_MS);
    std::vector<double> latency[KINDS][KINDS];
    std::string why;
    if (!measure(latency, &why)) {
        fprintf(stderr, "bench_ssh_latency: %s\n", why.c_str());
        return 1;
    }
    printf("%8s %8s %11s %9s %9s %9s\n", "from", "to", "deliveries", "min ms", "p50 ms", "p99 ms");
    for (int from = 0; from < KINDS; from++)
        for (int to = 0; to < KINDS; to++) {
            const std::vector<double> &l = latency[from][to];
            printf("%8s %8s %11zu %9.1f %9.1f %9.1f\n", KIND_NAME[from], KIND_NAME[to], l.size(), percentile(l, 0.0),
                   percentile(l, 0.50), percentile(l, 0.99));
        }
    double ratio = percentile(latency[SSH][SSH], 0.99) / percentile(latency[TELNET][TELNET], 0.99);
    printf("SSH p99 / telnet p99 (SSH to SSH against telnet to telnet): %.2f; target at most %.2f: %s\n", ratio,
           TARGET_RATIO, ratio <= TARGET_RATIO ? "met" : "MISSED");
    return 0;
}
