/* qvxt-top run as a process on score files the tests lay out byte by byte. */
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_run.h"

using ::testing::HasSubstr;
using json = nlohmann::json;

// Shifting out the low byte first gives little-endian order on a machine of either byte order: 17
// becomes the bytes 11 00 00 00 in hex, and 4000000000 (0xEE6B2800) becomes 00 28 6B EE.
static std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s += (char)(v >> (8 * i) & 0xff);
    return s;
}

/* 32 name bytes: the name, its NUL, then filler that must be ignored. */
static std::string name_bytes(const std::string &name, char filler)
{
    // The NUL is appended as a char, since appending the literal "\0" would add nothing. A name of
    // up to 31 bytes keeps its NUL; the resize would cut it off a longer one.
    std::string s = name + '\0';
    s.resize(32, filler);
    return s;
}

// Score first, then name: 4 + 32 = 36 bytes, so 20 entries make the 720-byte table.
static std::string top_entry(uint32_t score, const std::string &name, char filler = '\0')
{
    return le32(score) + name_bytes(name, filler);
}

// Also 36 bytes, but with the name before the score, so the two helpers can't stand in for each
// other.
static std::string score_record(const std::string &name, uint32_t score, char filler = '\0')
{
    return name_bytes(name, filler) + le32(score);
}

/* A table with two players and 18 placeholders, then three records. */
static std::string sample_file()
{
    // 4000000000 is above 2147483647, so reading scores as signed 32-bit numbers would show up
    // here. The 0xff filler would appear in the output if a name were read past its NUL.
    std::string s = top_entry(4000000000u, "Alice", '\xff') + top_entry(17, "bob");
    for (int i = 2; i < 20; i++)
        s += top_entry(0, "........");
    // Carol is missing from the table, and the scores are not in descending order, so a tool that
    // sorted the records or took them from the table would fail.
    return s + score_record("Alice", 4000000000u) + score_record("Carol", 5, 'Z') + score_record("bob", 17);
}

// Expected output for sample_file(), so the two must change together. Ranks are right-aligned in 4
// columns and scores in 10, which 4000000000 fills exactly.
static std::string sample_text()
{
    std::string s = "Top 20 scores in scores.top\n"
                    "RANK      SCORE NAME\n"
                    "   1 4000000000 Alice\n"
                    "   2         17 bob\n";
    // Ranks count from 1 here while sample_file() counts entries from 0, so 3 to 20 and 2 to 19
    // are the same 18 placeholders.
    for (int i = 3; i <= 20; i++) {
        char row[64];
        snprintf(row, sizeof row, "%4d          0 ........\n", i);
        s += row;
    }
    return s + "\nSaved scores of 3 players, in the order they first left\n"
               "     SCORE NAME\n"
               "4000000000 Alice\n"
               "         5 Carol\n"
               "        17 bob\n";
}

class QvxtTop : public ToolTest {};

TEST_F(QvxtTop, ShowsTableAndRecords)
{
    put("scores.top", sample_file());
    tool_result r = run_tool("qvxt-top", {"scores.top"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sample_text());
    EXPECT_EQ(r.err, "");
}

TEST_F(QvxtTop, JsonHoldsTheSame)
{
    put("scores.top", sample_file());
    tool_result r = run_tool("qvxt-top", {"--json", "scores.top"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The false turns off exceptions: output that is not JSON gives a discarded value, and the
    // next check prints the raw text.
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;

    EXPECT_EQ(doc["file"], "scores.top");
    // Must stop the test on a mismatch, because the lines below index up to entry 19.
    ASSERT_EQ(doc["top"].size(), 20u);
    EXPECT_EQ(doc["top"][0], json({{"rank", 1}, {"score", 4000000000u}, {"name", "Alice"}, {"placeholder", false}}));
    EXPECT_EQ(doc["top"][1], json({{"rank", 2}, {"score", 17}, {"name", "bob"}, {"placeholder", false}}));
    EXPECT_EQ(doc["top"][19], json({{"rank", 20}, {"score", 0}, {"name", "........"}, {"placeholder", true}}));
    EXPECT_EQ(doc["players"], json::parse(R"([{"name": "Alice", "score": 4000000000},
                                             {"name": "Carol", "score": 5},
                                             {"name": "bob", "score": 17}])"));
}

TEST_F(QvxtTop, TrailingPartialRecordIsIgnoredWithANote)
{
    // The sample is 720 + 3 * 36 = 828 bytes, so the 10 added bytes are too few for a fourth
    // record.
    put("scores.top", sample_file() + std::string(10, 'p'));
    tool_result r = run_tool("qvxt-top", {"scores.top"}, dir);
    // A partial tail is no failure: the status stays 0, the tables are unchanged and the note goes
    // to standard error alone.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sample_text());
    EXPECT_EQ(r.err, "qvxt-top: scores.top: note: the last 10 bytes are a partial record; ignored\n");
}

/* Files that are no score file: a clear message and exit status 1. */
struct bad_top_case {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::string bytes;      /* written as scores.top unless the case is "missing" */
    // Looked for as a substring of standard error, so a case may give just the start of the
    // message.
    const char *message;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of a dump of the
// struct's bytes.
static void PrintTo(const bad_top_case &c, std::ostream *os)
{
    *os << c.name;
}

// Ranks count from 1, so rank 0 matches no entry and gives a table of 20 placeholders.
static std::string table_with(int rank, const std::string &entry)
{
    std::string s;
    for (int i = 1; i <= 20; i++)
        s += i == rank ? entry : top_entry(0, "........");
    return s;
}

// The record case has one good record after the table, which puts the bad one at 720 + 36 = 756.
// The 800 random bytes are more than 720, so they get past the length check; their message is cut
// short so as not to fix which garbled field is reported.
static const bad_top_case bad_top_cases[] = {
    {"missing", "", "qvxt-top: scores.top: cannot open: No such file or directory\n"},
    {"empty", "", "qvxt-top: scores.top: only 0 bytes; a score file begins with a top-20 table of 720 bytes\n"},
    {"one_byte_short", table_with(0, "").substr(0, 719), "qvxt-top: scores.top: only 719 bytes"},
    {"table_name_unterminated", table_with(5, le32(3) + std::string(32, 'N')),
     "qvxt-top: scores.top: garbled: a name in the top table has no terminator in its 32 bytes\n"},
    {"table_name_with_control", table_with(2, top_entry(3, "Eve\x1b[2J")),
     "qvxt-top: scores.top: garbled: the name at rank 2 holds control characters\n"},
    {"record_name_unterminated", table_with(0, "") + score_record("Ann", 1) + std::string(32, 'R') + le32(1),
     "qvxt-top: scores.top: garbled: the player record at offset 756 has a name without a terminator\n"},
    {"random_bytes", std::string(800, '\xa5'), "qvxt-top: scores.top: garbled: "},
};

// ToolTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class QvxtTopRejects : public ToolTest, public ::testing::WithParamInterface<bad_top_case> {};

TEST_P(QvxtTopRejects, ExitsWithOne)
{
    const bad_top_case &c = GetParam();
    // Both "missing" and "empty" have no bytes, but only "empty" gets a file, so the name has to
    // decide.
    if (std::string(c.name) != "missing")
        put("scores.top", c.bytes);
    tool_result r = run_tool("qvxt-top", {"scores.top"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // Holds even for the case with a good table and a bad second record, so the tool must check
    // the whole file before it prints.
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(BadFiles, QvxtTopRejects, ::testing::ValuesIn(bad_top_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(QvxtTop, UsageErrorsExitWithTwo)
{
    // No argument at all, then an unknown option. Status 2 keeps a wrong command line apart from a
    // bad file, which gives 1.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--csv", "a.top"}}) {
        tool_result r = run_tool("qvxt-top", args, dir);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_THAT(r.err, HasSubstr("usage: qvxt-top [--json] FILE"));
    }
}

/* A room's score file: a table of the given players, placeholders after
 * them, then the saved records. */
static std::string room_file(const std::vector<std::pair<uint32_t, std::string>> &table,
                             const std::vector<std::pair<std::string, uint32_t>> &saved)
{
    std::string s;
    for (const auto &t : table)
        s += top_entry(t.first, t.second);
    // Pads to 20 entries so that the records start at byte 720; more than 20 players in the table
    // would push them further on.
    for (size_t i = table.size(); i < 20; i++)
        s += top_entry(0, "........");
    for (const auto &r : saved)
        s += score_record(r.first, r.second);
    return s;
}

TEST_F(QvxtTop, SeveralRoomsMakeOneTableOfEachNamesBestScore)
{
    ASSERT_EQ(mkdir(at("east").c_str(), 0755), 0);
    // Cyd is only among the saved records, so the merge has to read those as well as the table.
    put("east/qvxt.top", room_file({{40, "Ann"}, {12, "Bob"}}, {{"Ann", 40}, {"Bob", 12}, {"Cyd", 3}}));
    ASSERT_EQ(mkdir(at("west").c_str(), 0755), 0);
    // bob and the other room's Bob count as one name, and the spelling with the better score, 25
    // against 12, is the one shown. Ann's 9 here loses to her 40.
    put("west/qvxt.top", room_file({{25, "bob"}, {7, "Dee"}}, {{"bob", 25}, {"Ann", 9}, {"Dee", 7}}));
    put("north.top", room_file({}, {{"Eve", 30}}));

    // A directory stands for the qvxt.top inside it, and the slash after west must not be doubled
    // in the heading.
    tool_result r = run_tool("qvxt-top", {"east", "west/", "north.top"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Best scores of 3 rooms: east/qvxt.top west/qvxt.top north.top\n"
                     "RANK      SCORE NAME\n"
                     "   1         40 Ann\n"
                     "   2         30 Eve\n"
                     "   3         25 bob\n"
                     "   4          7 Dee\n"
                     "   5          3 Cyd\n");

    // With several rooms the key is "files", an array, instead of "file". Without north.top Eve
    // drops out and bob moves up to rank 2.
    r = run_tool("qvxt-top", {"--json", "east", "west"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["files"], json::parse(R"(["east/qvxt.top", "west/qvxt.top"])"));
    EXPECT_EQ(doc["top"], json::parse(R"([{"rank": 1, "score": 40, "name": "Ann"},
                                          {"rank": 2, "score": 25, "name": "bob"},
                                          {"rank": 3, "score": 7, "name": "Dee"},
                                          {"rank": 4, "score": 3, "name": "Cyd"}])"));
}

TEST_F(QvxtTop, TheMergedTableHoldsTheTwentyBestAndADamagedRoomStopsIt)
{
    std::vector<std::pair<std::string, uint32_t>> many;
    for (int i = 1; i <= 25; i++)
        many.push_back({"Player" + std::to_string(i), static_cast<uint32_t>(i)});
    put("a.top", room_file({}, many));
    // Raises Player1 from 1 to 100 and so to rank 1. Players 25 down to 7 then fill ranks 2 to 20,
    // and Player6 is the first left out.
    put("b.top", room_file({}, {{"Player1", 100}}));
    tool_result r = run_tool("qvxt-top", {"a.top", "b.top"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("   1        100 Player1\n   2         25 Player25\n"));
    EXPECT_THAT(r.out, HasSubstr("  20          7 Player7\n"));
    EXPECT_EQ(r.out.find("Player6\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n  21 "), std::string::npos) << r.out;

    // 100 bytes can't hold the table. The good a.top comes first on the command line, yet nothing
    // of it may be printed.
    put("c.top", std::string(100, 'x'));
    r = run_tool("qvxt-top", {"a.top", "c.top"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("qvxt-top: c.top: only 100 bytes"));
    EXPECT_EQ(r.out, "");
}
