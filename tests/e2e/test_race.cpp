/* Several callers choosing the game at the same moment on an empty room:
 * one daemon starts and every caller ends up in it. Rounds of one vantord
 * run one after another; several vantords, each in an IPC namespace of its
 * own, run side by side. */
#include "e2e_run.h"

#include <unistd.h>

static const int CALLERS = 5;
static const int WORKERS = 6, ROUNDS = 4;
static const int WORKER_LIMIT_MS = 200000;

TEST(Race, SeveralCallersChoosingTheGameAtOnceShareOneDaemon)
{
    run_workers(WORKERS, WORKER_LIMIT_MS, [](int worker) {
        game_dir d;
        game_host v;
        ASSERT_TRUE(start_bbs(v, d, CALLERS));
        tn_client c[CALLERS];
        std::string names[CALLERS];
        for (int i = 0; i < CALLERS; i++) {
            names[i] = std::string(1, static_cast<char>('A' + i)) + "caller " + std::to_string(worker);
            ASSERT_TRUE(call_in(c[i], v.port, names[i]));
        }
        for (int round = 0; round < ROUNDS; round++) {
            size_t from = v.mark();
            size_t seen_from[CALLERS];
            for (int i = 0; i < CALLERS; i++)
                seen_from[i] = c[i].cursor;
            /* All at once, a different caller first each round. */
            for (int k = 0; k < CALLERS; k++)
                c[(round + k) % CALLERS].send("t\r\n");
            for (int i = 0; i < CALLERS; i++)
                ASSERT_TRUE(wait_admitted(c[i])) << names[i] << ", round " << round;
            std::vector<pid_t> daemons = daemons_under(v.pid);
            EXPECT_EQ(daemons.size(), 1u) << "round " << round;
            /* Each caller meets every other in the same game. */
            for (int i = 0; i < CALLERS; i++)
                for (int j = 0; j < CALLERS; j++)
                    if (j != i) {
                        EXPECT_TRUE(c[i].text.find(names[j], seen_from[i]) != std::string::npos ||
                                    c[i].wait_text(names[j]))
                            << names[i] << " never met " << names[j] << ", round " << round;
                    }
            for (tn_client &t : c)
                t.send("quit\r\n");
            for (int i = 0; i < CALLERS; i++)
                ASSERT_TRUE(c[i].wait_text("Your choice: ", 8000)) << names[i] << ", round " << round;
            ASSERT_TRUE(v.wait_log("L- process ", 8000, from)) << "round " << round;
            EXPECT_EQ(log_lines(v, "L- process ", from).size(), 1u) << "round " << round;
            if (daemons.size() == 1) {
                EXPECT_TRUE(wait_process_end(v, daemons[0], "exit status 0")) << "round " << round;
            }
            EXPECT_TRUE(eventually([&] {
                return log_lines(v, "ended: exit status 0", from).size() == static_cast<size_t>(CALLERS + 1);
            })) << "round " << round;
        }
        expect_settled(v);
    });
}
