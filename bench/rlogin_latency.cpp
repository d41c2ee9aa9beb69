/*
 * rlogin_latency.cpp - the game's chat latency with telnet callers and the
 * callers of another board, sent over RLogin straight into the game, in one
 * room: 16 of each, the speakers taking turns across both kinds, and the
 * latency measured as bench_e2e_latency measures it, from the typed line
 * leaving the speaker's socket to the "says" line arriving at each other
 * caller. RLogin's cost is the figure of RLogin speakers reaching RLogin
 * callers against telnet speakers reaching telnet callers. It runs the real
 * vantord, launcher and daemon, so it must run in an IPC namespace of its
 * own (scripts/bench sees to that).
 */
#include "e2e_run.h"
#include "rlogin_client.h"
#include "say_latency.h"

#include <cstdio>

static const int PER_KIND = 16;
static const int LINES_TYPED = 400; /* by the callers in turn */
/* Each line waits a random pause first, up to two poll periods of the
 * daemon, so that the lines meet every phase of its poll alike. */
static const int MAX_GAP_MS = 160;
static const double TARGET_RATIO = 1.05;

enum kind { TELNET, RLOGIN, KINDS };
static const char *const KIND_NAME[KINDS] = {"telnet", "RLogin"};

/* The latencies, by the kind of the speaker and of the caller reached.
 * Returns false with why set when the game could not be played. */
static bool measure(std::vector<double> (&latency)[KINDS][KINDS], std::string *why)
{
    game_dir d;
    game_host v;
    /* The board keeps its callers' menu, so that they end as the telnet
     * callers do. */
    if (!d.ok || !v.start({"--lines", std::to_string(2 * PER_KIND), "--data", d.path, "--rlogin", "127.0.0.1:0",
                           "--rlogin-system", "BENCH:127.0.0.1::menu", "--door-code", "T=trivia"})) {
        *why = "vantord did not start (is everything built?)";
        return false;
    }
    int port = rlogin_port_of(v);
    std::vector<tn_client> telnet(PER_KIND);
    std::vector<rl_client> rlogin(PER_KIND);
    /* The callers alternate, so speaker i is of kind i % 2. */
    std::vector<tn_client *> all;
    std::vector<std::string> names;
    for (int i = 0; i < PER_KIND; i++) {
        char name[32];
        snprintf(name, sizeof name, "Tel %02d", i);
        tn_client &t = telnet[static_cast<size_t>(i)];
        if (!call_in(t, v.port, name, false) || !enter_game(t)) {
            *why = std::string("cannot bring ") + name + " into the game";
            return false;
        }
        all.push_back(&t);
        names.push_back(name);
        snprintf(name, sizeof name, "Rl %02d", i);
        rl_client &r = rlogin[static_cast<size_t>(i)];
        if (!rlogin_call(r, port, "", "", name, "xtrn=trivia")) {
            *why = std::string("cannot bring ") + name + " in over RLogin";
            return false;
        }
        all.push_back(&r);
        names.push_back(std::string(name) + "@BENCH");
    }
    for (tn_client *c : all)
        if (!wait_admitted(*c, 60000)) {
            *why = "a caller was not admitted to the game";
            return false;
        }
    if (!say_two_kinds(all, names, LINES_TYPED, MAX_GAP_MS, 6488, latency, why))
        return false;
    v.stop();
    return true;
}

int main()
{
    return two_kinds_main("bench_rlogin_latency", KIND_NAME, PER_KIND, LINES_TYPED, MAX_GAP_MS, TARGET_RATIO, measure);
}
