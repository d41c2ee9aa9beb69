/* Reading DOOR32.SYS: what the eleven lines give, read liberally where BBS
 * software drifts, and the files that are refused with what is known of
 * the caller's connection so far. */
#include "qvxt-door.h"
#include "tool_run.h"

/* A drop file of eleven lines from the given ones, joined by end. */
static std::string drop_file(const std::vector<std::string> &lines, const std::string &end = "\r\n")
{
    // The end follows the last line too: "a" and "b" give "a\r\nb\r\n", and an empty list gives an
    // empty text.
    std::string text;
    for (const std::string &l : lines)
        text += l + end;
    return text;
}

// Element i is line i + 1: comm type first, handle 7 second, BBS name fourth, the two names sixth
// and seventh, 45 minutes ninth, emulation tenth, node last. The tests expect these values
// wherever a row leaves the line alone.
static const std::vector<std::string> TELNET = {"2", "7", "38400", "Test BBS 1.0", "12", "Ann Real", "Ann",
                                                "100", "45", "1", "3"};

/* The telnet caller's file with lines (numbered from 1) replaced. */
static std::vector<std::string> with_lines(const std::vector<std::pair<int, std::string>> &changes)
{
    std::vector<std::string> lines = TELNET;
    // The number must lie in 1 to 11, as operator[] checks no range; 9 lands on index 8, the
    // minutes.
    for (const auto &c : changes)
        lines[static_cast<size_t>(c.first - 1)] = c.second;
    return lines;
}

static std::vector<std::string> with_line(int n, const std::string &text) { return with_lines({{n, text}}); }

TEST(Door32File, WhatTheLinesSay)
{
    struct row {
        const char *what;
        std::string text;
        int comm;
        long handle;
        const char *name;
        int64_t seconds;
        int ansi;
    };
    const row rows[] = {
        {"CR LF line ends", drop_file(TELNET), COMM_TELNET, 7, "Ann", 45 * 60, 1},
        {"LF line ends", drop_file(TELNET, "\n"), COMM_TELNET, 7, "Ann", 45 * 60, 1},
        {"no end after the last line", drop_file(TELNET).substr(0, drop_file(TELNET).size() - 2), COMM_TELNET, 7,
         "Ann", 45 * 60, 1},
        {"a byte-order mark and blanks around the values", "\xef\xbb\xbf" + drop_file(with_line(7, "  Ann \t")),
         COMM_TELNET, 7, "Ann", 45 * 60, 1},
        {"the alias on both name lines", drop_file(with_line(6, "Ann")), COMM_TELNET, 7, "Ann", 45 * 60, 1},
        {"no alias: the real name", drop_file(with_line(7, "")), COMM_TELNET, 7, "Ann Real", 45 * 60, 1},
        {"a day's minutes are minutes", drop_file(with_line(9, "1440")), COMM_TELNET, 7, "Ann", 1440 * 60, 1},
        {"more than a day's are seconds", drop_file(with_line(9, "1441")), COMM_TELNET, 7, "Ann", 1441, 1},
        {"an hour written as seconds", drop_file(with_line(9, "3600")), COMM_TELNET, 7, "Ann", 3600, 1},
        {"emulation 0: ASCII", drop_file(with_line(10, "0")), COMM_TELNET, 7, "Ann", 45 * 60, 0},
        {"emulation 2 (Avatar) taken as ANSI", drop_file(with_line(10, "2")), COMM_TELNET, 7, "Ann", 45 * 60, 1},
        {"emulation 4 taken as ANSI", drop_file(with_line(10, "4")), COMM_TELNET, 7, "Ann", 45 * 60, 1},
        {"comm type 0: local", drop_file(with_line(1, "0")), COMM_LOCAL, -1, "Ann", 45 * 60, 1},
        {"comm type 1: serial, its port passed over", drop_file(with_lines({{1, "1"}, {2, "COM1"}})), COMM_SERIAL, -1,
         "Ann", 45 * 60, 1},
        {"lines past the eleventh passed over", drop_file(TELNET) + "extra\r\n", COMM_TELNET, 7, "Ann", 45 * 60, 1},
    };
    for (const row &r : rows) {
        door32_info info;
        std::string why;
        // ASSERT leaves the test at the first refused row, since the fields below are worth
        // checking only after a result of 0.
        ASSERT_EQ(door32_parse(r.text, &info, &why), 0) << r.what << ": " << why;
        EXPECT_EQ(info.comm, r.comm) << r.what;
        EXPECT_EQ(info.handle, r.handle) << r.what;
        EXPECT_EQ(info.name, r.name) << r.what;
        EXPECT_EQ(info.seconds, r.seconds) << r.what;
        EXPECT_EQ(info.ansi, r.ansi) << r.what;
        EXPECT_EQ(info.bbs, "Test BBS 1.0") << r.what;
        EXPECT_EQ(info.node, "3") << r.what;
    }
}

TEST(Door32File, RefusedFilesSayWhyAndWhatIsKnownOfTheConnection)
{
    struct row {
        std::string text;
        const char *why;
        int comm;    /* known from line 1 */
        long handle; /* known from line 2 */
    };
    const row rows[] = {
        {"", "line 1 is no comm type", -1, -1},
        {drop_file(with_line(1, "3")), "line 1 is no comm type", -1, -1},
        {drop_file(with_line(1, "telnet")), "line 1 is no comm type", -1, -1},
        {drop_file(with_line(2, "")), "line 2 is no socket handle", COMM_TELNET, -1},
        {drop_file(with_line(2, "-1")), "line 2 is no socket handle", COMM_TELNET, -1},
        {"2\r\n7\r\n38400\r\n", "it has 3 lines where DOOR32.SYS has 11", COMM_TELNET, 7},
        {drop_file(std::vector<std::string>(TELNET.begin(), TELNET.end() - 1)), "it has 10 lines", COMM_TELNET, 7},
        {drop_file(with_lines({{6, ""}, {7, ""}})), "lines 6 and 7 name no caller", COMM_TELNET, 7},
        {drop_file(with_line(9, "")), "line 9 is no number of minutes", COMM_TELNET, 7},
        {drop_file(with_line(9, "45 min")), "line 9 is no number of minutes", COMM_TELNET, 7},
        {drop_file(with_line(9, "0")), "line 9 leaves the caller no time", COMM_TELNET, 7},
        {drop_file(with_line(9, "-5")), "line 9 leaves the caller no time", COMM_TELNET, 7},
        {"1\r\nCOM1\r\n", "it has 2 lines", COMM_SERIAL, -1},
    };
    for (const row &r : rows) {
        door32_info info;
        std::string why;
        EXPECT_EQ(door32_parse(r.text, &info, &why), -1) << r.text;
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        EXPECT_EQ(info.comm, r.comm) << r.why;
        EXPECT_EQ(info.handle, r.handle) << r.why;
    }
}

/* A file is read whole up to DOOR32_FILE_MAX; past it, it is no drop
 * file. */
using Door32FileOnDisk = ToolTest;

TEST_F(Door32FileOnDisk, IsReadUpToItsBound)
{
    std::string whole = drop_file(TELNET);
    // The drop file takes 61 bytes, and the padding with its line feed brings it to the bound
    // exactly. The x's form a twelfth line, which the parser passes over, so the size alone
    // decides the result.
    std::string padded = whole + std::string(DOOR32_FILE_MAX - whole.size() - 1, 'x') + "\n";
    ASSERT_EQ(padded.size(), DOOR32_FILE_MAX);
    door32_info info;
    std::string why;
    EXPECT_EQ(door32_read(put("at-the-bound.sys", padded), &info, &why), 0) << why;
    EXPECT_EQ(info.name, "Ann");
    // One byte more is refused for its size; as a further line it would have been passed over.
    EXPECT_EQ(door32_read(put("past-it.sys", padded + "x"), &info, &why), -1);
    EXPECT_NE(why.find("larger than 64 KiB"), std::string::npos) << why;
    // Nothing was put under this name, so the message ends in the system's text for ENOENT.
    EXPECT_EQ(door32_read(at("none.sys"), &info, &why), -1);
    EXPECT_NE(why.find("cannot read it: No such file or directory"), std::string::npos) << why;
}
