/* Skip votes over real telnet callers: a skip typed after a question's time
 * is up, while the next one is taken but not yet shown, is answered with a
 * notice and counts for no question. */
#include "e2e_run.h"
#include "occurrences.h"

using Skip = game_test;

TEST_F(Skip, LateSkipsDoNotEndTheNextQuestion)
{
    const std::string too_soon = "The next question is not shown yet: skip it once it is.";
    ASSERT_TRUE(start());
    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player"));
    ASSERT_TRUE(join_game(ann));
    display q;
    ASSERT_TRUE(wait_display(ann, &q));
    ASSERT_TRUE(join_game(bob));

    ann.send("skip\r\n");
    ASSERT_TRUE(bob.wait_text("Ann Player wants to skip this question!"));
    bob.send("skip\r\n");
    for (tn_client *c : {&ann, &bob})
        ASSERT_TRUE(c->wait_text("TIME IS UP FOR THIS QUESTION!"));

    /* Both skip again at once, before the next question is shown. */
    ann.send("skip\r\n");
    bob.send("skip\r\n");
    for (tn_client *c : {&ann, &bob}) {
        ASSERT_TRUE(c->wait_text(too_soon));
        display next;
        ASSERT_TRUE(wait_display(*c, &next, 8000)) << "the next question follows the notice";
        EXPECT_EQ(next.stage, 0);
        std::string before = plain(c->text.substr(0, next.at));
        EXPECT_EQ(occurrences(before, "wants to skip"), 1u)
            << "only the other's vote on the last question, no late one";
    }

    /* Ann's vote alone does not end it: Bob's late one did not count. */
    ann.send("skip\r\n");
    ASSERT_TRUE(bob.wait_text("Ann Player wants to skip this question!"));
    std::string after = ann.text_for(1500);
    EXPECT_EQ(after.find("TIME IS UP"), std::string::npos) << after;
    bob.send("skip\r\n");
    for (tn_client *c : {&ann, &bob})
        EXPECT_TRUE(c->wait_text("TIME IS UP FOR THIS QUESTION!"));

    for (tn_client *c : {&ann, &bob}) {
        c->send("quit\r\n");
        EXPECT_TRUE(c->wait_text("Your choice: "));
    }
    expect_settled(v);
}
