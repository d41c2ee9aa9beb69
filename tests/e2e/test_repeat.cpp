/* Starts of the game repeated many times: a daemon that fails at once, and
 * two callers who choose the game at the same moment. The rounds of one
 * vantord run one after another; several vantords, each in an IPC namespace
 * of its own, run side by side to keep the time down. They cannot share one
 * vantord: a launcher that finds another line marked waits for that line's
 * daemon, and a daemon that fails at start wakes only its own line. */
#include "e2e_run.h"

#include <unistd.h>

/* Workers and rounds: 100 failed starts, 50 races. */
static const int FAIL_WORKERS = 10, FAIL_ROUNDS = 10;
static const int RACE_WORKERS = 10, RACE_ROUNDS = 5;
static const int WORKER_LIMIT_MS = 170000;

TEST(Repeat, ADaemonThatFailsAtOnceWakesItsLauncherWhichExitsZero)
{
    run_workers(FAIL_WORKERS, WORKER_LIMIT_MS, [](int worker) {
        game_dir d;
        ASSERT_EQ(unlink(d.file("qvxt.dat").c_str()), 0);
        game_host v;
        ASSERT_TRUE(start_bbs(v, d, 1));
        tn_client c;
        ASSERT_TRUE(call_in(c, v.port, "Caller " + std::to_string(worker)));
        for (int round = 0; round < FAIL_ROUNDS; round++) {
            size_t from = v.mark();
            ASSERT_TRUE(enter_game(c)) << "round " << round;
            ASSERT_TRUE(c.wait_text("Error reading " + d.file("qvxt.dat"), 8000)) << "round " << round;
            ASSERT_TRUE(c.wait_text("Your choice: ", 8000)) << "round " << round;
            ASSERT_TRUE(v.wait_log("L0 door T (QUORVIX Trivia) ended: exit status 0", 5000, from))
                << "round " << round;
            EXPECT_TRUE(v.wait_log(" ended: exit status 1", 5000, from)) << "round " << round;
        }
        EXPECT_EQ(log_lines(v, "L0 door T (QUORVIX Trivia) ended: exit status 0").size(),
                  static_cast<size_t>(FAIL_ROUNDS));
        EXPECT_EQ(log_lines(v, "L- process ").size(), static_cast<size_t>(FAIL_ROUNDS));
        expect_settled(v);
    });
}

TEST(Repeat, TwoCallersChoosingTheGameAtOnceGetOneDaemon)
{
    run_workers(RACE_WORKERS, WORKER_LIMIT_MS, [](int worker) {
        game_dir d;
        game_host v;
        ASSERT_TRUE(start_bbs(v, d, 2));
        tn_client c[2];
        const std::string names[2] = {"Ann " + std::to_string(worker), "Bob " + std::to_string(worker)};
        for (int i = 0; i < 2; i++)
            ASSERT_TRUE(call_in(c[i], v.port, names[i]));
        for (int round = 0; round < RACE_ROUNDS; round++) {
            size_t from = v.mark();
            size_t seen_from[2] = {c[0].cursor, c[1].cursor};
            int first = round % 2;
            c[first].send("t\r\n");
            c[1 - first].send("t\r\n");
            for (int i = 0; i < 2; i++)
                ASSERT_TRUE(wait_admitted(c[i])) << names[i] << ", round " << round;
            std::vector<pid_t> daemons = daemons_under(v.pid);
            EXPECT_EQ(daemons.size(), 1u) << "round " << round;
            /* Each caller meets the other in the same game. */
            for (int i = 0; i < 2; i++)
                EXPECT_TRUE(c[i].text.find(names[1 - i], seen_from[i]) != std::string::npos ||
                            c[i].wait_text(names[1 - i]))
                    << names[i] << ", round " << round;
            for (tn_client &t : c)
                t.send("quit\r\n");
            for (int i = 0; i < 2; i++)
                ASSERT_TRUE(c[i].wait_text("Your choice: ", 8000)) << names[i] << ", round " << round;
            ASSERT_TRUE(v.wait_log("L- process ", 8000, from)) << "round " << round;
            EXPECT_EQ(log_lines(v, "L- process ", from).size(), 1u) << "round " << round;
            if (daemons.size() == 1) {
                EXPECT_TRUE(wait_process_end(v, daemons[0], "exit status 0")) << "round " << round;
            }
            EXPECT_TRUE(eventually([&] { return log_lines(v, "ended: exit status 0", from).size() == 3; }))
                << "round " << round;
        }
        expect_settled(v);
    });
}
