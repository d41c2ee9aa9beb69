/* The boards made from the record of play (scores.log), in-process on
 * crafted files in a zone with summer time: the edges of weeks and months,
 * lines written at other offsets from UTC, streaks, and the lines a reader
 * must pass over; then qvxt-top printing them as a program. */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "boards.h"
#include "tool_run.h"

using ::testing::HasSubstr;

/* Central European time: +01:00, and +02:00 from the last Sunday of March
 * at 02:00 to the last Sunday of October at 03:00. */
static const char ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the zone before each test, since weeks, months and streak dates are reckoned in local time
// and the expected strings hold only in ZONE. A test may change TZ without restoring it, because
// the next one sets it again here.
class Boards : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", ZONE, 1);
        tzset();
    }
};

/* The instant of a local time in the test's zone. */
static int64_t local(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so 2025-06-11 is stored as 125, 5 and
    // 11.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime find out whether summer time holds: noon on 2025-06-11 is 10:00 UTC, noon on
    // 2025-01-11 would be 11:00 UTC.
    tm.tm_isdst = -1;
    return (int64_t)mktime(&tm);
}

/* A line of the record of play. */
static std::string line(const char *when, const char *name, int points, int seconds, int question = 1)
{
    // Put together by hand, not by format_score_line(), so that a test can choose the offset in
    // when freely. Five fields are separated by tabs and ended by a line feed; question matters
    // little to the boards and is 1 unless given.
    return std::string(when) + "\t" + name + "\t" + std::to_string(points) + "\t" + std::to_string(seconds) + "\t" +
           std::to_string(question) + "\n";
}

/* A board as "name points/answers/average" items, in rank order. */
static std::string rows_of(const score_log &log, const std::vector<board_row> &rows)
{
    std::string s;
    for (const board_row &r : rows) {
        // The average comes as a whole number of tenths, so 45 is printed as "4.5" without any
        // floating point. A row holds the index of its name in log.names, not the name.
        uint64_t t = average_tenths(r);
        s += (s.empty() ? "" : ", ") + log.names[r.name] + " " + std::to_string(r.points) + "/" +
             std::to_string(r.answers) + "/" + std::to_string(t / 10) + "." + std::to_string(t % 10);
    }
    return s;
}

/* Streaks as "name length ended" items, "+" for one still going. */
static std::string streaks_of(const score_log &log, const std::vector<streak_row> &rows)
{
    std::string s;
    // local_date() gives the day in the zone now set, so a run of four that ended on 2 June reads
    // "Cat 4 2025-06-02".
    for (const streak_row &r : rows)
        s += (s.empty() ? "" : ", ") + log.names[r.name] + " " + std::to_string(r.length) + " " +
             local_date(r.ended) + (r.ongoing ? "+" : "");
    return s;
}

static score_log read_text(const std::string &text)
{
    // The log must start out zeroed, as feeding adds to what it holds. Text without a final line
    // feed leaves its last line partial, and a test can feed the rest later.
    score_log log{};
    score_log_feed(&log, text.data(), text.size());
    return log;
}

TEST_F(Boards, TheWeekBeginsOnMondayAndTheMonthOnTheFirstAtMidnightLocalTime)
{
    // Each case puts lines just before and just after an edge. In the offset case 21:59:59 UTC is
    // 23:59:59 on Sunday here, and 07:30 at +09:00 is 00:30 on Monday. In the summer time case,
    // going back 6 days and 12 hours of fixed length from noon on 30 March would land at 23:00 on
    // Sunday the 23rd and wrongly let Ann's line into the week.
    static const struct {
        const char *what;
        std::string file;
        int64_t now;
        // The rows expected on each board, in rank order. In the ranking case all four players
        // have 2 points; Dan comes last with one answer, Eve's 2 and 3 seconds average 2.5 against
        // 1.0, and Abe stands before Fay by name alone.
        const char *week, *month;
    } cases[] = {
        {"Sunday 23:59 is last week's, Monday 00:00 this week's",
         line("2025-06-08T23:59:59+02:00", "Ann", 4, 6) + line("2025-06-09T00:00:00+02:00", "Bob", 1, 3),
         local(2025, 6, 11, 12, 0, 0), "Bob 1/1/3.0", "Ann 4/1/6.0, Bob 1/1/3.0"},
        {"the last second of a month is its own, the first of the next the new month's",
         line("2025-03-31T23:59:59+02:00", "Ann", 2, 4) + line("2025-04-01T00:00:00+02:00", "Bob", 1, 9),
         local(2025, 4, 2, 12, 0, 0), "Ann 2/1/4.0, Bob 1/1/9.0", "Bob 1/1/9.0"},
        {"lines written at another offset from UTC are placed by their instant",
         line("2025-06-08T21:59:59+00:00", "Ann", 3, 1) + line("2025-06-08T22:00:00+00:00", "Bob", 1, 2) +
             line("2025-06-09T07:30:00+09:00", "Cat", 1, 8),
         local(2025, 6, 11, 12, 0, 0), "Bob 1/1/2.0, Cat 1/1/8.0", "Ann 3/1/1.0, Bob 1/1/2.0, Cat 1/1/8.0"},
        {"a week that began in winter time and is now in summer time",
         line("2025-03-23T23:59:59+01:00", "Ann", 5, 5) + line("2025-03-24T00:00:00+01:00", "Bob", 1, 5) +
             line("2025-03-30T03:00:00+02:00", "Cat", 1, 6),
         local(2025, 3, 30, 12, 0, 0), "Bob 1/1/5.0, Cat 1/1/6.0", "Ann 5/1/5.0, Bob 1/1/5.0, Cat 1/1/6.0"},
        {"points rank first, then answers, then the lower average, then the name",
         line("2025-06-10T10:00:00+02:00", "Dan", 2, 9) + line("2025-06-10T10:01:00+02:00", "Eve", 1, 2) +
             line("2025-06-10T10:02:00+02:00", "Eve", 1, 3) + line("2025-06-10T10:03:00+02:00", "Fay", 1, 1) +
             line("2025-06-10T10:04:00+02:00", "Fay", 1, 1) + line("2025-06-10T10:05:00+02:00", "Abe", 1, 1) +
             line("2025-06-10T10:06:00+02:00", "Abe", 1, 1),
         local(2025, 6, 11, 12, 0, 0), "Abe 2/2/1.0, Fay 2/2/1.0, Eve 2/2/2.5, Dan 2/1/9.0",
         "Abe 2/2/1.0, Fay 2/2/1.0, Eve 2/2/2.5, Dan 2/1/9.0"},
        {"names are one player whatever their case, shown as spelt last",
         line("2025-06-10T10:00:00+02:00", "ann", 1, 4) + line("2025-06-10T10:01:00+02:00", "ANN", 1, 5),
         local(2025, 6, 11, 12, 0, 0), "ANN 2/2/4.5", "ANN 2/2/4.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        score_log log = read_text(c.file);
        // Shows that a row absent from a board was left out for its date, and not because the
        // reader refused the line.
        EXPECT_EQ(log.damaged, 0);
        // Both boards come from the same log; only the instant they start from differs.
        EXPECT_EQ(rows_of(log, board_since(log, week_start(c.now))), c.week);
        EXPECT_EQ(rows_of(log, board_since(log, month_start(c.now))), c.month);
    }
}

TEST_F(Boards, ABoardHoldsTheTopTenAlone)
{
    std::string file;
    // Player i gets i + 1 lines of one point each, so P10 has 1 point and P21 has 12. The best ten
    // are P21 down to P12, and P11 and P10 fall off.
    for (int i = 0; i < 12; i++)
        for (int n = 0; n <= i; n++)
            file += line("2025-06-10T10:00:00+02:00", ("P" + std::to_string(10 + i)).c_str(), 1, 1);
    score_log log = read_text(file);
    std::vector<board_row> rows = board_since(log, week_start(local(2025, 6, 11, 0, 0, 0)));
    // This must be an ASSERT: front() and back() of an empty vector are undefined.
    ASSERT_EQ(rows.size(), static_cast<size_t>(BOARD_ROWS));
    EXPECT_EQ(log.names[rows.front().name], "P21");
    EXPECT_EQ(log.names[rows.back().name], "P12");
    /* Each player's lines come in one run: so do the streaks. */
    std::vector<streak_row> runs = streaks_since(log, INT64_MIN);
    // The runs are 12 answers long for P21 down to 3 for P12, so the order by length is the same
    // as by points.
    ASSERT_EQ(runs.size(), static_cast<size_t>(BOARD_ROWS));
    EXPECT_EQ(log.names[runs.front().name], "P21");
    EXPECT_EQ(log.names[runs.back().name], "P12");
}

TEST_F(Boards, AStreakIsBrokenByAnotherPlayersAnswerAndAMonthCountsItsOwnPartOfOne)
{
    /* Ann wins three in a row until Bob's answer; her last two are still
     * going. Cat's run of four began in May: June counts two of it. */
    std::string file = line("2025-05-30T20:00:00+02:00", "Cat", 1, 1) + line("2025-05-31T20:00:00+02:00", "Cat", 1, 1) +
                       line("2025-06-01T20:00:00+02:00", "Cat", 1, 1) + line("2025-06-02T20:00:00+02:00", "Cat", 1, 1) +
                       line("2025-06-03T20:00:00+02:00", "Ann", 1, 1) + line("2025-06-04T20:00:00+02:00", "Ann", 1, 1) +
                       line("2025-06-05T20:00:00+02:00", "Ann", 1, 1) + line("2025-06-06T20:00:00+02:00", "Bob", 1, 1) +
                       line("2025-06-07T20:00:00+02:00", "Ann", 1, 1) + line("2025-06-08T20:00:00+02:00", "Ann", 1, 1);
    score_log log = read_text(file);
    int64_t now = local(2025, 6, 20, 12, 0, 0);
    // INT64_MIN sets no lower limit. Each player stands once, with the longest run: Ann's 3 hides
    // her later run of 2, and so no "+" is shown although that one is still going.
    EXPECT_EQ(streaks_of(log, streaks_since(log, INT64_MIN)),
              "Cat 4 2025-06-02, Ann 3 2025-06-05, Bob 1 2025-06-06");
    // The month starts at midnight on 1 June and cuts Cat's run to the answers of 1 and 2 June,
    // which puts Ann's 3 first.
    EXPECT_EQ(streaks_of(log, streaks_since(log, month_start(now))),
              "Ann 3 2025-06-05, Cat 2 2025-06-02, Bob 1 2025-06-06");
    /* Once Ann's last run is her longest, it is the one still going; of
     * two as long, the one that ended first stands first. */
    file += line("2025-06-09T20:00:00+02:00", "Ann", 1, 1) + line("2025-06-10T20:00:00+02:00", "Ann", 1, 1);
    // Ann's answers of 7 to 10 June now make a run of 4, as long as Cat's. Cat's ended on 2 June
    // and keeps the first place.
    log = read_text(file);
    EXPECT_EQ(streaks_of(log, streaks_since(log, INT64_MIN)),
              "Cat 4 2025-06-02, Ann 4 2025-06-10+, Bob 1 2025-06-06");
}

TEST_F(Boards, DamagedLinesAreCountedAndPassedOverAndAnUnfinishedLastLineWaits)
{
    const std::string good = line("2025-06-10T10:00:00+02:00", "Ann", 2, 3);
    // Each bad text is one whole line with its line feed, so each must raise the count by exactly
    // one. Most differ from a good line in a single point, which keeps one check from hiding
    // another.
    static const struct {
        const char *what;
        std::string bad;
    } damaged[] = {
        {"a time without its offset", "2025-06-10T10:00:00\tAnn\t1\t1\t1\n"},
        {"a day the month does not have", "2025-02-30T10:00:00+01:00\tAnn\t1\t1\t1\n"},
        {"four fields", "2025-06-10T10:00:00+02:00\tAnn\t1\t1\n"},
        {"six fields", "2025-06-10T10:00:00+02:00\tAnn\t1\t1\t1\t1\n"},
        {"an empty name", "2025-06-10T10:00:00+02:00\t\t1\t1\t1\n"},
        {"a name of 32 bytes", "2025-06-10T10:00:00+02:00\t" + std::string(32, 'n') + "\t1\t1\t1\n"},
        {"a name with a control character", "2025-06-10T10:00:00+02:00\tA\x1bn\t1\t1\t1\n"},
        {"points with a sign", "2025-06-10T10:00:00+02:00\tAnn\t+1\t1\t1\n"},
        {"points of ten digits", "2025-06-10T10:00:00+02:00\tAnn\t1000000000\t1\t1\n"},
        {"an offset beyond any zone's", "2025-06-10T10:00:00+19:00\tAnn\t1\t1\t1\n"},
        {"seconds that are no number", "2025-06-10T10:00:00+02:00\tAnn\t1\tx\t1\n"},
        {"a carriage return before the line feed", "2025-06-10T10:00:00+02:00\tAnn\t1\t1\t1\r\n"},
        {"a line longer than any the daemon writes", std::string(300, 'x') + "\n"},
        {"an empty line", "\n"},
    };
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.what);
        // The good line after the bad one shows that the reader takes up again at the next line
        // feed, and that the damage does not spread.
        score_log log = read_text(good + c.bad + good);
        EXPECT_EQ(log.damaged, 1);
        EXPECT_EQ(log.lines.size(), 2u);
        // A refused line must leave nothing behind that would be joined to the next one fed.
        EXPECT_EQ(score_log_partial(&log), 0u);
    }

    /* The daemon's write of a line may be half-way through: the reader
     * waits for the rest, which a later read brings. */
    std::string next = line("2025-06-10T10:05:00+02:00", "Bob", 1, 4);
    // The first 20 bytes are "2025-06-10T10:05:00+", a cut in the middle of the offset. Such a
    // piece is neither a line nor damage yet.
    score_log log = read_text(good + next.substr(0, 20));
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.damaged, 0);
    EXPECT_EQ(score_log_partial(&log), 20u);
    // Feeding only the remaining bytes must give the same line as if it had come whole, so the
    // reader has to join them to what it kept.
    score_log_feed(&log, next.data() + 20, next.size() - 20);
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(score_log_partial(&log), 0u);
    EXPECT_EQ(rows_of(log, board_since(log, INT64_MIN)), "Ann 2/1/3.0, Bob 1/1/4.0");

    /* A line that goes on past any the daemon writes is damaged even
     * before its end comes, and not kept while it goes on. */
    log = read_text(good + std::string(10000, 'y'));
    EXPECT_GT(score_log_partial(&log), 0u);
    // The kept bytes stay within SCORE_LINE_MAX although 10000 came, so an endless line cannot
    // make the log grow without limit.
    EXPECT_LE(log.partial.size(), SCORE_LINE_MAX);
    // The line feed ends the overlong line. It is counted once, and Ann's line before it is still
    // there.
    score_log_feed(&log, "\n", 1);
    EXPECT_EQ(log.damaged, 1);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(Boards, TheDaemonsLinesReadBackAsWritten)
{
    // One instant written in three zones: 14:03:09 at +02:00, 12:03:09 UTC and 08:33:09 at -03:30.
    // In TZ the sign is turned round, so 3:30 means behind UTC; the half hour checks that the
    // offset's minutes are written too.
    static const struct {
        const char *zone;
        const char *shown;
    } zones[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", "2025-07-01T14:03:09+02:00"},
                 {"UTC0", "2025-07-01T12:03:09+00:00"},
                 {"<-0330>3:30", "2025-07-01T08:33:09-03:30"}};
    // Worked out before the loop changes TZ, while the zone is still ZONE. Inside the loop local()
    // would give another instant for each zone.
    const time_t when = (time_t)local(2025, 7, 1, 14, 3, 9);
    for (const auto &z : zones) {
        SCOPED_TRACE(z.zone);
        setenv("TZ", z.zone, 1);
        tzset();
        char text[SCORE_LINE_MAX];
        // Markup in a name is written and read back unchanged, so a program that shows names in a
        // page has to escape them itself.
        score_entry e{when, "<img src=x onerror=alert(1)>", 3, 12, 57};
        int n = format_score_line(&e, text, sizeof text);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(text, (size_t)n),
                  std::string(z.shown) + "\t<img src=x onerror=alert(1)>\t3\t12\t57\n");
        score_log log = read_text(std::string(text, (size_t)n));
        ASSERT_EQ(log.lines.size(), 1u);
        // The text differs from zone to zone, but the instant read back must not.
        EXPECT_EQ(log.lines[0].when, (int64_t)when);
        EXPECT_EQ(log.lines[0].question, 57u);
    }
    char text[SCORE_LINE_MAX];
    // The second name is 32 bytes long, the same length the reader refuses. Writer and reader have
    // to keep the same limit, or the host would write lines that are then counted as damaged.
    score_entry control{when, "A\tB", 1, 1, 1}, long_name{when, "0123456789012345678901234567890X", 1, 1, 1};
    EXPECT_EQ(format_score_line(&control, text, sizeof text), -1) << "a tab would make a field of its own";
    EXPECT_EQ(format_score_line(&long_name, text, sizeof text), -1);
}

/* The record of play at now: Ann twice and Bob once this week, Cat in an
 * earlier month, one damaged line and an unfinished last one. */
static std::string recent_log()
{
    // The program under test goes by the real clock, so the plays are placed relative to now and
    // not on fixed dates.
    time_t now = time(nullptr);
    char text[SCORE_LINE_MAX];
    std::string file;
    struct {
        time_t when;
        // Cat's play is 400 days old and so lies outside the current week and month whatever the
        // date. Ann comes to 3 points and 9 seconds over two answers, an average of 4.5; Bob has 3
        // points in one answer of 10 seconds.
        const char *name;
        uint32_t points, seconds;
    } plays[] = {{now - 400 * 86400L, "Cat", 4, 4}, {now - 5, "Ann", 2, 6}, {now - 4, "Ann", 1, 3}, {now - 3, "Bob", 3, 10}};
    for (const auto &p : plays) {
        score_entry e{p.when, p.name, p.points, p.seconds, 7};
        // Append by the returned length, as text is used again for each play and may hold the end
        // of a longer line.
        file.append(text, (size_t)format_score_line(&e, text, sizeof text));
    }
    // "garbage" has its line feed and counts as damaged. The last piece has none and counts only
    // as unfinished.
    return file + "garbage\n" + "2025-06-10T10:0";
}

class TopBoards : public ToolTest {};

TEST_F(TopBoards, QvxtTopPrintsTheWeekTheMonthAndTheStreaksOfAFileOrItsDirectory)
{
    put("scores.log", recent_log());
    // Here the program is given the directory and has to find scores.log in it; the month and
    // streak runs below name the file itself.
    tool_result week = run_tool("qvxt-top", {"--week", dir}, dir);
    ASSERT_EQ(week.status, 0) << week.err;
    // Ann and Bob both have 3 points, and Ann's two answers put her first. The columns are
    // compared to the space.
    EXPECT_THAT(week.out, HasSubstr("RANK     POINTS  ANSWERS  AVG SECS  NAME\n"
                                    "   1          3        2       4.5  Ann\n"
                                    "   2          3        1      10.0  Bob\n"));
    EXPECT_EQ(week.out.find("Cat"), std::string::npos) << week.out;
    // The remarks on bad lines go to standard error, so standard output holds the board alone.
    EXPECT_THAT(week.err, HasSubstr("1 damaged line skipped"));
    EXPECT_THAT(week.err, HasSubstr("the last line is unfinished"));

    tool_result month = run_tool("qvxt-top", {"--month", at("scores.log")}, dir);
    ASSERT_EQ(month.status, 0) << month.err;
    EXPECT_THAT(month.out, HasSubstr("   1          3        2       4.5  Ann\n"));

    tool_result streaks = run_tool("qvxt-top", {"--json", "--streaks", at("scores.log")}, dir);
    ASSERT_EQ(streaks.status, 0) << streaks.err;
    // Standard output must be one JSON document and nothing else, or the parse fails.
    nlohmann::json doc = nlohmann::json::parse(streaks.out);
    ASSERT_EQ(doc["streaks"]["all_time"].size(), 3u) << streaks.out;
    EXPECT_EQ(doc["streaks"]["all_time"][0]["name"], "Ann");
    // Ann's two answers stand next to each other in the file, with Cat's before and Bob's after,
    // so her run of 2 leads the two runs of 1.
    EXPECT_EQ(doc["streaks"]["all_time"][0]["length"], 2);
    EXPECT_EQ(doc["streaks"]["month"].size(), 2u) << "Cat played in another month";
    // Only the garbage line is counted; the unfinished one is not damage.
    EXPECT_EQ(doc["damaged_lines"], 1);

    tool_result both = run_tool("qvxt-top", {"--week", "--month", dir}, dir);
    // A wrong use of the options exits with 2, a file that cannot be opened with 1, so a script
    // can tell the two apart.
    EXPECT_EQ(both.status, 2);
    tool_result missing = run_tool("qvxt-top", {"--week", at("nothing")}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot open"));
}
