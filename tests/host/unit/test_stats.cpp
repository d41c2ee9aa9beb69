/* The room as the host gathers it for the board, in-process on the test
 * clock: who is on and where, the game's counts from the daemon's status
 * file, the players counted once a minute over one day, the refusals by
 * reason, and files of the game that are no plain files read without
 * waiting on them. */
#include "files.h"
#include "lines/doors.h"
#include "lines_fixture.h"
#include "loop/stats.h"
#include "transport/board.h"

#include "base/clock.h"
#include "roomfile.h"
#include "scorelog.h"

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::json;

static board last;
static int published;

class Stats : public LinesInProcess {
protected:
    scratch_dir data;
    int64_t now = 1000000;

    void SetUp() override
    {
        LinesInProcess::SetUp();
        doors_default(data.path);
        board_subscribe([](const board &b) {
            last = b;
            published++;
        });
        clock_set_for_test(now);
    }
    void TearDown() override
    {
        clock_set_for_test(-1);
        LinesInProcess::TearDown();
    }

    /* Move the clock on by ms and do what is due then. */
    void pass(int64_t ms)
    {
        now += ms;
        clock_set_for_test(now);
        stats_tick(now);
    }
    /* The board after the next publication. */
    json stats()
    {
        pass(PUBLISH_MS);
        return json::parse(last.stats);
    }
    void write_room(long pid, long asked, long right, std::vector<int> lines)
    {
        std::ofstream(data.path + "/" + ROOM_FILE_NAME) << format_room_status(room_status{pid, 7, asked, right, lines});
    }
};

TEST_F(Stats, WhoIsOnSaysTheWayInAndWhereEachCallerIsAndNeverAnAddress)
{
    logged_in(1);
    line *ln = logged_in(2);
    ln->door.entry = &doors_list().front();
    line_set_phase(ln, PHASE_DOOR);
    line *other = logged_in(3);
    other->door.entry = &doors_list().front();
    line_set_phase(other, PHASE_DOOR);
    call(4);
    write_room(getpid(), 0, 0, {2});
    json s = stats();
    ASSERT_EQ(s["who"].size(), 3u) << s.dump() << "\nthe caller still logging in has no name to show";
    EXPECT_EQ(s["who"][0], (json{{"name", "Caller 1"}, {"way", "memory"}, {"where", "menu"}}));
    EXPECT_EQ(s["who"][1], (json{{"name", "Caller 2"}, {"way", "memory"}, {"where", "game"}}));
    EXPECT_EQ(s["who"][2], (json{{"name", "Caller 3"}, {"way", "memory"}, {"where", "door"}, {"door", "QUORVIX Trivia"}}))
        << "in the game's door, but not yet in the daemon's room";
    EXPECT_EQ(s["room"]["players"], 1);
    EXPECT_EQ(s["room"]["question"], 7);
    EXPECT_EQ(last.stats.find("10.0.0.1"), std::string::npos) << last.stats;
    EXPECT_EQ(last.metrics.find("10.0.0.1"), std::string::npos) << last.metrics;
    EXPECT_NE(last.metrics.find("vantord_callers{way=\"memory\"} 4\n"), std::string::npos) << last.metrics;
    EXPECT_NE(last.metrics.find("vantord_lines_in_use 4\n"), std::string::npos) << last.metrics;

    /* A daemon that has ended plays no more, whatever its file says. */
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    write_room(gone, 0, 0, {2});
    s = stats();
    EXPECT_EQ(s["room"]["players"], 0);
    EXPECT_EQ(s["who"][1]["where"], "door");
}

TEST_F(Stats, TheGamesCountsSinceTheHostStartedAddUpOverItsDaemons)
{
    /* What the file counted before the host's first reading is not the
     * host's; what comes after is, and a new daemon's all of it. */
    write_room(getpid(), 40, 30, {});
    EXPECT_EQ(stats()["room"]["asked"], 0);
    write_room(getpid(), 43, 32, {});
    json s = stats();
    EXPECT_EQ(s["room"]["asked"], 3);
    EXPECT_EQ(s["room"]["right"], 2);
    write_room(getppid(), 2, 1, {});
    s = stats();
    EXPECT_EQ(s["room"]["asked"], 5) << "a daemon of another pid counts from its start";
    EXPECT_EQ(s["room"]["right"], 3);
    write_room(getppid(), 1, 0, {});
    s = stats();
    EXPECT_EQ(s["room"]["asked"], 6) << "counts that went down are a new daemon's with the same pid";
    EXPECT_EQ(s["room"]["right"], 3);
    EXPECT_NE(last.metrics.find("vantord_questions_asked_total 6\n"), std::string::npos) << last.metrics;
    EXPECT_NE(last.metrics.find("vantord_questions_answered_total 3\n"), std::string::npos) << last.metrics;
}

TEST_F(Stats, ThePlayersAreCountedOnceAMinuteAndADayOfCountsIsKept)
{
    write_room(getpid(), 0, 0, {0, 1});
    stats_tick(now);
    pass(SAMPLE_MS / 2);
    json s = stats();
    EXPECT_EQ(s["samples"]["points"].size(), 1u) << "one count at the start, none half a minute on";
    EXPECT_EQ(s["samples"]["points"][0][1], 2);
    EXPECT_EQ(s["samples"]["interval"], SAMPLE_MS / 1000);
    for (size_t i = 0; i < SAMPLES_KEPT + 100; i++)
        pass(SAMPLE_MS);
    s = stats();
    EXPECT_EQ(s["samples"]["points"].size(), SAMPLES_KEPT) << "24 hours of minutes";
}

TEST_F(Stats, RefusalsAreCountedByReason)
{
    use_options({"--max-per-ip", "1"});
    call(1, "10.0.0.9");
    const char *told;
    EXPECT_NE(stats_refusal("10.0.0.9", &told), nullptr);
    EXPECT_NE(stats_refusal("10.0.0.9", &told), nullptr);
    EXPECT_EQ(stats_refusal("10.0.0.8", &told), nullptr);
    stats();
    EXPECT_NE(last.metrics.find("vantord_connections_refused_total{reason=\"per_address\"} 2\n"), std::string::npos)
        << last.metrics;
    EXPECT_NE(last.metrics.find("vantord_connections_refused_total{reason=\"lines_busy\"} 0\n"), std::string::npos)
        << last.metrics;
}

TEST_F(Stats, AGameFileThatIsNoPlainFileIsPassedOverWithoutWaiting)
{
    /* A FIFO would hold an open for reading until a writer came: the host
     * must neither wait on it nor take it for the status file. */
    ASSERT_EQ(mkfifo((data.path + "/" + ROOM_FILE_NAME).c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((data.path + "/scores.log").c_str(), 0600), 0);
    signal(SIGALRM, SIG_DFL);
    alarm(10);
    json s = stats();
    alarm(0);
    EXPECT_EQ(s["room"]["players"], 0);

    /* A status file just past its 1024 bytes is no status file, though its
     * lines would read (the question's number has many leading zeros). */
    unlink((data.path + "/" + ROOM_FILE_NAME).c_str());
    std::string big = format_room_status(room_status{getpid(), 1, 1, 1, {1}});
    big.insert(big.find("question ") + 9, 1024, '0');
    std::ofstream(data.path + "/" + ROOM_FILE_NAME) << big;
    EXPECT_EQ(stats()["room"]["players"], 0);
    big.erase(big.find("question ") + 9, 1000);
    std::ofstream(data.path + "/" + ROOM_FILE_NAME) << big;
    EXPECT_EQ(stats()["room"]["players"], 1) << "the same file within the size reads";
}

TEST_F(Stats, TheBoardIsPublishedEveryFewSecondsAndALongRecordOfPlayIsReadAPieceAPass)
{
    /* Some three megabytes of answers this week, a point each. */
    char text[SCORE_LINE_MAX];
    score_entry e{time(nullptr) - 60, "Ann", 1, 2, 3};
    int n = format_score_line(&e, text, sizeof text);
    ASSERT_GT(n, 0);
    const long lines = 3 * (1 << 20) / n + 1;
    {
        std::ofstream log(data.path + "/" + SCORE_LOG_NAME);
        for (long i = 0; i < lines; i++)
            log.write(text, n);
    }
    stats_tick(now);
    int first = published;
    EXPECT_EQ(first, 1);
    pass(PUBLISH_MS - 1);
    EXPECT_EQ(published, first) << "not before its time";
    auto ann = [](const json &s) { return s["week"]["rows"].empty() ? 0 : s["week"]["rows"][0]["points"].get<long>(); };
    std::vector<long> points{ann(json::parse(last.stats))};
    for (int i = 0; i < 4; i++)
        points.push_back(ann(stats()));
    EXPECT_EQ(published, first + 4);
    EXPECT_LT(points[0], lines / 2) << "the first pass reads a piece";
    EXPECT_GT(points[1], points[0]);
    EXPECT_EQ(points.back(), lines) << "and the passes after it the rest";
}
