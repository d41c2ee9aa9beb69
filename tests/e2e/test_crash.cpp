/* The game end to end when a process dies outright: the daemon outliving a
 * killed vantord, and vantord outliving a killed daemon. */
#include "e2e_run.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class Crash : public game_test {
};

TEST_F(Crash, TheDaemonOfAKilledHostSavesEveryScoreAndEnds)
{
    /* The daemon and the launchers come to this process when vantord dies. */
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(start());
    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player", false));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player", false));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(join_game(bob));
    pid_t daemon = the_daemon(v);
    ASSERT_GT(daemon, 0);
    int points = 0;
    ASSERT_TRUE(answer_right(ann, &points));
    ASSERT_EQ(points, 1);
    ASSERT_TRUE(answer_right(bob, &points));
    ASSERT_TRUE(answer_right(bob, &points));

    ASSERT_GT(v.pid, 0);
    kill(v.pid, SIGKILL);
    ASSERT_NE(v.wait_exit(5000), -1);
    long long killed = ms_now();
    int status = -1;
    bool ended = eventually([&] { return waitpid(daemon, &status, WNOHANG) == daemon; }, 3000);
    long long took = ms_now() - killed;
    EXPECT_TRUE(ended) << "the daemon still runs " << took << " ms after vantord was killed";
    if (ended) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_LE(took, 2500);
    } else if (daemon > 0) {
        kill(daemon, SIGKILL);
    }
    EXPECT_EQ(saved_score(d, "Ann Player"), 1);
    EXPECT_EQ(saved_score(d, "Bob Player"), 2);

    /* The launchers lost their line with vantord; none is left to wait. */
    for (const proc_entry &e : processes_under(getpid()))
        if (e.pid > 0)
            kill(e.pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(Crash, AKilledDaemonSendsItsPlayersBackToTheMenuAndTheNextCallerStartsAGame)
{
    ASSERT_TRUE(start());
    tn_client ann, bob, cy;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player", false));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player", false));
    ASSERT_TRUE(call_in(cy, v.port, "Cy Player", false));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(join_game(bob));
    pid_t daemon = the_daemon(v);
    ASSERT_GT(daemon, 0);
    display q;
    ASSERT_TRUE(wait_display(ann, &q));

    kill(daemon, SIGKILL);
    long long killed = ms_now();
    for (tn_client *c : {&ann, &bob}) {
        EXPECT_TRUE(c->wait_text(WATCH_LOST, static_cast<int>(killed + 2000 - ms_now())));
        EXPECT_TRUE(c->wait_text("Your choice: ", static_cast<int>(killed + 2000 - ms_now())));
    }
    EXPECT_LE(ms_now() - killed, 2000);
    EXPECT_TRUE(wait_process_end(v, daemon, "killed by signal 9"));
    EXPECT_EQ(log_lines(v, "that watched the line has ended").size(), 2u);

    /* The marks are gone: the next caller starts a daemon of their own and
     * gets a question. */
    ASSERT_TRUE(join_game(cy));
    ASSERT_TRUE(wait_display(cy, &q));
    EXPECT_NE(answer_of(q.question), nullptr) << q.question;
    pid_t second = the_daemon(v);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, daemon);
    cy.send("quit\r\n");
    EXPECT_TRUE(cy.wait_text("Your choice: "));
    EXPECT_TRUE(wait_process_end(v, second, "exit status 0"));
}
