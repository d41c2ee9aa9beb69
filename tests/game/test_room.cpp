/*
 * test_room.cpp - what the daemon tells others of its room: a line in the
 * record of play for every scored answer (and a failed append logged once
 * while play goes on), the record compacted at start, and the status file
 * that follows the room, written at most once a second.
 */
#include "play_test.h"

#include "roomfile.h"
#include "scorelog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

/* The test clock: a second each reading (the round loop reads it once a
 * pass), with one line typed at a second. */
static time_t clock_now;
static time_t typed_at;
static int typed_line;
static const char *typed_text;

static time_t test_clock()
{
    clock_now++;
    if (clock_now == typed_at)
        host_put_input(typed_line, CMD_TYPED_LINE, typed_text, (int)strlen(typed_text));
    return clock_now;
}

/* Ann on line 1 and Bob on line 2, the one question "Who wrote Hamlet?". */
class Room : public GameWithDataDir {
protected:
    void SetUp() override
    {
        GameWithDataDir::SetUp();
        ASSERT_EQ(local_init(), 0);
        admit(1, "Ann");
        admit(2, "Bob");
        write_questions(at("qvxt.dat"), {{"Who wrote Hamlet?", "William Shakespeare"}});
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
        clock_now = 1000;
        game_clock_hook = test_clock;
    }

    /* Play the question, with line typing the answer some seconds after the
     * question is shown (FIRST_DISPLAY_DELAY after it is taken). */
    void answer_after(int line, int seconds)
    {
        typed_line = line;
        typed_text = "william shakespeare";
        typed_at = clock_now + 2 * FIRST_DISPLAY_DELAY + seconds;
        ASSERT_EQ(run_question(), 0);
        ASSERT_EQ(answered, 1);
        settle();
    }

    /* The status file as it stands; pid 0 when it does not read as one. */
    room_status room_now()
    {
        std::string text = read_file(at(ROOM_FILE_NAME));
        room_status r{};
        if (parse_room_status(text.data(), text.size(), &r) != 0)
            r.pid = 0;
        return r;
    }
    long log_lines()
    {
        std::string text = read_file(at(SCORE_LOG_NAME));
        return std::count(text.begin(), text.end(), '\n');
    }
};

TEST_F(Room, ARightAnswerAddsALineToTheRecordOfPlayAndTheStatusFileFollowsTheRoom)
{
    /* Ann and Bob came: the round loop's next pass says so. */
    EXPECT_EQ(room_now().pid, 0) << "nothing is written before it";
    room_flush(clock_now);
    room_status r = room_now();
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(r.lines, (std::vector<int>{1, 2}));

    time_t before = time(nullptr);
    answer_after(2, 7);
    time_t after = time(nullptr);
    EXPECT_EQ(player[2].score, 1u);

    std::string file = read_file(at(SCORE_LOG_NAME));
    score_log log{};
    score_log_feed(&log, file.data(), file.size());
    ASSERT_EQ(log.lines.size(), 1u) << file;
    EXPECT_EQ(log.damaged, 0) << file;
    EXPECT_EQ(log.names[log.lines[0].name], "Bob");
    EXPECT_EQ(log.lines[0].points, 1u);
    /* From the question shown to the answer, not from the question taken. */
    EXPECT_EQ(log.lines[0].seconds, (uint32_t)(typed_at - question_shown_at));
    EXPECT_GE(log.lines[0].seconds, 7u);
    EXPECT_EQ(log.lines[0].question, 1u);
    EXPECT_GE(log.lines[0].when, (int64_t)before);
    EXPECT_LE(log.lines[0].when, (int64_t)after);
    r = room_now();
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(r.pid, getpid());
    EXPECT_EQ(r.question, 1);
    EXPECT_EQ(r.asked, 1);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.lines, (std::vector<int>{1, 2}));

    /* Ann leaves: the room says so. */
    clock_now += 5;
    who = 1;
    quit_();
    settle();
    room_flush(clock_now);
    r = room_now();
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(r.lines, (std::vector<int>{2}));
    EXPECT_EQ(file, read_file(at(SCORE_LOG_NAME))) << "leaving adds no line";
}

TEST_F(Room, TheScoreFileIsLeftAsItWasByTheRecordOfPlay)
{
    const std::string top_before = read_file(at("qvxt.top"));
    answer_after(2, 3);
    answer_after(1, 5);
    EXPECT_EQ(read_file(at("qvxt.top")), top_before);
    EXPECT_EQ(log_lines(), 2);
}

TEST_F(Room, AnAppendThatFailsIsLoggedOnceAndPlayGoesOn)
{
    std::filesystem::create_directory(at(SCORE_LOG_NAME));
    bbs_log().clear();
    answer_after(2, 3);
    answer_after(2, 4);
    EXPECT_EQ(player[2].score, 2u) << "the answers still score";
    int faults = 0;
    for (const std::string &l : bbs_log())
        faults += l.find("A score was not added to") != std::string::npos;
    EXPECT_EQ(faults, 1) << "logged once, not once an answer";

    /* Once the file can be written again, the next answer goes in. */
    std::filesystem::remove(at(SCORE_LOG_NAME));
    answer_after(1, 2);
    EXPECT_EQ(log_lines(), 1);
}

TEST_F(Room, TheStatusFileIsWrittenAtMostOnceASecond)
{
    question_on = 5;
    room_changed();
    room_flush(clock_now);
    question_on = 6;
    room_changed();
    room_flush(clock_now);
    room_status r = room_now();
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(r.question, 5) << "the second change in the same second waits";
    room_flush(clock_now + 1);
    r = room_now();
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(r.question, 6) << "and is written in the next";
}

/* A line of the record of play at when. */
static std::string play_line(time_t when, const char *name)
{
    char text[SCORE_LINE_MAX];
    score_entry e{when, name, 1, 2, 3};
    int n = format_score_line(&e, text, sizeof text);
    return std::string(text, (size_t)std::max(n, 0));
}

TEST_F(Room, CompactionKeepsTheLast400DaysAndDropsDamagedLinesAndAnUnfinishedOne)
{
    const time_t now = time(nullptr), day = 86400;
    const std::string kept_old = play_line(now - 400 * day + 3600, "Kept"), recent = play_line(now - 60, "Ann");
    const std::string file = play_line(now - 400 * day - 3600, "Gone") + kept_old + "damaged\n" + recent +
                             play_line(now - 30, "Half").substr(0, 15);
    std::ofstream(at(SCORE_LOG_NAME)) << file;
    chmod(at(SCORE_LOG_NAME).c_str(), 0640);
    bbs_log().clear();
    compact_score_log();
    settle();
    EXPECT_EQ(read_file(at(SCORE_LOG_NAME)), kept_old + recent);
    struct stat st;
    ASSERT_EQ(stat(at(SCORE_LOG_NAME).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its mode";
    EXPECT_FALSE(std::filesystem::exists(at(std::string(SCORE_LOG_NAME) + ".tmp")));
    ASSERT_EQ(bbs_log().size(), 1u);
    EXPECT_NE(bbs_log()[0].find("compacted: 1 line older than 400 days and 2 damaged dropped"), std::string::npos)
        << bbs_log()[0];

    /* A file with nothing to drop is not written again. */
    ino_t ino = st.st_ino;
    compact_score_log();
    settle();
    ASSERT_EQ(stat(at(SCORE_LOG_NAME).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino);
    EXPECT_EQ(bbs_log().size(), 1u);
}
