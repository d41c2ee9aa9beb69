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
#include "say_latency.h"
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


/* The latencies, by the kind of the speaker and of the caller reached.
 * Returns false with why set when the game could not be played. */
static bool measure(std::vector<double> (&latency)[KINDS][KINDS], std::string *why)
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
    if (!enter_game_all(all, why))
        return false;
    if (!say_two_kinds(all, names, LINES_TYPED, MAX_GAP_MS, 6487, latency, why))
        return false;
    v.stop();
    return true;
}

int main()
{
    return two_kinds_main("bench_ssh_latency", KIND_NAME, PER_KIND, LINES_TYPED, MAX_GAP_MS, TARGET_RATIO, measure);
}
