/* The game as a door of other BBS software on this machine: a stand-in BBS
 * takes a real telnet client (inetutils telnet on a pty) and runs
 * qvxt-door for it, through DOOR32.SYS with the caller's socket inherited
 * or on a pty of its own; the caller plays in one room with a telnet
 * caller of the host, and the BBS has it back on the same connection when
 * the visit ends, however it ends. */
#include "bbs_stand_in.h"
#include "e2e_run.h"
#include "occurrences.h"
#include "pty_caller.h"

#include <csignal>

/* vantord with the game, the stand-in BBS running qvxt-door, and the
 * BBS's caller, Ann, on inetutils telnet. */
class LocalDoorBase : public game_test {
  protected:
    /* Ann calls the BBS, which runs the door for her at once, how says
     * which way ("--door32" or "--stdio"). */
    bool ann_calls(const char *how, int minutes = 60, const std::string &state = "")
    {
        if (!bbs.start(how, "Ann", minutes, {"--state", state.empty() ? v.state : state}))
            return false;
        return ann.start({"/usr/bin/telnet", "127.0.0.1", std::to_string(bbs.port)}) &&
               ann.wait_text("Welcome to the Test BBS, Ann.");
    }
    /* The end of every visit: the BBS's own line on the same connection,
     * and qvxt-door's exit status. */
    void expect_back_at_the_bbs(int status)
    {
        EXPECT_TRUE(ann.wait_text("Back at the BBS.", 15000));
        EXPECT_EQ(bbs.door_status(), status);
        EXPECT_TRUE(bbs.wait_said("socket flags kept")) << "the BBS's socket is as it was";
    }
    bbs_stand_in bbs;
    pty_caller ann;
};

/* The same, each way the BBS may run the door. */
class LocalDoor : public LocalDoorBase, public ::testing::WithParamInterface<const char *> {
  protected:
    bool ann_calls(int minutes = 60, const std::string &state = "")
    {
        return LocalDoorBase::ann_calls(GetParam(), minutes, state);
    }
};

TEST_P(LocalDoor, TheBbssCallerPlaysWithATelnetCallerAndIsBackAtTheBbs)
{
    ASSERT_TRUE(start());
    tn_client bob;
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player", false));
    ASSERT_TRUE(join_game(bob));
    ASSERT_TRUE(ann_calls());
    ASSERT_TRUE(wait_admitted(ann));
    EXPECT_EQ(ann.text.find("User name: "), std::string::npos) << "no login";
    EXPECT_EQ(ann.text.find("Main menu"), std::string::npos);
    EXPECT_TRUE(v.wait_log("login: Ann@LOCAL, vouched for by LOCAL"));
    EXPECT_TRUE(bob.wait_text("Ann@LOCAL\x1b[33m just materialized."));

    ann.send("hello from the bbs\r");
    EXPECT_TRUE(bob.wait_text("Ann@LOCAL says : hello from the bbs"));
    bob.send("hello from telnet\r\n");
    EXPECT_TRUE(ann.wait_text("Bob Player says : hello from telnet"));

    int points = 0;
    ASSERT_TRUE(answer_right(ann, &points));
    EXPECT_TRUE(bob.wait_text("Ann@LOCAL GOT IT RIGHT FOR " + std::to_string(points) + " POINTS."));
    bob.send("top\r\n");
    ASSERT_TRUE(bob.wait_text("scores so far are"));
    EXPECT_TRUE(bob.wait_text("Ann@LOCAL"));

    ann.send("quit\r");
    EXPECT_TRUE(ann.wait_text("scores so far are")) << "the game's goodbye comes first";
    expect_back_at_the_bbs(0);
    EXPECT_TRUE(bob.wait_text("Ann@LOCAL\x1b[33m has left TRIVIA."));
    EXPECT_GE(saved_score(d, "Ann@LOCAL"), points);
    bob.send("quit\r\n");
    EXPECT_TRUE(bob.wait_text("Your choice: "));
    expect_settled(v);
}

/* A caller with one minute left is told so, and the visit ends when it is
 * up: a real minute. */
TEST_P(LocalDoor, AVisitWithAMinuteLeftEndsAfterTheNotice)
{
    ASSERT_TRUE(start() && ann_calls(1));
    long long in = ms_now();
    EXPECT_TRUE(ann.wait_text("[One minute left: then back to "));
    ASSERT_TRUE(wait_admitted(ann));
    EXPECT_TRUE(ann.wait_text("[Your time is up: back to ", 70000));
    EXPECT_GE(ms_now() - in, 55000) << "a minute, not less";
    expect_back_at_the_bbs(0);
    EXPECT_TRUE(v.wait_log("is up (60 s)"));
    EXPECT_EQ(occurrences(ann.text, "[One minute left"), 1u) << "told once";
    expect_settled(v);
}

/* With two minutes, the notice comes when one is left, not before. */
TEST_F(LocalDoorBase, TheNoticeComesAMinuteBeforeTheEnd)
{
    ASSERT_TRUE(start() && ann_calls("--stdio", 2));
    long long in = ms_now();
    ASSERT_TRUE(wait_admitted(ann));
    EXPECT_TRUE(ann.wait_text("[One minute left: then back to the BBS.]", 70000));
    EXPECT_GE(ms_now() - in, 55000);
    EXPECT_LT(ms_now() - in, 65000);
    EXPECT_TRUE(ann.wait_text("[Your time is up: back to the BBS.]", 70000));
    EXPECT_GE(ms_now() - in, 115000);
    expect_back_at_the_bbs(0);
}

/* A caller who hangs up ends the visit at once. */
TEST_P(LocalDoor, ACallerWhoHangsUpEndsTheVisitAtOnce)
{
    ASSERT_TRUE(start() && ann_calls());
    ASSERT_TRUE(wait_admitted(ann));
    size_t from = v.mark();
    ann.kill_now();
    long long gone = ms_now();
    EXPECT_EQ(bbs.door_status(5000), 0);
    EXPECT_LT(ms_now() - gone, 3000);
    EXPECT_TRUE(v.wait_log("hang-up:", 5000, from));
    EXPECT_TRUE(v.wait_log("line free", 5000, from));
}

/* When the host stops, its last words reach the caller and the BBS has its
 * caller back. */
TEST_P(LocalDoor, AHostThatStopsGivesTheCallerBackToTheBbs)
{
    ASSERT_TRUE(start() && ann_calls());
    ASSERT_TRUE(wait_admitted(ann));
    kill(v.pid, SIGTERM);
    EXPECT_TRUE(ann.wait_text("The BBS is shutting down.", 10000));
    expect_back_at_the_bbs(0);
    EXPECT_NE(v.wait_exit(15000), -1);
}

/* No host runs: the caller is told in one line, and the BBS goes on with
 * its caller. */
TEST_P(LocalDoor, NoHostRunningIsOneLineForTheCallerAndTheBbsKeepsItsCaller)
{
    scratch_dir nowhere;
    ASSERT_TRUE(ann_calls(60, nowhere.path));
    EXPECT_TRUE(ann.wait_text("[The game is not running just now; please try again later.]"));
    expect_back_at_the_bbs(1);
    EXPECT_TRUE(bbs.wait_said("qvxt-door: no host is running with the doors socket " + nowhere.path));
}

INSTANTIATE_TEST_SUITE_P(DropFileAndStdio, LocalDoor, ::testing::Values("--door32", "--stdio"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             return std::string(p.param + 2) == "door32" ? "Door32Socket" : "StdioOnAPty";
                         });
