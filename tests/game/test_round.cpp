/*
 * test_round.cpp - one question's timetable on a test clock: the displays,
 * right answers early and late, skip votes, and a file whose questions
 * cannot be read.
 */
#include "play_test.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

using Round = GameWithDataDir;

/* The test clock's state: the second it last gave, the passes it makes
 * late, and the lines it has the players type. */
static time_t now;
static bool taking;                                          /* the next read takes a question */
static std::map<time_t, time_t> late;                         /* a pass due at the key comes at the value */
static std::multimap<time_t, std::pair<int, std::string>> typed; /* lines typed at a second */
static std::multimap<time_t, std::pair<int, std::string>> joins; /* callers whose line is marked at a second */

/* What a line received, and the second of the pass that sent it. */
struct seen {
    time_t at;
    int line;
    std::string text;
    bool operator==(const seen &o) const { return at == o.at && line == o.line && text == o.text; }
};
static std::vector<seen> received;

/* Move what the lines received so far into received, at the current second. */
static void collect()
{
    host_pump_output();
    for (int l = 0; l < numlines; l++) {
        std::string t = host_take_output(l);
        if (!t.empty())
            received.push_back({now, l, t});
    }
}

/* The test clock, read once per pass: it goes on by a second, but skips the
 * quiet seconds up to the one before the next display or typed line, so
 * every display is seen not to come a second early. It collects what the
 * last pass sent and types the lines due at the new second. */
static time_t test_clock()
{
    collect();
    time_t next = now + 1;
    if (taking) {
        taking = false;
    } else {
        time_t target = next_display - 1;
        for (const auto *due : {&typed, &joins}) {
            auto input = due->upper_bound(now);
            if (input != due->end() && input->first < target)
                target = input->first;
        }
        next = std::max(next, target);
    }
    auto jump = late.find(next);
    if (jump != late.end())
        next = jump->second;
    now = next;
    for (auto r = typed.equal_range(now); r.first != r.second; ++r.first)
        host_put_input(r.first->second.first, CMD_TYPED_LINE, r.first->second.second.c_str(),
                       static_cast<int>(r.first->second.second.size()));
    for (auto r = joins.equal_range(now); r.first != r.second; ++r.first)
        mark_line_playing(r.first->second.first, r.first->second.second.c_str());
    return now;
}

/* The question "Who wrote Hamlet?" as shown, and the time-up text. */
static const std::string SHOWN = shown("\\a\\r\\r\\e[0;1;33mNEXT QUESTION :\\rWho wrote Hamlet?\\e[31;1m\\r"
                                       "....... ...........\\e[0m\\r");
static const std::string TIME_UP = shown("\\r\\e[0;1;31mTIME IS UP FOR THIS QUESTION!\\e[0m\\r\\r");

/* The clue header of clue n. */
static std::string clue(int n)
{
    return shown(("\\r\\e[0;1;33mCLUE \\e[0;1;31m#\\e[33m" + std::to_string(n) + "\\r").c_str());
}

/* Ann on line 1 and Bob on line 2, one question, the clock at 1000. */
class RoundOnTestClock : public Round {
protected:
    void SetUp() override
    {
        Round::SetUp();
        local_init();
        mark_playing(1, "Ann");
        mark_playing(2, "Bob");
        strcpy(player[1].name, "Ann");
        strcpy(player[2].name, "Bob");
        write_questions(at("qvxt.dat"), {{"Who wrote Hamlet?", "William Shakespeare"}});
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
        now = 1000;
        next_display = 0;
        late.clear();
        typed.clear();
        joins.clear();
        received.clear();
        game_clock_hook = test_clock;
    }

    /* Run one question; returns the second at which it ended, counted from
     * the second it was taken. */
    time_t play()
    {
        time_t start = now + 1;
        taking = true;
        EXPECT_EQ(run_question(), 0);
        collect();
        for (auto &r : received)
            r.at -= start;
        return now - start;
    }

    /* The receipts at a second, line by line. */
    std::vector<seen> at_second(time_t t) const
    {
        std::vector<seen> out;
        for (const auto &r : received)
            if (r.at == t)
                out.push_back(r);
        return out;
    }
};

TEST_F(RoundOnTestClock, NobodyTypesAndTheQuestionRunsItsTimetable)
{
    EXPECT_EQ(play(), 64);
    std::vector<std::pair<time_t, std::string>> expect = {
        {4, SHOWN}, {19, clue(1)}, {34, clue(2)}, {49, clue(3)}, {64, TIME_UP}};
    ASSERT_EQ(received.size(), 2 * expect.size());
    for (size_t i = 0; i < expect.size(); i++) {
        SCOPED_TRACE(expect[i].first);
        std::vector<seen> got = at_second(expect[i].first);
        ASSERT_EQ(got.size(), 2u) << "both players, at that second and no other";
        for (const auto &g : got) {
            EXPECT_EQ(g.text.rfind(expect[i].second, 0), 0u) << g.text;
            EXPECT_EQ(g.text, got[0].text);
        }
    }
    EXPECT_EQ(clue_stage, 5);
    EXPECT_EQ(answered, 0);
}

TEST_F(RoundOnTestClock, EachIntervalCountsFromTheDisplayActuallyMade)
{
    /* The question is taken at 1001. The pass due a second before it is
     * shown comes 8 s late, and so does the one before clue 2, by 3 s. */
    late[1004] = 1012;
    late[1041] = 1044;
    EXPECT_EQ(play(), 73);
    std::vector<time_t> displays;
    for (const auto &r : received)
        if (r.line == 1)
            displays.push_back(r.at);
    EXPECT_EQ(displays, (std::vector<time_t>{11, 26, 43, 58, 73}));
}

TEST_F(RoundOnTestClock, ARightAnswerCountsFromTheStartToTheLastPass)
{
    const std::string got_it = shown("\\e[31;1mYOU GOT IT!  1 POINTS ADDED TO YOUR SCORE!\\e[0m\\r\\r");
    const std::string bob_got_it =
        shown("\\e[31;1mBob GOT IT RIGHT FOR 1 POINTS.\\rThe answer is : WILLIAM SHAKESPEARE\\e[0m\\r\\r");
    static const struct {
        const char *what;
        time_t when;
        const char *line;
        int displays; /* before the line */
        int scores;
    } cases[] = {
        {"before the question is shown", 1, "william shakespeare", 0, 1},
        {"with the second clue", 34, "WILLIAM SHAKESPEARE", 2, 1},
        {"in the pass that ends the question", 64, "William Shakespeare", 4, 1},
        {"a near miss in the last pass", 64, "William Shakespear", 4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        player[2].score = 5;
        player[2].turn_score = 0;
        typed.clear();
        received.clear();
        typed.insert({now + 1 + c.when, {2, c.line}});
        EXPECT_EQ(play(), c.scores ? c.when : 64);
        EXPECT_EQ(answered, c.scores);
        EXPECT_EQ(player[2].score, 5u + c.scores);
        EXPECT_EQ(player[2].turn_score, static_cast<uint32_t>(c.scores));

        std::vector<seen> before, after;
        for (const auto &r : received)
            (r.at < c.when ? before : after).push_back(r);
        EXPECT_EQ(before.size(), 2u * c.displays);
        std::string to_ann, to_bob;
        for (const auto &r : after)
            (r.line == 1 ? to_ann : to_bob) += r.text;
        if (c.scores) {
            EXPECT_EQ(to_ann.substr(to_ann.size() - bob_got_it.size()), bob_got_it);
            EXPECT_EQ(to_bob.substr(to_bob.size() - got_it.size()), got_it);
        } else {
            EXPECT_EQ(to_ann, shown("\\e[0;1;31mBob says : William Shakespear\\e[0m\\r") + TIME_UP);
            EXPECT_EQ(to_bob, shown("\\e[0;1;33mMessage Sent.\\e[0m\\r") + TIME_UP);
        }
        EXPECT_EQ(to_ann.find(TIME_UP) != std::string::npos, !c.scores) << "time is up only without an answer";
    }
}

TEST_F(RoundOnTestClock, WhenEveryPlayerVotesToSkipTimeIsUpAtOnce)
{
    const std::string ann_skips = "Ann wants to skip this question!\r";
    const std::string bob_skips = "Bob wants to skip this question!\r";

    typed.insert({now + 1 + 5, {1, "skip"}});
    typed.insert({now + 1 + 6, {1, "SKIP"}});
    typed.insert({now + 1 + 8, {2, "Skip"}});
    EXPECT_EQ(play(), 8);
    EXPECT_EQ(at_second(5), (std::vector<seen>{{5, 2, ann_skips}})) << "one vote, the question goes on";
    EXPECT_EQ(at_second(6), (std::vector<seen>{{6, 2, ann_skips}})) << "a repeated vote is announced again";
    EXPECT_EQ(at_second(8), (std::vector<seen>{{8, 1, bob_skips + TIME_UP}, {8, 2, TIME_UP}}));
    EXPECT_EQ(answered, 0);

    /* The votes go with the question: Bob's vote alone does not end the next. */
    received.clear();
    typed.clear();
    typed.insert({now + 1 + 5, {2, "skip"}});
    typed.insert({now + 1 + 7, {1, "skip"}});
    EXPECT_EQ(play(), 7);
    EXPECT_EQ(at_second(5), (std::vector<seen>{{5, 1, bob_skips}}));
    EXPECT_EQ(at_second(7), (std::vector<seen>{{7, 1, TIME_UP}, {7, 2, ann_skips + TIME_UP}}));
}

TEST_F(RoundOnTestClock, ASkipBeforeTheQuestionIsShownGetsANoticeAndIsNotCounted)
{
    const std::string too_soon = shown("\\e[0;1;33mThe next question is not shown yet: skip it once it is.\\e[0m\\r");
    mark_playing(3, "Cy");
    strcpy(player[3].name, "Cy");

    /* Ann and Bob skip in the seconds after the last question's time-up,
     * before this one is shown at 4; Cy's vote in the pass that shows it is
     * the first to count, and only when Ann and Bob vote again does it end. */
    typed.insert({now + 1 + 1, {1, "skip"}});
    typed.insert({now + 1 + 3, {2, "skip"}});
    typed.insert({now + 1 + 4, {3, "skip"}});
    typed.insert({now + 1 + 6, {1, "skip"}});
    typed.insert({now + 1 + 8, {2, "skip"}});
    EXPECT_EQ(play(), 8);
    EXPECT_EQ(at_second(1), (std::vector<seen>{{1, 1, too_soon}})) << "nobody else hears of it";
    EXPECT_EQ(at_second(3), (std::vector<seen>{{3, 2, too_soon}}));
    std::vector<seen> shown_at_4 = at_second(4);
    ASSERT_EQ(shown_at_4.size(), 3u);
    EXPECT_EQ(shown_at_4[0].text, SHOWN + "Cy wants to skip this question!\r");
    EXPECT_EQ(shown_at_4[1].text, SHOWN + "Cy wants to skip this question!\r");
    EXPECT_EQ(shown_at_4[2].text, SHOWN);
    EXPECT_EQ(at_second(6).size(), 2u) << "Ann's vote is announced and the question goes on";
    EXPECT_EQ(clue_stage, 5);
    EXPECT_EQ(answered, 0);
}

/* The round the game's own settings are tried on. Ann on line 1 and Bob on
 * line 2 are asked "Who wrote Hamlet?"; Cy comes in on line 3 after its first
 * clue and Dee on line 4 after its second, and nobody answers. Then all four
 * vote to skip "Which river flows through Cairo?". */
class RoundWithLateJoiners : public RoundOnTestClock {
protected:
    void SetUp() override
    {
        RoundOnTestClock::SetUp();
        fclose(infp);
        write_questions(at("qvxt.dat"),
                        {{"Who wrote Hamlet?", "William Shakespeare"}, {"Which river flows through Cairo?", "the Nile"}});
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
    }

    /* Play the two questions; returns what every line received, at the
     * second counted from the taking of the first. */
    std::vector<seen> play_both()
    {
        next_ques = 1;
        srand(1);
        time_t start = now + 1;
        joins.insert({start + 25, {3, "Cy"}});
        joins.insert({start + 40, {4, "Dee"}});
        taking = true;
        EXPECT_EQ(run_question(), 0);
        time_t second = now + 1;
        for (int l = 1; l <= 4; l++)
            typed.insert({second + 5 + l, {l, "skip"}});
        taking = true;
        EXPECT_EQ(run_question(), 0);
        collect();
        std::vector<seen> got = received;
        for (auto &r : got)
            r.at -= start;
        return got;
    }
};

/* The receipts of a recording file: per line the second, the line and the
 * text in the notation of the game's texts; lines that begin with "#" are
 * comments. */
static std::vector<seen> read_recording(const std::string &file)
{
    std::vector<seen> all;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t a = line.find(' '), b = line.find(' ', a + 1);
        all.push_back({std::stol(line.substr(0, a)), std::stoi(line.substr(a + 1, b - a - 1)),
                       shown(line.substr(b + 1).c_str())});
    }
    return all;
}

/* The characters of a mask that a clue has uncovered. */
static int uncovered(const std::string &mask)
{
    int n = 0;
    for (char c : mask)
        n += c != '.' && c != ' ';
    return n;
}

TEST_F(RoundWithLateJoiners, TheSettingsAddTheirLinesAndChangeNothingElse)
{
    const std::vector<seen> recording = read_recording(QVXT_GAME_FIXTURES "/late_joiners.rec");
    ASSERT_EQ(recording.size(), 39u);
    const std::string reveal[2] = {
        shown("\\e[0;1;33mThe answer was : \\e[31;1mWilliam Shakespeare\\e[0m\\r\\r"),
        shown("\\e[0;1;33mThe answer was : \\e[31;1mthe Nile\\e[0m\\r\\r"),
    };
    const time_t second_question = 65;
    /* The joiners: line, the second they come in, and the clue shown last. */
    const struct {
        int line;
        time_t at;
        int clue;
    } joiners[] = {{3, 25, 1}, {4, 40, 2}};
    static const struct {
        const char *what;
        int reveal_answer, catch_up;
    } cases[] = {
        {"both off", 0, 0},
        {"reveal_answer", 1, 0},
        {"catch_up", 0, 1},
        {"both on", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(player, 0, sizeof player);
        strcpy(player[1].name, "Ann");
        strcpy(player[2].name, "Bob");
        user[3].name[0] = user[4].name[0] = '\0';
        memset(tops, 0, sizeof tops);
        std::filesystem::remove(at("qvxt.top"));
        local_init();
        who = 0;
        received.clear();
        typed.clear();
        joins.clear();
        settings.reveal_answer = c.reveal_answer;
        settings.catch_up = c.catch_up;

        std::vector<seen> expect = recording;
        for (auto &r : expect) {
            if (c.reveal_answer && r.text.size() >= TIME_UP.size() &&
                r.text.compare(r.text.size() - TIME_UP.size(), TIME_UP.size(), TIME_UP) == 0)
                r.text += reveal[r.at >= second_question];
            for (const auto &j : joiners) {
                if (!c.catch_up || r.line != j.line || r.at != j.at)
                    continue;
                /* Right after the roster line: the clue the others saw last. */
                const seen *last = nullptr;
                for (const auto &o : recording)
                    if (o.line == 1 && o.at < j.at && o.text.rfind(clue(j.clue), 0) == 0)
                        last = &o;
                ASSERT_NE(last, nullptr);
                EXPECT_EQ(uncovered(last_mask(last->text)), j.clue);
                r.text += last->text;
            }
        }

        std::vector<seen> got = play_both();
        settle();
        ASSERT_EQ(got.size(), expect.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE("second " + std::to_string(expect[i].at) + ", line " + std::to_string(expect[i].line));
            EXPECT_EQ(got[i].at, expect[i].at);
            EXPECT_EQ(got[i].line, expect[i].line);
            EXPECT_EQ(got[i].text, expect[i].text);
        }
    }
}

TEST_F(Round, TheSwitchesAreReadFromTheSettingsFile)
{
    static const struct {
        const char *content;
        int reveal_answer, catch_up;
        std::vector<std::string> logged; /* after "DIR/qvxt.cfg:" */
    } cases[] = {
        {"", 0, 0, {}},
        {"reveal_answer = yes\ncatch_up=yes\n", 1, 1, {}},
        {"reveal_answer = yes\nreveal_answer = no\ncatch_up = no\n", 0, 0, {}},
        {"reveal_answer = on\ncatch_up = YES\ncatch_up =\nreveal_answer = yes\n", 1, 0,
         {"1: reveal_answer needs yes or no; line ignored", "2: catch_up needs yes or no; line ignored",
          "3: catch_up needs yes or no; line ignored"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        write_file(at("qvxt.cfg"), c.content);
        settings.reveal_answer = settings.catch_up = -1;
        bbs_log().clear();
        load_settings();
        settle();
        EXPECT_EQ(settings.reveal_answer, c.reveal_answer);
        EXPECT_EQ(settings.catch_up, c.catch_up);
        std::vector<std::string> want;
        for (const std::string &l : c.logged)
            want.push_back(at("qvxt.cfg") + ":" + l);
        EXPECT_EQ(bbs_log(), want);
    }
}

TEST_F(Round, AVoteLeavesWithItsPlayer)
{
    local_init();
    admit(1, "Ann");
    admit(2, "Bob");
    clue_stage = 2;
    who = 1;
    strcpy(buf, "skip");
    handle_line();
    quit_();
    admit(1, "Cy"); /* a new caller on Ann's line */

    who = 2;
    strcpy(buf, "skip");
    handle_line();
    EXPECT_EQ(clue_stage, 2) << "Cy has not voted";
    who = 1;
    strcpy(buf, "skip");
    handle_line();
    EXPECT_EQ(clue_stage, 5);
}

TEST_F(Round, AFileWithNoReadableQuestionClosesTheGame)
{
    /* The answer of the only question lies beyond the end of the file. */
    write_questions(at("qvxt.dat"), {{"Who wrote Hamlet?", "Shakespeare"}});
    std::string bytes = read_file(at("qvxt.dat"));
    bytes.replace(4 + 8, 4, le32(1 << 20));
    write_file(at("qvxt.dat"), bytes);
    char name[PATH_SIZE];
    ASSERT_EQ(open_questions(name), 0);
    local_init();
    admit(1, "Ann");
    admit(2, "Bob");
    player[1].score = 9;

    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old);
    pid_t launchers[2];
    for (int l = 1; l <= 2; l++) {
        launchers[l - 1] = start_child([] { suspend(); });
        user[l].pid = launchers[l - 1];
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    bbs_log().clear();

    EXPECT_EQ(run_question(), -1);
    EXPECT_EQ(output(1), "") << "nothing is shown of a question that cannot be read";
    end_game();

    const std::string closed = shown("\\r\\e[0;1;31mNo question can be read now: TRIVIA is closed.\\e[0m\\r");
    EXPECT_EQ(output(1).rfind(closed, 0), 0u);
    EXPECT_EQ(output(2).rfind(closed, 0), 0u);
    for (int l = 1; l <= 2; l++) {
        EXPECT_EQ(wait_child(launchers[l - 1], 5000), 0) << "line " << l << "'s launcher is woken";
        EXPECT_EQ(user[l].name[0], 0);
        EXPECT_EQ(player[l].name[0], 0);
    }
    EXPECT_EQ(infp, nullptr);
    EXPECT_EQ(lookup_saved_score("Ann"), 9u) << "the players' totals are saved";
    settle();
    ASSERT_FALSE(bbs_log().empty());
    EXPECT_EQ(bbs_log().back(), "No question of " + dir + "/qvxt.dat can be read: the game is closed");
}
