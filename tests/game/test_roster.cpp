/*
 * test_roster.cpp - admission, leaving, the input poll and the roster texts,
 * against a segment formatted by the host core.
 */
#include "game_test.h"

#include "clock.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using Roster = BbsWithDataDir;

// The daemon's poll, getstring, is run against lines set up by hand, and what players see, what
// lands in qvxt.top and what the host records are checked. getstring starts at the line after who,
// admits a playing line that has no name in player, handles those that left, and returns the first
// typed line with who set to its sender. Tests therefore set who before polling to fix which line
// comes first. output() takes what a line was sent so far, so an empty result later means nothing
// new arrived.
static const char TOP_HEADER[] = "\\r\\r\\e[0;1;33mThe top \\e[31m20\\e[33m scores so far are";
static const char SCORE_TEXT[] = "\\r\\r\\e[0;1;33mYour current score is \\e[31m";

/* Everything but line ends and blanks, which wrapping may move. */
static std::string without_breaks(const std::string &s)
{
    // Both sides of a comparison must go through this, since the blanks inside the expected text
    // vanish as well. Colour codes stay and are still compared.
    std::string out;
    for (char c : s)
        if (c != '\r' && c != ' ')
            out += c;
    return out;
}

TEST_F(Roster, ShowPlayersListsTheOthersInLineOrder)
{
    static const struct {
        const char *what;
        std::vector<std::pair<int, const char *>> others;
        const char *text;
    } cases[] = {
        {"two others", {{3, "Bob"}, {1, "Ann"}},
         "\\r\\e[0;1;33mAnn\\e[31m,\\e[33m Bob\\e[33m are in \\e[31mTRIVIA\\e[33m with you.\\r\\e[0m"},
        {"one other", {{1, "Ann"}}, "\\r\\e[0;1;33mAnn\\e[33m is in \\e[31mTRIVIA\\e[33m with you.\\e[0m\\r"},
        {"nobody else", {}, "\\r\\e[0;1;33mYou are in \\e[31mTRIVIA\\e[33m all by yourself.\\e[0m\\r"},
    };
    mark_playing(7, "Cy");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(player, 0, sizeof player);
        strcpy(player[7].name, "Cy");
        for (const auto &o : c.others)
            strcpy(player[o.first].name, o.second);
        who = 7;
        show_players();
        EXPECT_EQ(output(7), shown(c.text));
    }
}

TEST_F(Roster, ShowPlayersHoldsEveryPlayerOfAFullBbsWithLongestNames)
{
    host_destroy();
    ASSERT_EQ(host_create(MAX_LINES, "/tmp/qvxt-work/", "/tmp/qvxt-bbs/"), 0) << host_error();
    std::string expect = "\\r\\e[0;1;33m";
    for (int l = 0; l < MAX_LINES; l++) {
        char name[PLAYER_NAME_SIZE];
        // Player and two digits make 8 characters, and 23 more give 31, the longest name that is
        // still followed by its NUL.
        snprintf(name, sizeof name, "Player%02d%s", l, std::string(23, 'x').c_str());
        ASSERT_EQ(strlen(name), 31u);
        mark_playing(l, name);
        strcpy(player[l].name, name);
        if (l > 0)
            expect += std::string(l > 1 ? "\\e[31m,\\e[33m " : "") + name;
    }
    expect += "\\e[33m are in \\e[31mTRIVIA\\e[33m with you.\\r\\e[0m";
    // This makes sure that the case tests what it should: the roster has to be longer than
    // CB_SIZE.
    ASSERT_GT(expect.size(), static_cast<size_t>(CB_SIZE));
    who = 0;
    show_players();
    EXPECT_EQ(without_breaks(output(0)), without_breaks(shown(expect.c_str())));
}

TEST_F(Roster, NewcomerGetsTableScoreAndRosterAndTheOthersOnlyTheArrival)
{
    local_init();
    // The score is saved under bob and the player comes in as Bob, so the later check for 7 also
    // shows that names match without regard to case.
    store_saved_score("bob", 7);
    admit(1, "Ann");
    // Bob's line plays, but player[3] is left empty. That makes him a newcomer to the poll, while
    // admit() has already brought Ann in.
    mark_playing(3, "Bob");
    host_put_input(3, CMD_TYPED_LINE, "hello", 5);
    who = 0;

    EXPECT_EQ(getstring(buf), 5) << "the newcomer's first line is taken on the visit that admits them";
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(who, 3);

    std::string bob = output(3);
    size_t table = bob.find(shown(TOP_HEADER));
    size_t score = bob.find(shown(SCORE_TEXT) + "7\x1b[33m. You have scored \x1b[31m0\x1b");
    size_t roster = bob.find(shown("\\r\\e[0;1;33mAnn\\e[33m is in \\e[31mTRIVIA\\e[33m with you.\\e[0m\\r"));
    // Position 0 means that nothing was sent to Bob before the table. The two comparisons below
    // then fix the order: table, score, roster.
    EXPECT_EQ(table, 0u) << bob;
    EXPECT_NE(score, std::string::npos) << bob;
    EXPECT_NE(roster, std::string::npos) << bob;
    EXPECT_LT(table, score);
    EXPECT_LT(score, roster);
    EXPECT_EQ(bob.find("just materialized"), std::string::npos);
    EXPECT_EQ(output(1), shown("\\r\\e[0;1;31mBob\\e[33m just materialized.\\e[0m\\r"));
    EXPECT_STREQ(player[3].name, "Bob");
    EXPECT_EQ(player[3].score, 7u);
    // The daemon's wish to watch the line is a request to the host, so it has to be served before
    // host_monitor can show this process.
    host_serve_requests();
    EXPECT_EQ(host_monitor(3), getpid());

    EXPECT_EQ(getstring(buf), 0);
    EXPECT_EQ(output(1), "") << "a player in the game is admitted once";
}

TEST_F(Roster, AccountNamesAreBoundedAndAnEmptyOneGetsTheLinesName)
{
    static const struct {
        const char *what;
        std::string username;
        const char *name;
    } cases[] = {
        {"no name", "", " (line 4)"},
        {"no terminator", std::string(USERNAME_SIZE, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"plain", "Dora", "Dora"},
    };
    local_init();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mark_playing(4, "");
        // The field is zeroed and then filled with exactly the given bytes. A name of
        // USERNAME_SIZE characters takes all of it and has no NUL, so a reader must stop at the
        // field's end.
        memset(acnt[4].username, 0, USERNAME_SIZE);
        memcpy(acnt[4].username, c.username.data(), c.username.size());
        player[4].name[0] = 0;
        who = 3;
        EXPECT_EQ(getstring(buf), 0);
        EXPECT_STREQ(player[4].name, c.name);
        EXPECT_EQ(getstring(buf), 0);
        EXPECT_EQ(std::string(player[4].name), c.name) << "admitted once";
        settle();
    }
}

/* A launcher that sleeps on line until the daemon wakes it, as it does. */
static pid_t start_launcher(int line)
{
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    /* Blocked from before the fork, so a wake-up cannot come too early. */
    sigprocmask(SIG_BLOCK, &usr1, &old);
    pid_t pid = start_child([] { suspend(); });
    // The child inherited the blocked mask and keeps it, so an early SIGUSR1 stays pending for it.
    // Only the parent goes back to its old mask.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // The launcher's pid is entered for the line, because the process to be woken is found there.
    user[line].pid = pid;
    return pid;
}

TEST_F(Roster, LeavingSavesAnnouncesReleasesTheLineAndWakesTheLauncher)
{
    // quit_ acts on the line in who and is called directly. The other three only change the line's
    // input or its user entry, and the next poll has to notice that the player has gone.
    static const struct {
        const char *what;
        void (*leave)(int line);
    } ways[] = {
        {"quit", [](int line) {
             who = line;
             quit_();
         }},
        {"end of task", [](int line) {
             host_put_input(line, CMD_END_TASK, nullptr, 0);
             EXPECT_EQ(getstring(buf), 0);
         }},
        {"task name changed", [](int line) {
             strcpy(user[line].name, "EMAIL");
             EXPECT_EQ(getstring(buf), 0);
         }},
        {"door state gone", [](int line) {
             user[line].state = 1;
             EXPECT_EQ(getstring(buf), 0);
         }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.what);
        // Scores saved in the pass before would change the table and the file checked below, so
        // the file goes before local_init runs.
        std::filesystem::remove(at("qvxt.top"));
        local_init();
        memset(player, 0, sizeof player);
        admit(1, "Ann");
        admit(3, "Bob");
        player[3].score = 12;
        pid_t launcher = start_launcher(3);
        who = 5;

        w.leave(3);

        // If the wake-up did not come, the child would stay in suspend and the wait would run into
        // its limit of 5000 ms.
        EXPECT_EQ(wait_child(launcher, 5000), 0) << "the launcher returns from suspend and exits 0";
        EXPECT_EQ(output(1), shown("\\e[0;1;31mBob\\e[33m has left TRIVIA.\\e[0m\\r"));
        std::string bob = output(3);
        EXPECT_EQ(bob.find(shown(TOP_HEADER)), 0u) << bob;
        EXPECT_NE(bob.find(shown("\\e[33m12    Bob  ")), std::string::npos) << bob;
        EXPECT_EQ(user[3].name[0], 0);
        EXPECT_EQ(player[3].name[0], 0);
        std::string file = read_file(at("qvxt.top"));
        // Twenty table entries of 36 bytes make 720, and one saved score of 36 bytes brings the
        // file to 756.
        ASSERT_EQ(file.size(), 756u);
        EXPECT_EQ(file.substr(720), std::string("Bob") + std::string(29, '\0') + le32(12));
        // The two kinds of record differ in order: a table entry has the score before the 32 bytes
        // of name, a saved score has it after them.
        EXPECT_EQ(file.substr(0, 36), le32(12) + "Bob" + std::string(29, '\0'));
        host_serve_requests();
        EXPECT_EQ(host_monitor(3), 0);

        // One more poll shows that the departure is complete: the line is not admitted again and
        // Ann is not told a second time.
        EXPECT_EQ(getstring(buf), 0);
        EXPECT_EQ(player[3].name[0], 0) << "the line is free at the next visit";
        EXPECT_EQ(output(1), "");
        settle();
    }
}

TEST_F(Roster, PollTakesOneLinePerVisitInTurn)
{
    local_init();
    admit(1, "Ann");
    admit(2, "Bob");
    host_put_input(1, CMD_TYPED_LINE, "first", 5);
    host_put_input(1, CMD_TYPED_LINE, "second", 6);
    host_put_input(2, CMD_TYPED_LINE, "other", 5);
    who = 0;

    static const struct {
        const char *text;
        int line;
    } expected[] = {{"first", 1}, {"other", 2}, {"second", 1}};
    for (const auto &e : expected) {
        EXPECT_EQ(getstring(buf), static_cast<int>(strlen(e.text)));
        EXPECT_STREQ(buf, e.text);
        EXPECT_EQ(who, e.line);
    }
    EXPECT_EQ(getstring(buf), 0);
    EXPECT_EQ(who, 1) << "a circle without input ends where it began";
}

TEST_F(Roster, PollHandsOnTypedLinesCutAndConsumesEverythingElse)
{
    // Length 0 is the result both for an empty typed line and for a message that is not typed
    // input, so the caller cannot tell these from a circle without input. The text with a NUL
    // inside ends at it: ab and length 2.
    static const struct {
        const char *what;
        int command;
        std::string text;
        int length;
    } cases[] = {
        {"typed line", CMD_TYPED_LINE, "hello", 5},
        {"empty line", CMD_TYPED_LINE, "", 0},
        {"too long", CMD_TYPED_LINE, std::string(1500, 'x'), TYPED_MAX},
        {"embedded NUL", CMD_TYPED_LINE, std::string("ab\0cd", 5), 2},
        {"other message", CMD_DRAINED, "", 0},
    };
    local_init();
    admit(2, "Ann");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host_put_input(2, c.command, c.text.data(), static_cast<int>(c.text.size()));
        // The second message shows that the first was consumed as a whole. A remainder of the 1500
        // characters would come back here in place of it.
        host_put_input(2, CMD_TYPED_LINE, "after", 5);
        who = 2;
        // A message that is not a typed line need not write to buf, so it is emptied to keep the
        // text of the pass before out of the comparison.
        buf[0] = 0;
        EXPECT_EQ(getstring(buf), c.length);
        EXPECT_EQ(std::string(buf), c.text.substr(0, static_cast<size_t>(c.length)).c_str());
        EXPECT_EQ(getstring(buf), 5);
        EXPECT_STREQ(buf, "after");
        EXPECT_TRUE(queues_empty());
        // All blocks must be back in the pools, also those of input that was cut or dropped. A
        // block lost per message would in time leave the host without any.
        EXPECT_EQ(free_mdbs(), NUM_MDBS);
        EXPECT_EQ(free_bufs(), NUM_BUFS);
    }
}

/* The question file's descriptor, tested for closing at exit. */
static int question_fd = -1;

/* At exit: say whether the question file was closed. */
static void report_question_file()
{
    // exit() runs such handlers before it closes the open streams, so closed appears only if the
    // daemon closed the file itself. What is printed here is still flushed afterwards.
    printf("%s", fcntl(question_fd, F_GETFD) == -1 ? "closed" : "open");
}

TEST_F(Roster, DaemonExitsWithZeroAfterACircleWithoutPlayingLine)
{
    static const struct {
        const char *what;
        void (*before)(int line);
    } cases[] = {
        {"no line ever played", nullptr},
        {"the last player quit", [](int line) {
             who = line;
             quit_();
         }},
        {"the last line stopped playing", [](int line) { user[line].state = 1; }},
    };
    local_init();
    write_file(at("qvxt.dat"), "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The poll is expected to end its process, so it runs in a child. If it came back instead,
        // returned would be printed before the handler's word and the output would not match.
        child_result r = run_child([&] {
            if (c.before != nullptr) {
                admit(3, "Ann");
                c.before(3);
            }
            infp = fopen(at("qvxt.dat").c_str(), "rb");
            question_fd = fileno(infp);
            atexit(report_question_file);
            getstring(buf);
            printf("returned");
        });
        EXPECT_TRUE(r.exited_with(0)) << r.status;
        EXPECT_EQ(r.out, "closed");
        settle();
    }
}

TEST_F(Roster, PollReturnsWhileALineStillPlays)
{
    local_init();
    admit(3, "Ann");
    child_result r = run_child([] {
        who = 5;
        printf("%d %d", getstring(buf), who);
    });
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "0 5");
}

TEST_F(Roster, ABroadcastPassesOverThePlayersThePoolsHaveNoRoomFor)
{
    for (int l : {0, 1, 2}) {
        mark_playing(l, ("Player " + std::to_string(l)).c_str());
        strcpy(player[l].name, ("Player " + std::to_string(l)).c_str());
    }
    /* Leave room for one player's copy of a long line, and no more. */
    std::vector<MDB *> mdbs;
    std::vector<buf_block *> bufs;
    // The pools are drained from outside, so that the shortage is there before the broadcast
    // starts.
    while (free_mdbs() > 12)
        mdbs.push_back(a_mdb());
    while (free_bufs() > 44)
        bufs.push_back(a_buf());
    const std::string said(900, 's');
    long long start = ms_now();
    my_broadcast(said.c_str(), -1, -1);
    long long took = ms_now() - start;
    /* Each player the pools had no room for cost a short wait of their own,
     * not the whole broadcast the daemon's polling pause. */
    EXPECT_LT(took, 1500);
    EXPECT_GE(took, 2 * 250);
    EXPECT_EQ(output(0).find(said.substr(0, 50)) != std::string::npos, true) << "the first got it whole";
    EXPECT_EQ(output(1), "");
    EXPECT_EQ(output(2), "");
    // The blocks taken above go back before settle(), so that the pools are no longer short when
    // the host side runs.
    for (MDB *m : mdbs)
        d_mdb(m);
    for (buf_block *b : bufs)
        d_buf(b);
    settle();
    bool logged = false;
    // Other log lines may stand beside this one, so the log is searched for it and not compared as
    // a whole.
    for (const std::string &l : bbs_log())
        logged |= l.find("A broadcast passed over 2 players") != std::string::npos;
    EXPECT_TRUE(logged);
}
