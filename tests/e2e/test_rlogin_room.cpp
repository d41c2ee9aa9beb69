/* The game as a door game server: callers of two other boards, each board
 * at a loopback address of its own with its own tag and secret, come in
 * over RLogin straight into one room; and the real RLogin clients, rsh's
 * rlogin and PuTTY's plink, on ptys of their own, reach the game. */
#include "e2e_run.h"
#include "pty_program.h"
#include "rlogin_client.h"

#include <unistd.h>

static const char BRD[] = "127.0.20.1", NAM[] = "127.0.21.1";

/* vantord with the game, taking RLogin callers from the given systems. */
class RloginRoom : public game_test {
  protected:
    bool start_with(const std::vector<std::string> &systems)
    {
        std::vector<std::string> args = {"--lines", "8", "--data", d.path, "--rlogin", "127.0.0.1:0", "--door-code",
                                         "T=trivia"};
        for (const std::string &s : systems)
            args.insert(args.end(), {"--rlogin-system", s});
        return d.ok && v.start(args) && (port = rlogin_port_of(v)) > 0;
    }
    int port = 0;
};

TEST_F(RloginRoom, TwoBoardsCallersPlayInOneRoom)
{
    ASSERT_TRUE(start_with({std::string("BRD:") + BRD + ":brd secret",
                            std::string("NAM:") + NAM + ":nam secret:order=name-first"}));
    /* BRD sends the secret first and tags its callers; NAM sends the name
     * first and names the door bare. */
    rl_client ann, bea;
    ASSERT_TRUE(rlogin_call(ann, port, BRD, "brd secret", "[BRD]Ann", "xtrn=trivia/38400"));
    ASSERT_TRUE(wait_admitted(ann));
    ASSERT_TRUE(rlogin_call(bea, port, NAM, "Bea", "nam secret", "trivia/9600"));
    ASSERT_TRUE(wait_admitted(bea));
    for (rl_client *c : {&ann, &bea}) {
        EXPECT_EQ(c->text.find("User name: "), std::string::npos) << "no login screen";
        EXPECT_EQ(c->text.find("Main menu"), std::string::npos);
    }
    EXPECT_TRUE(ann.wait_text("Bea@NAM\x1b[33m just materialized."));

    ann.send("hello from brd\r");
    EXPECT_TRUE(bea.wait_text("Ann@BRD says : hello from brd"));
    bea.send("hello from nam\r");
    EXPECT_TRUE(ann.wait_text("Bea@NAM says : hello from nam"));

    int points = 0;
    ASSERT_TRUE(answer_right(ann, &points));
    EXPECT_TRUE(bea.wait_text("Ann@BRD GOT IT RIGHT FOR " + std::to_string(points) + " POINTS."));
    bea.send("top\r");
    ASSERT_TRUE(bea.wait_text("scores so far are"));
    EXPECT_TRUE(bea.wait_text("Ann@BRD"));

    /* A window change mid-game reaches the host: the width it gives the
     * game for Ann's line. */
    EXPECT_EQ(segment()->acnt[0].width, 80);
    ann.resize(120, 40);
    EXPECT_TRUE(eventually([] { return segment()->acnt[0].width == 120; })) << segment()->acnt[0].width;

    /* Ann leaves the game: its goodbye (the table) first, then BRD has its
     * caller back. Bea plays on. */
    ann.send("quit\r");
    EXPECT_TRUE(ann.wait_text("scores so far are"));
    EXPECT_TRUE(ann.wait_closed());
    EXPECT_TRUE(bea.wait_text("Ann@BRD\x1b[33m has left TRIVIA."));
    bea.send("still here\r");
    ASSERT_TRUE(answer_right(bea, &points));
    EXPECT_GE(saved_score(d, "Ann@BRD"), 1);
    bea.send("quit\r");
    EXPECT_TRUE(bea.wait_closed());
    expect_settled(v);
}

/* Whether the program is on the PATH. */
static bool installed(const char *program)
{
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

TEST_F(RloginRoom, RshsRloginAndPlinkReachTheGame)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "rsh-client's rlogin binds a reserved source port, which takes root";
    ASSERT_TRUE(installed("rlogin") && installed("plink")) << "scripts/deps installs rsh-client and putty-tools";
    ASSERT_TRUE(start_with({"LOCAL:127.0.0.1:"}));

    /* rlogin sends the local user first, the -l name second and TERM as
     * the terminal type; it answers the urgent byte with its pty's size. */
    pty_program rex;
    ASSERT_TRUE(rex.start({"/usr/bin/env", "TERM=xtrn=trivia", "rlogin", "-l", "Rex", "-p", std::to_string(port), "127.0.0.1"},
                          100, 30));
    ASSERT_TRUE(rex.wait_screen("Your current score is", 20000));
    EXPECT_TRUE(v.wait_log("login: Rex@LOCAL, vouched for by LOCAL"));
    EXPECT_TRUE(eventually([] { return segment()->acnt[0].width == 100; })) << segment()->acnt[0].width;

    /* plink takes its terminal type from a saved session of its own. */
    scratch_dir home;
    ASSERT_EQ(mkdir(home.file(".putty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.file(".putty/sessions").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(home.file(".putty/sessions/trivia"), "TerminalType=xtrn=trivia\n"));
    pty_program pia;
    ASSERT_TRUE(pia.start({"/usr/bin/env", "HOME=" + home.path, "plink", "-load", "trivia", "-rlogin", "-P",
                           std::to_string(port), "-l", "Pia", "127.0.0.1"},
                          90, 30));
    ASSERT_TRUE(pia.wait_screen("Your current score is", 20000));
    EXPECT_TRUE(rex.wait_screen("Pia@LOCAL\x1b[33m just materialized."));
    EXPECT_TRUE(eventually([] { return segment()->acnt[1].width == 90; })) << segment()->acnt[1].width;

    pia.type("hello from plink\r");
    EXPECT_TRUE(rex.wait_screen("Pia@LOCAL says : hello from plink"));
    for (pty_program *p : {&rex, &pia}) {
        p->type("quit\r");
        EXPECT_NE(p->wait_exit(20000), -1) << "the client ends once the game has ended";
    }
    expect_settled(v);
}
