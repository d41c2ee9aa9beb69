/* The file-format code the daemon shares with the tools, called directly:
 * the scrambling, the settings file, the score-file writers and the
 * whole-file writer. */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atomic_file.h"
#include "bankfile.h"
#include "cfgfile.h"
#include "tool_run.h"
#include "topfile.h"

TEST(CryptString, XorsExactlyLengthBytesAndUndoesItself)
{
    // The same four bytes that read_cfg gives as its default key further down.
    static const unsigned char key[4] = {0x6b, 0x1d, 0xe4, 0x93};
    const char plain[] = "Canberra!";

    // -3 and 0 must change nothing; 3, 4 and 5 lie around the key's length, where the key starts
    // again; 9 covers the letters and leaves the terminator alone.
    for (int length : {-3, 0, 1, 3, 4, 5, 9}) {
        SCOPED_TRACE(length);
        char text[sizeof plain];
        memcpy(text, plain, sizeof plain);
        crypt_string(text, length);
        // The loop runs over the whole array, terminator included, so a byte changed past length
        // shows up. With length 5, byte 4 is 'e' (0x65) and meets key[0] again: 0x65 ^ 0x6b is
        // 0x0e, while byte 5 stays 'r'.
        for (int i = 0; i < (int)sizeof plain; i++) {
            unsigned char want = (unsigned char)plain[i];
            if (i < length)
                want ^= key[i % 4];
            EXPECT_EQ((unsigned char)text[i], want) << "byte " << i;
        }
        // XOR with the same bytes a second time cancels the first, so one function both scrambles
        // and descrambles.
        crypt_string(text, length);
        EXPECT_EQ(memcmp(text, plain, sizeof plain), 0);
    }
}

/* What read_cfg passed to its report callback. */
static std::vector<std::string> reported;

// The callback gets the message and no context pointer, so the messages gather in a static list. A
// test must clear it before calling read_cfg, or it sees those of an earlier test.
static void collect(const char *msg)
{
    // The list holds std::string copies, so the message need not outlive the call.
    reported.push_back(msg);
}

// A settings text and what read_cfg must make of it. The reports begin with "C" in place of the
// file's path, which is known only once the test runs. Cases that leave out the last three fields
// expect the defaults: both switches off and exact matching.
struct cfg_case {
    const char *name;
    const char *content;
    const char *operator_name;
    unsigned char key[4];
    std::vector<std::string> reports;
    int reveal_answer = 0;
    int catch_up = 0;
    int answer_match = ANSWER_EXACT;
};

// GoogleTest finds this overload by the argument's type and prints the name where it would
// otherwise dump the struct's bytes.
static void PrintTo(const cfg_case &c, std::ostream *os)
{
    *os << c.name;
}

// A refused line leaves the value set before it: "Keeper" survives both the empty name and the one
// of 32 characters, 31 being the longest taken. Values are matched by letter case, so "YES" and
// "Exact" are refused. Comments and blank lines give no report but still count in the line
// numbers.
static const cfg_case cfg_cases[] = {
    {"empty", "", "Fox Hunter", {0x6b, 0x1d, 0xe4, 0x93}, {}},
    {"both_keys", "# the sysop\n\n  operator =  Night Owl  \nquestion_key = 0A1b2C3d\n", "Night Owl",
     {0x0a, 0x1b, 0x2c, 0x3d}, {}},
    {"crlf_and_no_spaces", "operator=Ann\r\nquestion_key=ffeeddcc\r\n", "Ann", {0xff, 0xee, 0xdd, 0xcc}, {}},
    {"last_line_wins", "operator = A\noperator = B\n", "B", {0x6b, 0x1d, 0xe4, 0x93}, {}},
    {"bad_lines_ignored",
     "operator = Keeper\ncolour = red\njust words\nquestion_key = 1234567\nquestion_key = 1234567g\n"
     "operator =\noperator = " "abcdefghijklmnopqrstuvwxyz012345\n",
     "Keeper", {0x6b, 0x1d, 0xe4, 0x93},
     {"C:2: unknown key 'colour'; line ignored", "C:3: no '=' in the line; line ignored",
      "C:4: question_key needs 8 hex digits; line ignored", "C:5: question_key needs 8 hex digits; line ignored",
      "C:6: operator needs a name of 1 to 31 characters; line ignored",
      "C:7: operator needs a name of 1 to 31 characters; line ignored"}},
    {"longest_operator_name", "operator = abcdefghijklmnopqrstuvwxyz01234\n", "abcdefghijklmnopqrstuvwxyz01234",
     {0x6b, 0x1d, 0xe4, 0x93}, {}},
    {"switches_on", "reveal_answer = yes\ncatch_up=yes\n", "Fox Hunter", {0x6b, 0x1d, 0xe4, 0x93}, {}, 1, 1},
    {"switch_on_then_off", "catch_up = yes\ncatch_up = no\nreveal_answer = no\n", "Fox Hunter",
     {0x6b, 0x1d, 0xe4, 0x93}, {}, 0, 0},
    {"switch_values_refused", "reveal_answer = on\ncatch_up = YES\ncatch_up =\nreveal_answer = yes\ncatch_up = 1\n",
     "Fox Hunter", {0x6b, 0x1d, 0xe4, 0x93},
     {"C:1: reveal_answer needs yes or no; line ignored", "C:2: catch_up needs yes or no; line ignored",
      "C:3: catch_up needs yes or no; line ignored", "C:5: catch_up needs yes or no; line ignored"},
     1, 0},
    {"answer_match_lenient", "answer_match = lenient\n", "Fox Hunter", {0x6b, 0x1d, 0xe4, 0x93}, {}, 0, 0,
     ANSWER_LENIENT},
    {"answer_match_lenient_then_exact", "answer_match=lenient\nanswer_match = exact\n", "Fox Hunter",
     {0x6b, 0x1d, 0xe4, 0x93}, {}, 0, 0, ANSWER_EXACT},
    {"answer_match_values_refused",
     "answer_match = lenient\nanswer_match = Exact\nanswer_match = loose\nanswer_match =\nanswer_match = yes\n",
     "Fox Hunter", {0x6b, 0x1d, 0xe4, 0x93},
     {"C:2: answer_match needs exact or lenient; line ignored", "C:3: answer_match needs exact or lenient; line ignored",
      "C:4: answer_match needs exact or lenient; line ignored", "C:5: answer_match needs exact or lenient; line ignored"},
     0, 0, ANSWER_LENIENT},
};

class ReadCfg : public ToolTest, public ::testing::WithParamInterface<cfg_case> {};

TEST_P(ReadCfg, AppliesGoodLinesAndReportsBadOnes)
{
    const cfg_case &c = GetParam();
    std::string path = put("qvxt.cfg", c.content);
    qvxt_cfg cfg;

    reported.clear();
    // The result is 1 for a file that was read, even if lines in it were ignored; 0 means there is
    // no file and -1 that it cannot be read.
    ASSERT_EQ(read_cfg(path.c_str(), &cfg, collect), 1);
    EXPECT_STREQ(cfg.operator_name, c.operator_name);
    EXPECT_EQ(memcmp(cfg.key, c.key, 4), 0);
    EXPECT_EQ(cfg.reveal_answer, c.reveal_answer);
    EXPECT_EQ(cfg.catch_up, c.catch_up);
    EXPECT_EQ(cfg.answer_match, c.answer_match);
    std::vector<std::string> want;
    // Dropping the "C" and putting the path before the rest turns "C:2: unknown key" into the path
    // followed by ":2: unknown key".
    for (const std::string &r : c.reports)
        want.push_back(path + r.substr(1));
    // Comparing the whole lists also catches a report too many or one out of order.
    EXPECT_EQ(reported, want);
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, ReadCfg, ::testing::ValuesIn(cfg_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolTest, ReadCfgMissingFileGivesDefaults)
{
    qvxt_cfg cfg;
    // Filling the struct with 0x55 first proves that read_cfg writes the defaults itself and that
    // they are not left over from the stack.
    memset(&cfg, 0x55, sizeof cfg);
    reported.clear();

    EXPECT_EQ(read_cfg(at("absent.cfg").c_str(), &cfg, collect), 0);
    EXPECT_STREQ(cfg.operator_name, "Fox Hunter");
    EXPECT_EQ(memcmp(cfg.key, "\x6b\x1d\xe4\x93", 4), 0);
    EXPECT_EQ(cfg.reveal_answer, 0);
    EXPECT_EQ(cfg.catch_up, 0);
    EXPECT_EQ(cfg.answer_match, ANSWER_EXACT);
    EXPECT_TRUE(reported.empty());
    /* A directory exists but cannot be read as a file. */
    EXPECT_EQ(read_cfg(dir.c_str(), &cfg, collect), -1);
}

/* The writers zero every byte after a name's terminator and cut a name that
 * is too long; the readers say when a stored name has no terminator. */
TEST(TopRecords, NamesAreStoredTerminatedAndZeroFilled)
{
    // A stored entry is 36 bytes: 32 for the name and 4 for the score.
    unsigned char bytes[36];
    top_entry e = {7, "Zed"};
    top_entry back;
    score_record r, rback;

    // With 0xff underneath, a byte the writer skips cannot pass for a zero.
    memset(bytes, 0xff, sizeof bytes);
    put_top_entry(bytes, &e);
    // Here the score comes first, low byte first, then the name: 4 + 3 bytes and 29 zeros make 36.
    EXPECT_EQ(std::string((char *)bytes, 36), std::string("\x07\0\0\0Zed", 7) + std::string(29, '\0'));
    EXPECT_EQ(get_top_entry(bytes, &back), 0);
    EXPECT_STREQ(back.name, "Zed");
    EXPECT_EQ(back.score, 7u);

    // The name is filled to its last byte with no terminator, which relies on name being the first
    // member of the struct. The writer must keep 31 letters, add the NUL and put the score after
    // the name, so 0x01020304 is stored as 04 03 02 01.
    memset(&r, 'L', sizeof r.name);
    r.score = 0x01020304;
    memset(bytes, 0xff, sizeof bytes);
    put_score_record(bytes, &r);
    EXPECT_EQ(std::string((char *)bytes, 36), std::string(31, 'L') + std::string("\0\x04\x03\x02\x01", 5));

    // All 32 name bytes are letters now. The reader returns -1 but still hands back a terminated
    // name, cut to 31.
    memset(bytes, 'L', 32);
    EXPECT_EQ(get_score_record(bytes, &rback), -1);
    EXPECT_EQ(strlen(rback.name), 31u);
}

/* The file the daemon creates when there is none: 20 placeholders. */
TEST_F(ToolTest, PlaceholderTableIsTheFreshScoreFile)
{
    top_entry tops[TOP_COUNT];
    std::string path = at("qvxt.top");
    FILE *fp = fopen(path.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    fill_placeholder_tops(tops);
    EXPECT_EQ(write_tops(fp, tops), 0);
    // Closing flushes the stream, so the bytes are on disk before they are read back by path.
    fclose(fp);

    // One entry is a score of 0, eight dots and zeros up to 36 bytes.
    std::string one = std::string(4, '\0') + "........" + std::string(24, '\0'), want;
    for (int i = 0; i < TOP_COUNT; i++)
        want += one;
    EXPECT_EQ(read_file(path), want);

    // The tool lists the placeholders but counts none of them as a player.
    tool_result r = run_tool("qvxt-top", {"qvxt.top"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("  20          0 ........\n\nSaved scores of 0 players"));
}

/* A writer that puts part of the new text out and then fails, as on a full
 * disk. */
static int write_part_then_fail(FILE *fp, void *)
{
    fputs("new, but only ", fp);
    // Set after fputs, which may change errno itself; the caller of atomic_write must find this
    // value even after the cleaning up.
    errno = ENOSPC;
    return -1;
}

/* A writer that puts the text arg out. */
static int write_text(FILE *fp, void *arg)
{
    return fputs(static_cast<const char *>(arg), fp) >= 0 ? 0 : -1;
}

/* Each way a replacement can fail leaves the old file as it was, no
 * temporary file beside it, and errno saying why. */
TEST_F(ToolTest, AtomicWriteThatFailsLeavesTheOldFileAndNoTemporary)
{
    struct fail_case {
        const char *name;
        const char *target;
        int flags;
        atomic_writer fill;
        int want_errno;
    };
    // The four rows fail at different points: while writing, at the final rename, at the rule
    // against replacing, and when creating the temporary file.
    const fail_case cases[] = {
        {"writer fails", "scores", 0, write_part_then_fail, ENOSPC},
        {"rename onto a directory", "folder", 0, write_text, EISDIR},
        {"a file is there and may not be replaced", "scores", ATOMIC_NO_REPLACE, write_text, EEXIST},
        {"no directory to write in", "absent/scores", 0, write_text, ENOENT},
    };
    put("scores", "old and whole");
    ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
    put("folder/inside", "kept");
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.name);
        // An array and not a literal, as the writer's argument is a plain void pointer.
        char text[] = "new and whole";
        // Cleared so that the value from the case before cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(atomic_write(AT_FDCWD, at(c.target).c_str(), 0644, c.flags, c.fill, text), -1);
        // Checked before the files are read, since those calls may change errno.
        EXPECT_EQ(errno, c.want_errno);
        EXPECT_EQ(read_file(at("scores")), "old and whole");
        EXPECT_EQ(read_file(at("folder/inside")), "kept");
        std::vector<std::string> names = listing();
        // The order of a directory listing is not fixed, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"folder", "scores"}));
    }
}

/* A temporary file left by a writer that was killed is no obstacle, and is
 * never written through: planted as a link to another file, that file is
 * left alone. The new file gets the mode asked for (under the umask), and a
 * name that is not there yet is made even when nothing may be replaced. */
TEST_F(ToolTest, AtomicWriteReplacesWholeWhateverTheTemporaryNameHolds)
{
    put("scores", "old");
    put("victim", "not ours to write");
    // Opening this name for writing in the ordinary way would follow the link and overwrite the
    // victim.
    ASSERT_EQ(symlink(at("victim").c_str(), at(std::string("scores") + ATOMIC_TEMP_SUFFIX).c_str()), 0);
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    // The umask belongs to the whole process, so the old one is put back below. 027 takes write
    // from the group and everything from others: 0666 becomes 0640, and 0600 stays as it is.
    mode_t mask = umask(027);
    std::string text(100000, 'n');
    // The bare name is looked up relative to dir_fd, not to the working directory.
    EXPECT_EQ(atomic_write_text(dir_fd, "scores", 0666, 0, text.data(), text.size()), 0);
    EXPECT_EQ(atomic_write_text(dir_fd, "key", 0600, ATOMIC_NO_REPLACE, "k", 1), 0);
    umask(mask);
    close(dir_fd);

    EXPECT_EQ(read_file(at("scores")), text);
    EXPECT_EQ(read_file(at("victim")), "not ours to write");
    EXPECT_EQ(read_file(at("key")), "k");
    struct stat st;
    ASSERT_EQ(stat(at("scores").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(stat(at("key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names = listing();
    std::sort(names.begin(), names.end());
    // Neither the planted link nor a new temporary file may be left.
    EXPECT_EQ(names, (std::vector<std::string>{"key", "scores", "victim"}));
}
