/* The game end to end: callers on telnet sockets visit the game through the
 * real launcher and daemon, join one another, drop out, meet a game that
 * cannot start, and play on while an old daemon of the game ends. */
#include "e2e_run.h"
#include "exit_hold.h"
#include "topfile.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

/* The text a caller received from offset from to its cursor, without colours. */
static std::string seen(const tn_client &c, size_t from) { return plain(c.text.substr(from, c.cursor - from)); }

// Adds nothing to game_test; the class of its own only gives these tests their own suite name.
class Visit : public game_test {
};

// Follows one call from the greeting to the menu again and checks each stage against the text
// received, the clock, the log and the saved score. The steps build on one another: the score of 1
// at the end comes from the one question answered in the middle.
TEST_F(Visit, OneCallerIsGreetedPlaysAQuestionAndReturnsToTheMenu)
{
    ASSERT_TRUE(start());
    tn_client ann;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    // Taken before the game is entered, so that seen() later covers the whole greeting, up to the
    // end of the last text waited for.
    size_t from = ann.cursor;
    ASSERT_TRUE(enter_game(ann));
    ASSERT_TRUE(ann.wait_text("Welcome to QUORVIX TRIVIA!"));
    ASSERT_TRUE(ann.wait_text("for a full help screen."));
    std::string greeting = seen(ann, from);
    // The greeting carries the current year, so the expected one is worked out from the local
    // clock; tm_year counts from 1900, hence the sum below.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    EXPECT_NE(greeting.find("type '/username <message>'"), std::string::npos) << greeting;
    EXPECT_NE(greeting.find(std::to_string(tm.tm_year + 1900) + " the QUORVIX team"), std::string::npos) << greeting;
    EXPECT_NE(greeting.find("answer the given question FIRST to get points."), std::string::npos) << greeting;

    /* The newcomer's table of placeholders, the score and the roster. */
    from = ann.cursor;
    ASSERT_TRUE(wait_admitted(ann));
    // The clock is read here, before the checks of the table, so that the wait for the first
    // question is measured from the admission itself.
    long long admitted = ms_now();
    std::string welcome = seen(ann, from);
    EXPECT_NE(welcome.find("The top 20 scores so far are :"), std::string::npos) << welcome;
    // Each printed row holds two ranks, the second ten further on: rank 1 gives " 1." and "11.",
    // rank 10 gives "10." and "20.". Ten rows therefore cover the whole top 20.
    for (int rank = 1; rank <= 10; rank++) {
        char row[80];
        snprintf(row, sizeof row, "%2d. 0     ........                  %2d. 0     ........", rank, rank + 10);
        EXPECT_NE(welcome.find(row), std::string::npos) << row << "\n" << welcome;
    }
    EXPECT_NE(welcome.find("Your current score is 0. You have scored 0 points this turn."), std::string::npos);
    EXPECT_NE(welcome.find("You are in TRIVIA all by yourself."), std::string::npos);
    // The pid is noted while the game runs, because the end of this very process is waited for
    // after Ann has left.
    pid_t daemon = the_daemon(v);
    ASSERT_GT(daemon, 0);

    /* The question and its mask some 4 s later. */
    display q;
    ASSERT_TRUE(wait_display(ann, &q));
    long long waited = ms_now() - admitted;
    // The bounds leave about 1.5 s on either side of the expected 4 s, so that a slow host does
    // not fail the test but a question shown at once does.
    EXPECT_GE(waited, 2500);
    EXPECT_LE(waited, 5500);
    // At stage 0 no clue has been given yet, so the mask must be exactly the one worked out from
    // the answer.
    EXPECT_EQ(q.stage, 0);
    const char *answer = answer_of(q.question);
    ASSERT_NE(answer, nullptr) << q.question;
    EXPECT_EQ(q.mask, mask_of(answer));

    int points = 0;
    ASSERT_TRUE(answer_right(ann, &points));
    // A lone player gets 1 point. As the score began at 0, the total and the points of this turn
    // must then both read 1.
    EXPECT_EQ(points, 1);
    // Moved on so that the search below cannot meet the score line of the welcome, which said 0.
    from = ann.cursor;
    ann.send("score\r\n");
    ASSERT_TRUE(ann.wait_text("all by yourself."));
    EXPECT_NE(seen(ann, from).find("Your current score is 1. You have scored 1 points this turn."), std::string::npos);

    /* Leaving: the table with the player in it, then the menu. */
    from = ann.cursor;
    ann.send("quit\r\n");
    ASSERT_TRUE(ann.wait_text("Your choice: "));
    std::string leaving = seen(ann, from);
    EXPECT_NE(leaving.find(" 1. 1     Ann Player "), std::string::npos) << leaving;
    // If the table were missing, find would give npos, the largest value there is, and the
    // comparison would fail as well.
    EXPECT_LT(leaving.find("The top 20 scores so far are"), leaving.find("Main menu")) << leaving;
    // Ann was the only player, so her leaving must end the daemon too. The score is read from disk
    // only after both the daemon and the door have ended.
    EXPECT_TRUE(wait_process_end(v, daemon, "exit status 0"));
    EXPECT_TRUE(v.wait_log("L0 door T (QUORVIX Trivia) ended: exit status 0"));
    EXPECT_EQ(saved_score(d, "Ann Player"), 1);
    expect_settled(v);
}

// Three callers play at once, and every step is checked from the side of those who should notice
// it and, for chat, of those who should not. All three are logged in before the first one enters
// the game.
TEST_F(Visit, ThreeCallersShareOneDaemonThatScalesPointsAndRoutesChat)
{
    ASSERT_TRUE(start());
    tn_client ann, bob, cy;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player"));
    ASSERT_TRUE(call_in(cy, v.port, "Cy Player"));
    ASSERT_TRUE(join_game(ann));
    pid_t daemon = the_daemon(v);
    ASSERT_GT(daemon, 0);

    /* The later callers join the running daemon. */
    struct joiner {
        tn_client *c;
        const char *name;
        const char *roster;
    };
    // The order of the rows matters: each roster names the players who joined earlier, so Bob sees
    // Ann alone, with "is", and Cy sees Ann and Bob, with "are".
    const joiner joiners[] = {
        {&bob, "Bob Player", "Ann Player is in TRIVIA with you."},
        {&cy, "Cy Player", "Ann Player, Bob Player are in TRIVIA with you."},
    };
    for (const joiner &j : joiners) {
        // seen() strips the colours, so the roster is compared as plain text, while wait_text
        // below matches the raw bytes and needs the colour code after the name.
        size_t from = j.c->cursor;
        ASSERT_TRUE(join_game(*j.c)) << j.name;
        EXPECT_NE(seen(*j.c, from).find(j.roster), std::string::npos) << seen(*j.c, from);
        EXPECT_TRUE(ann.wait_text(std::string(j.name) + "\x1b[33m just materialized.")) << j.name;
        // The list must hold exactly the first pid: a second daemon beside it fails the check just
        // as a replaced one does.
        EXPECT_EQ(daemons_under(v.pid, false), std::vector<pid_t>{daemon});
    }
    // Ann was checked for both arrivals in the loop; Bob, who was already playing, must hear of Cy
    // as well.
    EXPECT_TRUE(bob.wait_text("Cy Player\x1b[33m just materialized."));

    /* A whisper reaches Bob alone; a say reaches everyone but the speaker. */
    size_t cy_from = cy.cursor, ann_from = ann.cursor;
    // The name is typed in lower case and contains a space, yet it must find "Bob Player"; what
    // follows the name is the message.
    ann.send("/bob player psst, it is close\r\n");
    EXPECT_TRUE(bob.wait_text("Private message from \x1b[31mAnn Player \x1b[31m:\x1b[33m psst, it is close"));
    EXPECT_TRUE(ann.wait_text("Private message sent to \x1b[31mBob Player"));
    ann.send("hello room\r\n");
    for (tn_client *c : {&bob, &cy})
        EXPECT_TRUE(c->wait_text("Ann Player says : hello room"));
    EXPECT_TRUE(ann.wait_text("Message Sent."));
    // Cy has by now received the line Ann typed after the whisper, so a whisper that went astray
    // would already be in the text.
    EXPECT_EQ(cy.text.find("Private message", cy_from), std::string::npos);
    // A line that must not come cannot be waited for, so Ann's socket is read a little longer to
    // give a late copy the time to arrive.
    ann.pump(200);
    EXPECT_EQ(ann.text.find("says : hello room", ann_from), std::string::npos);

    /* With three players a right answer is worth 2 points. */
    int points = 0;
    ASSERT_TRUE(answer_right(bob, &points));
    // The same kind of answer brings a lone player 1 point, so the 2 here shows that the number of
    // players counts.
    EXPECT_EQ(points, 2);
    for (tn_client *c : {&ann, &cy})
        EXPECT_TRUE(c->wait_text("Bob Player GOT IT RIGHT FOR 2 POINTS."));

    for (tn_client *c : {&ann, &bob, &cy}) {
        c->send("quit\r\n");
        EXPECT_TRUE(c->wait_text("Your choice: "));
    }
    EXPECT_TRUE(wait_process_end(v, daemon, "exit status 0"));
    // Exactly one process line in the whole log fits one daemon having served all three callers.
    EXPECT_EQ(log_lines(v, "L- process ").size(), 1u);
    EXPECT_EQ(saved_score(d, "Bob Player"), 2);
    expect_settled(v);
}

// Bob drops his connection without typing quit. The room, the log and the saved score must show
// the same care as for a proper leave, and Ann's game must go on.
TEST_F(Visit, ACallerWhoHangsUpMidGameIsSavedAndAnnounced)
{
    ASSERT_TRUE(start());
    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player"));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(join_game(bob));
    pid_t daemon = the_daemon(v);
    ASSERT_GT(daemon, 0);
    int points = 0;
    ASSERT_TRUE(answer_right(bob, &points));

    bob.close_now();
    EXPECT_TRUE(ann.wait_text("Bob Player\x1b[33m has left TRIVIA."));
    EXPECT_TRUE(v.wait_log("L1 door T (QUORVIX Trivia) told to end: its caller has gone"));
    EXPECT_TRUE(v.wait_log("L1 door T (QUORVIX Trivia) ended: exit status 0"));
    // Checked after the log has shown the door's end; the points won before the hang-up must be on
    // disk although Bob never quit.
    EXPECT_EQ(saved_score(d, "Bob Player"), points);

    // The roster shows that Bob's place was really given up, not just announced as left.
    ann.send("list\r\n");
    EXPECT_TRUE(ann.wait_text("You are in \x1b[31mTRIVIA\x1b[33m all by yourself."));
    ann.send("quit\r\n");
    EXPECT_TRUE(ann.wait_text("Your choice: "));
    EXPECT_TRUE(wait_process_end(v, daemon, "exit status 0"));
    expect_settled(v);
}

// Both callers log in first, and Bob waits at the menu while Ann's game starts and ends, so his
// entry is the only thing that can start the second daemon.
TEST_F(Visit, TheLastPlayerLeavingEndsTheDaemonAndTheNextCallerStartsANewOne)
{
    ASSERT_TRUE(start());
    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player"));

    ASSERT_TRUE(join_game(ann));
    pid_t first = the_daemon(v);
    ASSERT_GT(first, 0);
    ann.send("quit\r\n");
    ASSERT_TRUE(ann.wait_text("Your choice: "));
    EXPECT_TRUE(wait_process_end(v, first, "exit status 0"));
    // Bob must not enter before the old daemon is gone, or he could meet it instead of starting a
    // new one.
    EXPECT_TRUE(eventually([&] { return daemons_under(v.pid).empty(); }));

    ASSERT_TRUE(join_game(bob));
    // The whole text can be searched, since Bob has not been in the game before.
    EXPECT_TRUE(bob.text.find("all by yourself.") != std::string::npos);
    pid_t second = the_daemon(v);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    display q;
    // A question shows that the new daemon runs rounds and does not merely admit callers.
    EXPECT_TRUE(wait_display(bob, &q));
    bob.send("quit\r\n");
    ASSERT_TRUE(bob.wait_text("Your choice: "));
    EXPECT_TRUE(wait_process_end(v, second, "exit status 0"));
    expect_settled(v);
}

// Sets up an overlap of two daemons: the old one has finished but is held unreaped while a new one
// already serves Bob. When the old one is let go, the clean-up after it must not touch Bob's line.
TEST_F(Visit, AnOldDaemonReapedAfterANewOneAdmittedACallerLeavesThatCallerPlaying)
{
    ASSERT_TRUE(start());
    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player", false));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player", false));
    ASSERT_TRUE(join_game(ann));
    pid_t old = the_daemon(v);
    ASSERT_GT(old, 0);

    /* The old daemon lets its last caller go and comes to its end, where
     * the test holds it: not yet reaped, as by a busy host. */
    exit_hold hold;
    // The hold must be in place before Ann quits, or the daemon could end and be reaped before the
    // test gets to it.
    ASSERT_TRUE(hold.start(old)) << "set-up: the daemon cannot be traced here";
    ann.send("quit\r\n");
    ASSERT_TRUE(ann.wait_text("Your choice: "));
    ASSERT_TRUE(hold.wait_held(5000)) << "the daemon did not end once its last caller had left";

    /* No line is marked now: Bob starts a new daemon, which admits him. */
    ASSERT_TRUE(join_game(bob));
    pid_t fresh = 0;
    // The old daemon may still be listed while it is held, so the search takes a pid that differs
    // from it. The result is checked through fresh afterwards.
    eventually([&] {
        for (pid_t p : daemons_under(v.pid))
            if (p != old)
                fresh = p;
        return fresh > 0;
    });
    ASSERT_GT(fresh, 0);

    // Marked before the release, so that the log check below sees just what the old daemon's end
    // caused.
    size_t from = v.mark();
    hold.release();
    EXPECT_TRUE(wait_process_end(v, old, "exit status 0"));
    // This text must not come, so a passing run spends the full 1.5 s here. The wait starts after
    // the old daemon's end is confirmed; earlier it would prove nothing.
    EXPECT_FALSE(bob.wait_text(WATCH_LOST, 1500)) << "the old daemon's end released Bob's line";
    int points = 0;
    // Silence alone could also mean a dead game; a right answer needs the new daemon to read Bob's
    // line and reply to it.
    EXPECT_TRUE(answer_right(bob, &points)) << "the new daemon no longer serves Bob";
    EXPECT_TRUE(log_lines(v, "the line's mark is cleared", from).empty());
    bob.send("quit\r\n");
    ASSERT_TRUE(bob.wait_text("Your choice: "));
    EXPECT_TRUE(wait_process_end(v, fresh, "exit status 0"));
    expect_settled(v);
}

// Breaks the game in two ways while the BBS runs and checks that the caller gets a message and the
// menu in good time, with no daemon left behind.
TEST_F(Visit, AGameThatCannotStartReturnsTheCallerToTheMenu)
{
    struct row {
        const char *what;
        std::function<void(const game_dir &)> spoil;
    };
    // The rows share one directory and run in this order: the first takes the execute bits away,
    // the second removes the file, after which there would be nothing left to chmod.
    const row rows[] = {
        {"qvxt not executable", [](const game_dir &g) { chmod(g.file("qvxt").c_str(), 0644); }},
        {"no qvxt", [](const game_dir &g) { unlink(g.file("qvxt").c_str()); }},
    };
    ASSERT_TRUE(start());
    tn_client ann;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    // The same call goes through both rows, so the second one also proves that the first really
    // brought Ann back to a working menu.
    for (const row &r : rows) {
        r.spoil(d);
        // Both rows expect the same log lines; the mark keeps the second from being satisfied by
        // those of the first.
        size_t from = v.mark();
        ASSERT_TRUE(enter_game(ann)) << r.what;
        // The greeting comes even though qvxt cannot run, so it does not depend on the daemon, and
        // the time is counted from its end.
        ASSERT_TRUE(ann.wait_text("for a full help screen.")) << r.what;
        long long welcomed = ms_now();
        EXPECT_TRUE(ann.wait_text("Cannot load QUORVIX Trivia!", 3000)) << r.what;
        EXPECT_TRUE(ann.wait_text("Your choice: ", 4000)) << r.what;
        // Tighter than the two waits together, which would allow up to 7 s.
        EXPECT_LE(ms_now() - welcomed, 5000) << r.what;
        EXPECT_TRUE(v.wait_log("L0 Error starting door...", 1000, from)) << r.what;
        // The door reports the failure to the caller and the log, yet still ends with status 0.
        EXPECT_TRUE(v.wait_log("L0 door T (QUORVIX Trivia) ended: exit status 0", 1000, from)) << r.what;
    }
    EXPECT_TRUE(log_lines(v, "L- process ").empty());
    expect_settled(v);
}
