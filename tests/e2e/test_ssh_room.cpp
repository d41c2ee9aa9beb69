/* The game end to end with an SSH caller: the real OpenSSH client logs in,
 * plays, and shares the game room with a telnet caller. */
#include "e2e_run.h"
#include "ssh_client.h"

/* vantord with the game and an SSH listener. */
class SshRoom : public game_test {
  protected:
    bool start_with_ssh()
    {
        return d.ok && v.start({"--lines", "8", "--data", d.path, "--ssh", "127.0.0.1:0"}) &&
               (ssh_port = ssh_port_of(v)) > 0;
    }
    int ssh_port = 0;
};

TEST_F(SshRoom, AnSshCallerPlaysAndChatsWithATelnetCaller)
{
    ASSERT_TRUE(start_with_ssh());
    /* Sam's account comes first, from a telnet call. */
    ASSERT_TRUE(account_by_telnet(v.port, "Sam Ssh"));
    ssh_client sam;
    ASSERT_TRUE(ssh_login(sam, ssh_port, "Sam Ssh", TEST_PASSWORD));
    ASSERT_TRUE(set_paging(sam, false));
    tn_client tess;
    ASSERT_TRUE(call_in(tess, v.port, "Tess Telnet", false));

    ASSERT_TRUE(join_game(sam));
    display shown;
    ASSERT_TRUE(wait_display(sam, &shown));
    const char *answer = answer_of(shown.question);
    ASSERT_NE(answer, nullptr) << shown.question;
    EXPECT_EQ(shown.mask.size(), mask_of(answer).size()) << shown.mask;
    if (shown.stage == 0) {
        EXPECT_EQ(shown.mask, mask_of(answer));
    }

    ASSERT_TRUE(join_game(tess));
    EXPECT_TRUE(sam.wait_text("Tess Telnet\x1b[33m just materialized."));
    tess.send("hello from telnet\r\n");
    EXPECT_TRUE(sam.wait_text("Tess Telnet says : hello from telnet"));
    sam.send("hello from ssh\r");
    EXPECT_TRUE(tess.wait_text("Sam Ssh says : hello from ssh"));

    int points = 0;
    ASSERT_TRUE(answer_right(sam, &points));
    EXPECT_TRUE(tess.wait_text("Sam Ssh GOT IT RIGHT FOR " + std::to_string(points) + " POINTS."));

    for (tn_client *c : {static_cast<tn_client *>(&sam), &tess}) {
        c->send("quit\r\n");
        EXPECT_TRUE(c->wait_text("Your choice: ", 20000));
        c->send("g\r\n");
    }
    EXPECT_EQ(sam.wait_exit(), 0);
    EXPECT_TRUE(tess.wait_closed());
    expect_settled(v);
}
