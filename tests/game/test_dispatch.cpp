/*
 * test_dispatch.cpp - the dispatch of a typed line to its handler, row by
 * row, and the points of a right answer by the number of players.
 */
#include "play_test.h"

#include <cstring>

using Dispatch = GameWithDataDir;

// Feeds typed lines to handle_line() and checks which handler took them by the traces it leaves:
// the output of the typist and of Bob, the score, the votes and the switches. The input is the
// line in buf, the typist in who and the current question in answer, with the player records as
// shared state. The first test rebuilds that state for each line, since one line may quit, score
// or change a switch. The second raises the number of players and follows the points of one right
// answer.
static const char HUG[] = "hug\nYou hug yourself.\n%s hugs everyone in sight.\n%s gives you a big hug.\n"
                          "You hug %s.\n%s hugs %s.\n";

/* Lines of the players: Ann types, Bob watches, the operator (named in
 * another case than the setting) types the cheat switches. */
enum { ANN = 1, BOB = 2, FOX = 3 };

// The roster as Ann sees it: she is left out, and the others follow in the order of their lines.
static const char ROSTER_ANN[] =
    "\\r\\e[0;1;33mBob\\e[31m,\\e[33m fox hunter\\e[33m are in \\e[31mTRIVIA\\e[33m with you.\\r\\e[0m";
static const char TOP_HEADER[] = "\\r\\r\\e[0;1;33mThe top \\e[31m20\\e[33m scores so far are";
// With three players at most, the twentieth place is empty, so this row with 0 points closes the
// list.
static const char TOP_END[] = "\\e[31m20. \\e[33m0     ........\\e[0m\\r";
// Echo is off in the zeroed records, so this is the typist's answer to any line that falls through
// to being said.
static const char SAID[] = "\\e[0;1;33mMessage Sent.\\e[0m\\r";

/* What Bob sees when Ann says text. */
static std::string says(const char *text) { return "\\e[0;1;31mAnn says : " + std::string(text) + "\\e[0m\\r"; }

/* Ann's score text for a total (this visit's points stay 3). */
static std::string score_of(const char *total)
{
    return "\\r\\r\\e[0;1;33mYour current score is \\e[31m" + std::string(total) +
           "\\e[33m. You have scored \\e[31m3\\e[33m points this turn.\\e[0m\\r";
}

// The order of the rows decides. With "TOP" as the answer, "top" scores and does not show the
// list. Most commands need the exact word, so " skip", "scores" and "help me" are merely said,
// while "echo" and "cheat" match as beginnings, so "ECHOES" toggles and "cheaters" sets a score.
// The cheat switches work for the operator alone; "cheat" itself works for Ann once the switch is
// on.
TEST_F(Dispatch, EachLineReachesTheFirstRowItMeets)
{
    struct row_case {
        const char *line;
        int row;                    /* the row the line must reach */
        int typist;
        const char *answer;
        int cheat;                  /* the switch before the line */
        std::vector<std::string> to_typist; /* in order; the first begins, the last ends the output */
        std::string to_bob;
        int answered, cheat_after;
        uint32_t score_after;       /* the typist's; Ann starts at 10 */
    };
    const std::string said = SAID, roster = ROSTER_ANN, top = TOP_HEADER, top_end = TOP_END;
    const std::string got_it = "\\e[31;1mYOU GOT IT!  2 POINTS ADDED TO YOUR SCORE!\\e[0m\\r\\r";
    const std::string ann_got_it = "\\e[31;1mAnn GOT IT RIGHT FOR 2 POINTS.\\rThe answer is : PARIS\\e[0m\\r\\r";
    const std::string acts = "\\e[0;1;33mACT\\e[31m*\\e[33m Ann waves\\e[0m\\r";
    const std::string echo_on = "\\e[0;1;31mECHO\\e[33m turned on now.\\e[0m\\r";
    const std::string help = "\\e[0;1;33mSpelling must be exact, with punctuation.";
    const std::string actions = "\\e[0;1;33mAction commands currently active :\\e[31m\\r";
    const row_case cases[] = {
        {"paris", 1, ANN, "PARIS", 0, {got_it}, ann_got_it, 1, 0, 12},
        {"PARIS ", 16, ANN, "PARIS", 0, {said}, says("PARIS "), 0, 0, 10},
        {"top", 1, ANN, "TOP", 0, {got_it}, "\\e[31;1mAnn GOT IT RIGHT FOR 2 POINTS.\\rThe answer is : TOP\\e[0m\\r\\r", 1,
         0, 12},
        {"SKIP", 2, ANN, "PARIS", 0, {""}, "Ann wants to skip this question!\\r", 0, 0, 10},
        {" skip", 16, ANN, "PARIS", 0, {said}, says(" skip"), 0, 0, 10},
        {"Quit", 3, ANN, "PARIS", 0, {top, top_end}, "\\e[0;1;31mAnn\\e[33m has left TRIVIA.\\e[0m\\r", 0, 0, 10},
        {"exit", 3, ANN, "PARIS", 0, {top, top_end}, "\\e[0;1;31mAnn\\e[33m has left TRIVIA.\\e[0m\\r", 0, 0, 10},
        {"quit now", 16, ANN, "PARIS", 0, {said}, says("quit now"), 0, 0, 10},
        {"Score", 4, ANN, "PARIS", 0, {score_of("10"), roster}, "", 0, 0, 10},
        {"scores", 16, ANN, "PARIS", 0, {said}, says("scores"), 0, 0, 10},
        {"LIST", 5, ANN, "PARIS", 0, {roster}, "", 0, 0, 10},
        {".act waves", 6, ANN, "PARIS", 0, {acts}, acts, 0, 0, 10},
        {".actwaves", 16, ANN, "PARIS", 0, {said}, says(".actwaves"), 0, 0, 10},
        {"Top", 7, ANN, "PARIS", 0, {top, top_end, roster}, "", 0, 0, 10},
        {"echo", 8, ANN, "PARIS", 0, {echo_on}, "", 0, 0, 10},
        {"echo on", 8, ANN, "PARIS", 0, {echo_on}, "", 0, 0, 10},
        {"ECHOES", 8, ANN, "PARIS", 0, {echo_on}, "", 0, 0, 10},
        {" echo", 16, ANN, "PARIS", 0, {said}, says(" echo"), 0, 0, 10},
        {"action", 9, ANN, "PARIS", 0, {actions, "hug", roster}, "", 0, 0, 10},
        {"HELP", 10, ANN, "PARIS", 0, {help, roster}, "", 0, 0, 10},
        {"?", 10, ANN, "PARIS", 0, {help, roster}, "", 0, 0, 10},
        {"help me", 16, ANN, "PARIS", 0, {said}, says("help me"), 0, 0, 10},
        {"allowcheat", 11, FOX, "PARIS", 0, {"cheat now enabled.\\r"}, "", 0, 1, 0},
        {"allowcheat", 16, ANN, "PARIS", 0, {said}, says("allowcheat"), 0, 0, 10},
        {"NOCHEAT", 12, FOX, "PARIS", 1, {"cheat now disabled.\\r"}, "", 0, 0, 0},
        {"nocheat", 16, ANN, "PARIS", 1, {said}, says("nocheat"), 0, 1, 10},
        {"cheat 500", 13, ANN, "PARIS", 1, {score_of("500"), top, top_end}, "", 0, 1, 500},
        {"cheat 500", 16, ANN, "PARIS", 0, {said}, says("cheat 500"), 0, 0, 10},
        {"CHEAT", 13, ANN, "PARIS", 1, {score_of("0"), top, top_end}, "", 0, 1, 0},
        {"cheat -1", 13, ANN, "PARIS", 1, {score_of("4294967295"), top, top_end}, "", 0, 1, 4294967295u},
        {"cheaters", 13, ANN, "PARIS", 1, {score_of("0"), top, top_end}, "", 0, 1, 0},
        {"/bob hi", 14, ANN, "PARIS", 0, {"\\e[0;1;33mPrivate message sent to \\e[31mBob\\e[0m\\r"},
         "\\e[0;1;33mPrivate message from \\e[31mAnn \\e[31m:\\e[33m hi\\e[0m\\r", 0, 0, 10},
        {"/", 14, ANN, "PARIS", 0, {"\\e[0;1;33mThat person is not in \\e[31mTRIVIA\\e[33m now.\\e[0m\\r"}, "", 0, 0, 10},
        {"Hug", 15, ANN, "PARIS", 0, {"You hug yourself.\\r"}, "Ann hugs everyone in sight.\\r", 0, 0, 10},
        {"hug bob", 15, ANN, "PARIS", 0, {"You hug Bob.\\r"}, "Ann gives you a big hug.\\r", 0, 0, 10},
        {"hello", 16, ANN, "PARIS", 0, {said}, says("hello"), 0, 0, 10},
    };

    local_init();
    load_action_file(HUG);
    mark_playing(ANN, "Ann");
    mark_playing(BOB, "Bob");
    // The name differs in case from the "Fox Hunter" that SetUp() stores in operator_name, so the
    // operator must be recognised in either case.
    mark_playing(FOX, "fox hunter");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.line + "' for row " + std::to_string(c.row));
        // Needed for each row: a quit frees Ann's record, and scores and echo carry over
        // otherwise.
        memset(player, 0, sizeof player);
        strcpy(player[ANN].name, "Ann");
        strcpy(player[BOB].name, "Bob");
        strcpy(player[FOX].name, "fox hunter");
        player[ANN].score = 10;
        player[ANN].turn_score = 3;
        // With three players and no earlier votes, a single "skip" cannot be everyone's, so the
        // question goes on.
        memset(skip_votes, 0, sizeof skip_votes);
        strcpy(answer, c.answer);
        cheat_enabled = c.cheat;
        // The question is open again, as a right answer in the row before would have set this to
        // 1.
        answered = 0;
        clue_stage = 1;
        // Drops what is still waiting, such as the operator's copy of Ann's lines, which no row
        // reads.
        settle();

        who = c.typist;
        strcpy(buf, c.line);
        handle_line();

        std::string typist = output(c.typist);
        std::string first = shown(c.to_typist.front().c_str());
        // A single part must equal the whole output. The empty part of the "SKIP" row therefore
        // demands that Ann receives nothing.
        if (c.to_typist.size() == 1) {
            EXPECT_EQ(typist, first);
        } else {
            // A backward search that starts at 0 can match at 0 alone, so this asks whether the
            // output begins with first.
            EXPECT_EQ(typist.rfind(first, 0), 0u) << typist;
            size_t at = 0;
            for (const auto &part : c.to_typist) {
                // Each search starts where the previous part was found, which proves the order but
                // leaves the text between the parts, such as the score rows, unchecked.
                at = typist.find(shown(part.c_str()), at);
                EXPECT_NE(at, std::string::npos) << part << " in order in " << typist;
            }
            std::string last = shown(c.to_typist.back().c_str());
            EXPECT_EQ(typist.compare(typist.size() - last.size(), last.size(), last), 0) << typist;
        }
        // Bob types in none of the rows, so his output shows purely what the room was told.
        EXPECT_EQ(output(BOB), shown(c.to_bob.c_str()));
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(cheat_enabled, c.cheat_after);
        EXPECT_EQ(player[c.typist].score, c.score_after);
        EXPECT_EQ(clue_stage, 1) << "no row ends the question by its stage with others still to vote";
        // The last checks derive from the row number: row 2 records a vote, row 8 turns echo on
        // and row 3 empties the name. The same lines prove that the other rows do none of this.
        EXPECT_EQ(skip_votes[c.typist], c.row == 2 ? 1 : 0);
        EXPECT_EQ(player[c.typist].echo, c.row == 8 ? 1 : 0);
        EXPECT_EQ(player[c.typist].name[0] == '\0', c.row == 3) << "only quit frees the record";
    }
}

// The points are the number of players divided by 3, rounded down, plus 1. Five players give 1 + 1
// = 2, eight give 2 + 1 = 3 and nine give 3 + 1 = 4, so the table stands on both sides of each
// step.
TEST_F(Dispatch, ARightAnswerScoresByTheNumberOfPlayers)
{
    static const struct {
        int players, points;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 3}, {8, 3}, {9, 4}};
    host_destroy();
    ASSERT_EQ(host_create(12, "/tmp/qvxt-work/", "/tmp/qvxt-bbs/"), 0) << host_error();
    const char *names[] = {"Ann", "Bob", "Cy", "Dee", "Eve", "Flo", "Gus", "Hal", "Ivy"};
    strcpy(answer, "NEW YORK");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.players) + " players");
        memset(player, 0, sizeof player);
        /* Line 0 stays free, so the players are counted wherever they are. */
        for (int i = 0; i < c.players; i++) {
            mark_playing(i + 1, names[i]);
            strcpy(player[i + 1].name, names[i]);
        }
        int answerer = c.players;
        player[answerer].score = 7;
        player[answerer].turn_score = 2;
        answered = 0;
        who = answerer;
        // The case differs from the stored answer, and the space inside must match as it stands.
        strcpy(buf, "new york");
        handle_line();

        std::string points = std::to_string(c.points);
        // The points are added both to the total of 7 and to this visit's 2, so three players lead
        // to 9 and 4.
        EXPECT_EQ(player[answerer].score, 7u + c.points);
        EXPECT_EQ(player[answerer].turn_score, 2u + c.points);
        EXPECT_EQ(answered, 1);
        EXPECT_EQ(output(answerer),
                  shown(("\\e[31;1mYOU GOT IT!  " + points + " POINTS ADDED TO YOUR SCORE!\\e[0m\\r\\r").c_str()));
        for (int l = 1; l < c.players; l++)
            EXPECT_EQ(output(l), shown(("\\e[31;1m" + std::string(names[answerer - 1]) + " GOT IT RIGHT FOR " +
                                        points + " POINTS.\\rThe answer is : NEW YORK\\e[0m\\r\\r")
                                           .c_str()))
                << "line " << l;
        settle();
    }
}
