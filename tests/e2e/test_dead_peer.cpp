/* A caller whose network goes away without a word (its packets dropped,
 * as a dropped Wi-Fi or a sleeping laptop does) is hung up within the
 * dead-peer time, logged as such, and keeps the score of the visit. The
 * caller is in a network namespace of the test's own, linked to this one
 * by a veth pair, and nftables drops its packets mid-game. */
#include "e2e_run.h"
#include "program.h"
#include "ssh_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

/* A network namespace joined to this one by a veth pair: the host's end at
 * host_addr, the namespace's at peer_addr. Taken down on destruction. */
struct netns_link {
    std::string name, host_if, host_addr, peer_addr;
    bool ok = false;
    std::string why;

    netns_link()
    {
        /* A /30 of the test's own, so that two runs at once never meet. */
        int net = getpid() % 16000;
        std::string prefix = "10." + std::to_string(200 + net / 250 % 50) + "." + std::to_string(net % 250) + ".";
        host_addr = prefix + "1";
        peer_addr = prefix + "2";
        std::string id = std::to_string(getpid() % 100000);
        name = "qvxt-dead-" + id;
        host_if = "qvd" + id + "h";
        std::string peer_if = "qvd" + id + "n";
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", name},
            {"ip", "link", "add", host_if, "type", "veth", "peer", "name", peer_if},
            {"ip", "link", "set", peer_if, "netns", name},
            {"ip", "addr", "add", host_addr + "/30", "dev", host_if},
            {"ip", "link", "set", host_if, "up"},
            {"ip", "netns", "exec", name, "ip", "addr", "add", peer_addr + "/30", "dev", peer_if},
            {"ip", "netns", "exec", name, "ip", "link", "set", peer_if, "up"},
            {"ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"},
        };
        for (const auto &step : steps) {
            program_options o;
            o.merge_err = true;
            program_result r = run_program(step, o);
            if (!r.exited_with(0)) {
                why = "set-up: " + step[0] + " " + step[1] + " " + step[2] + ": " + r.out;
                return;
            }
        }
        ok = true;
    }
    ~netns_link()
    {
        run_program({"ip", "link", "del", host_if});
        run_program({"ip", "netns", "del", name});
    }
    /* Connect c from inside the namespace to the host's end. */
    bool connect_inside(tn_client &c, int port)
    {
        int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int there = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        bool done = home != -1 && there != -1 && setns(there, CLONE_NEWNET) == 0;
        if (done) {
            done = c.connect_host(peer_addr, host_addr, port);
            setns(home, CLONE_NEWNET);
        }
        if (home != -1)
            close(home);
        if (there != -1)
            close(there);
        return done;
    }
    /* From now on every packet in or out of the namespace is dropped. */
    bool drop_everything()
    {
        for (const char *hook : {"input", "output"}) {
            std::string chain = std::string("{ type filter hook ") + hook + " priority 0; policy drop; }";
            if (!run_program({"ip", "netns", "exec", name, "nft", "add", "table", "inet", "cut"}).exited_with(0) ||
                !run_program({"ip", "netns", "exec", name, "nft", "add", "chain", "inet", "cut", hook, chain})
                     .exited_with(0))
                return false;
        }
        return true;
    }
};

TEST(DeadPeer, ACallerWhoseNetworkGoesAwayIsHungUpWithinTheTimeAndKeepsTheScore)
{
    netns_link ns;
    ASSERT_TRUE(ns.ok) << ns.why;
    game_dir d;
    vantord_proc v;
    ASSERT_TRUE(d.ok);
    ASSERT_TRUE(v.start({"--lines", "4", "--data", d.path, "--listen", ns.host_addr + ":0", "--ssh",
                         ns.host_addr + ":0"}));
    /* An SSH caller from the same place, at the menu: its keepalives go
     * unanswered too. */
    {
        tn_client reg;
        ASSERT_TRUE(ns.connect_inside(reg, v.port));
        ASSERT_TRUE(login(reg, "Far Shell"));
        reg.send("g\r\n");
        ASSERT_TRUE(reg.wait_closed());
    }
    ssh_client shell;
    ssh_settings s;
    s.host = ns.host_addr;
    s.run_in = {"ip", "netns", "exec", ns.name};
    ASSERT_TRUE(ssh_login(shell, ssh_port_of(v), "Far Shell", TEST_PASSWORD, s)) << shell.text;
    tn_client c;
    ASSERT_TRUE(ns.connect_inside(c, v.port));
    ASSERT_TRUE(login(c, "Far Caller"));
    ASSERT_TRUE(enter_game(c));
    ASSERT_TRUE(wait_admitted(c));
    int points = 0;
    ASSERT_TRUE(answer_right(c, &points));
    ASSERT_GT(points, 0);

    size_t from = v.mark();
    ASSERT_TRUE(ns.drop_everything());
    long long cut = ms_now();
    ASSERT_TRUE(v.wait_log("hang-up: the caller's network went away (" + ns.peer_addr + ":", 130000, from))
        << v.log().substr(from);
    EXPECT_LE(ms_now() - cut, 130000);
    /* Both callers: the one in the game and the SSH caller at the menu. */
    EXPECT_TRUE(eventually(
        [&] { return log_lines(v, "hang-up: the caller's network went away (" + ns.peer_addr, from).size() == 2; },
        std::max<long long>(1000, 130000 - (ms_now() - cut))))
        << v.log().substr(from);
    /* The game let the player go and kept the visit's score. */
    EXPECT_TRUE(eventually([&] { return saved_score(d.file("qvxt.top"), "Far Caller") >= points; }, 15000))
        << saved_score(d.file("qvxt.top"), "Far Caller");
}
