/*
 * test_stats.cpp - the room's page (/stats) in a real browser: two telnet
 * callers score in the game, one of them with a name made of markup, and
 * headless Chromium shows both on the all-time and this week's boards with
 * the points qvxt-top prints from the same files, lists them as in the
 * game, shows every name as the text it is, reads the data again without a
 * reload, and links to the terminal page, which links back. The screenshot
 * stays in the build's tests/web/.
 */
#include "web_run.h"

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

using json = nlohmann::json;

/* A name the name rules let in that is markup, and one with the other
 * characters that mean something to HTML. */
static const std::string MARKUP_NAME = "<img src=x onerror=alert(1)>";
static const std::string QUOTED_NAME = "Ann & \"Bo\" 'C' </td>";

/* The rows the browser printed for table id, each a list of cell texts. */
static std::vector<std::vector<std::string>> rows_of(const std::string &out, const std::string &id)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::string head = "row " + id + "\t";
        if (line.compare(0, head.size(), head) != 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream fields(line.substr(head.size()));
        for (std::string cell; std::getline(fields, cell, '\t');)
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

/* qvxt-top's output as JSON. */
static json qvxt_top(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{build_path("tools/qvxt-top"), "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    program_result r = run_program(argv);
    return r.exited_with(0) ? json::parse(r.out) : json();
}

/* What a board of qvxt-top's JSON gives each name: points, or score. */
static std::map<std::string, std::string> points_by_name(const json &rows, const char *field)
{
    std::map<std::string, std::string> by_name;
    for (const json &r : rows)
        if (r[field].get<long>() > 0)
            by_name[r["name"].get<std::string>()] = std::to_string(r[field].get<long>());
    return by_name;
}

/* The same from the rows the page shows: the name's column and the
 * points' column. */
static std::map<std::string, std::string> shown_by_name(const std::vector<std::vector<std::string>> &rows,
                                                      size_t points)
{
    std::map<std::string, std::string> by_name;
    for (const std::vector<std::string> &r : rows)
        if (r.size() > points)
            by_name[r[1]] = r[points];
    return by_name;
}

class StatsPage : public ::testing::Test {
protected:
    game_dir d;
    game_host v;
};

TEST_F(StatsPage, TwoPlayersWhoScoredShowOnTheBoardsAsQvxtTopPrintsThemAndEveryNameAsText)
{
    int port = start_web_bbs(v, d, 4);
    ASSERT_GT(port, 0) << v.log();
    tn_client ann, img;
    ASSERT_TRUE(call_in(ann, v.port, QUOTED_NAME, false));
    ASSERT_TRUE(call_in(img, v.port, MARKUP_NAME, false));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(join_game(img));
    int points = 0;
    ASSERT_TRUE(answer_right(img, &points)) << img.text;
    ASSERT_TRUE(answer_right(img, &points)) << img.text;
    ASSERT_TRUE(answer_right(ann, &points)) << ann.text;
    /* "top" writes the current totals into the score file's table. */
    ann.send("top\r\n");
    ASSERT_TRUE(ann.wait_text("scores so far are")) << ann.text;

    json week = qvxt_top({"--week", d.path});
    json top = qvxt_top({d.file("qvxt.top")});
    ASSERT_FALSE(week.is_null());
    ASSERT_FALSE(top.is_null());
    std::map<std::string, std::string> week_points = points_by_name(week["week"]["rows"], "points");
    std::map<std::string, std::string> top_points = points_by_name(top["top"], "score");
    ASSERT_EQ(week_points.size(), 2u) << week.dump();
    ASSERT_EQ(top_points.size(), 2u) << top.dump();
    EXPECT_EQ(week_points[MARKUP_NAME], "2");
    EXPECT_EQ(week_points[QUOTED_NAME], "1");

    /* The page's first reading has them all once the host has published. */
    ASSERT_FALSE(http_wait(port, "/api/stats", [](const std::string &b) {
                     json s = json::parse(b, nullptr, false);
                     return !s.is_discarded() && s["week"]["rows"].size() == 2 && s["top"].size() == 2 &&
                            s["who"].size() == 2 && s["room"]["players"] == 2;
                 }).empty());

    std::vector<std::string> steps{"see:#week tbody=" + MARKUP_NAME,
                                   "see:#top tbody=" + QUOTED_NAME,
                                   "see:#who tbody=in the game",
                                   "rows:who",
                                   "rows:week",
                                   "rows:top",
                                   "rows:streaks-all",
                                   "count:img=0",
                                   "count:td *=0",
                                   "count:#chart svg=1",
                                   "count:#chart circle=1",
                                   "window:1000,1500",
                                   "shot",
                                   /* Read again without a reload. */
                                   "loads:2",
                                   "count:img=0",
                                   "click:#play",
                                   "wait:User name: ",
                                   "count:#stats-link[href='/stats']=1"};
    std::string shot = artifact("stats-page");
    program_result r = run_browser(port, shot, steps, false, "/stats");
    ASSERT_TRUE(r.exited_with(0)) << r.out << v.log();

    std::vector<std::vector<std::string>> who = rows_of(r.out, "who");
    ASSERT_EQ(who.size(), 2u) << r.out;
    for (const std::vector<std::string> &w : who) {
        ASSERT_EQ(w.size(), 3u) << r.out;
        EXPECT_TRUE(w[0] == MARKUP_NAME || w[0] == QUOTED_NAME) << "shown as typed: " << w[0];
        EXPECT_EQ(w[1], "telnet");
        EXPECT_EQ(w[2], "in the game");
    }
    EXPECT_NE(who[0][0], who[1][0]);
    EXPECT_EQ(shown_by_name(rows_of(r.out, "week"), 2), week_points) << r.out;
    EXPECT_EQ(shown_by_name(rows_of(r.out, "top"), 2), top_points) << r.out;
    std::vector<std::vector<std::string>> streaks = rows_of(r.out, "streaks-all");
    ASSERT_FALSE(streaks.empty()) << r.out;
    ASSERT_EQ(streaks.size(), 2u) << r.out;
    EXPECT_EQ(streaks[0][1], MARKUP_NAME) << "two in a row";
    EXPECT_EQ(streaks[0][2], "2") << r.out;
    EXPECT_EQ(streaks[1][1], QUOTED_NAME);
    EXPECT_EQ(streaks[1][2], "1*") << "the last answer's run is still going\n" << r.out;
    /* Nothing of the room's data tells where the callers came from. */
    std::string data = http_body(http_get(port, "/api/stats"));
    EXPECT_EQ(data.find("127.0.0.1"), std::string::npos) << data;
}
