/* qvxt-mkdat run as a process: each source format, the checks and their
 * messages, the bytes it writes, the keys, --list and --stats. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_run.h"

using ::testing::HasSubstr;

// The key the tool uses when it is given neither --key nor --cfg; the key cases below spell out
// the same bytes.
static const unsigned char DEFAULT_KEY[4] = {0x6b, 0x1d, 0xe4, 0x93};

/* The little-endian int32 at offset at of a file's bytes. */
static int32_t int_at(const std::string &bytes, size_t at)
{
    // The value is built from the highest byte down, in an unsigned type so that no shift
    // overflows: 04 01 00 00 passes through 0, 0 and 1 to 0x104, which is 260. at() throws on a
    // file that is too short, and GoogleTest reports that as a failure.
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (unsigned char)bytes.at(at + (size_t)i);
    return (int32_t)v;
}

/* One question of a question file, descrambled by hand. */
struct plain_question {
    std::string question;
    std::string answer;
    // The stored lengths count the terminator, so "Who?" has length 5.
    int32_t question_length;
    int32_t answer_length;
};

/* Descramble one stored text at offset of length bytes, checking that its
 * last byte is a plain NUL. */
static std::string unscramble(const std::string &bytes, int32_t offset, int32_t length, const unsigned char *key)
{
    std::string text;
    // EXPECT and not ASSERT, as a fatal check can stand only in a function that returns void.
    EXPECT_GE(length, 1);
    EXPECT_LE((size_t)offset + (size_t)length, bytes.size());
    // Stops one short of length, because the terminator is stored without the XOR. The key index
    // is that of the byte within this text, so each text starts again at key[0]. The answer "I"
    // has length 2: one byte XOR-ed with key[0], then a plain NUL.
    for (int32_t i = 0; i + 1 < length; i++)
        text += (char)(bytes.at((size_t)(offset + i)) ^ key[i % 4]);
    EXPECT_EQ(bytes.at((size_t)(offset + length - 1)), '\0') << "stored terminator at " << offset + length - 1;
    return text;
}

/* Read a file as the writer lays it out: count, index, then each question
 * followed by its answer with nothing between and nothing after. */
static std::vector<plain_question> decode_dat(const std::string &bytes, const unsigned char *key)
{
    std::vector<plain_question> out;
    int32_t count = int_at(bytes, 0);
    // Texts begin right after the 4-byte count and the 16-byte index entries; three questions put
    // the first text at 4 + 48 = 52.
    int32_t expected_offset = 4 + 16 * count;

    EXPECT_GE(count, 1);
    for (int32_t n = 0; n < count; n++) {
        // An index entry holds four int32 values in this order: question offset, question length,
        // answer offset, answer length.
        size_t e = 4 + 16 * (size_t)n;
        int32_t qoff = int_at(bytes, e), qlen = int_at(bytes, e + 4);
        int32_t aoff = int_at(bytes, e + 8), alen = int_at(bytes, e + 12);
        EXPECT_EQ(qoff, expected_offset) << "question " << n;
        EXPECT_EQ(aoff, qoff + qlen) << "answer " << n;
        // Carries the end of this answer forward as the place where the next question must start.
        // In the key test "Who?" lies at 52, its answer at 57, and the next question is due at 59.
        expected_offset = aoff + alen;
        out.push_back({unscramble(bytes, qoff, qlen, key), unscramble(bytes, aoff, alen, key), qlen, alen});
    }
    // After the last answer the running offset must equal the file's size, so stray bytes at the
    // end are noticed.
    EXPECT_EQ((size_t)expected_offset, bytes.size());
    return out;
}

/* Sources of every format, compiled and listed back. The listing is the
 * text format, numbered, so it shows exactly what the file holds. */
struct source_case {
    // One source text, the listing it must give and the warnings on the way. The count is given
    // apart from the listing because the tool also prints it.
    const char *name;
    const char *file;                /* the source, in the test's directory */
    std::string content;             /* empty: copy the fixture of that name */
    std::vector<std::string> extra;  /* more arguments */
    int count;
    const char *listing;
    std::vector<std::string> messages;  /* expected on standard error */
};

// Makes GoogleTest print the case by name in its messages, not by its raw bytes.
static void PrintTo(const source_case &c, std::ostream *os)
{
    *os << c.name;
}

// Some literals are split, as in "\x89" "dith", because a hex escape takes in as many hex digits
// as follow and the d would become part of it. The duplicate keeps the earlier question and
// answer, so Lima stands and Cuzco is dropped. In the numeric case &#80;&#x69; turns into "Pi" and
// &pi; into two UTF-8 bytes, while the unknown &bogus; stays as written and gives a warning. The
// lower-case tags also come with CR LF and no end after the last line.
static const source_case source_cases[] = {
    {"txt_categories_comments_and_trimming", "bank_categories.txt", "", {}, 4,
     "# 1\nQ: What colour is a ripe banana?\nA: Yellow\n\n"
     "# 2\nQ: In which year did the Berlin Wall fall?\nA: 1989\n\n"
     "# 3\nQ: Who was the first emperor of Rome?\nA: Augustus\n\n"
     "# 4\nQ: What is the closest star to the Earth?\nA: The Sun\n",
     {}},
    {"txt_crlf_and_lower_case_tags", "crlf.txt", "q: One?\r\na: 1\r\n\r\nQ: Two?\r\nA: 2", {}, 2,
     "# 1\nQ: One?\nA: 1\n\n# 2\nQ: Two?\nA: 2\n", {}},
    {"txt_duplicate_question_in_other_case", "dups.txt",
     "Q: Capital of Peru?\nA: Lima\n\nQ: CAPITAL of peru?\nA: Cuzco\n", {}, 1,
     "# 1\nQ: Capital of Peru?\nA: Lima\n",
     {"dups.txt:4: warning: same question as at dups.txt:1 (letter case aside); left out\n"}},
    {"star_keeps_the_first_answer", "irc_bot.star", "", {}, 3,
     "# 1\nQ: What is the capital of France?\nA: Paris\n\n"
     "# 2\nQ: How many legs has a spider?\nA: 8\n\n"
     "# 3\nQ: Which planet is called the Red Planet?\nA: Mars\n",
     {"irc_bot.star:3: warning: kept the first answer \"8\"; dropped \"eight\"\n",
      "irc_bot.star:4: warning: kept the first answer \"Mars\"; dropped \"the red planet\"\n"}},
    {"star_by_format_option", "bot.lines", "Who painted the Mona Lisa?*Leonardo*da Vinci*Leonardo da Vinci\n",
     {"--format", "star"}, 1, "# 1\nQ: Who painted the Mona Lisa?\nA: Leonardo\n",
     {"bot.lines:1: warning: kept the first answer \"Leonardo\"; dropped \"da Vinci\", \"Leonardo da Vinci\"\n"}},
    {"otdb_html_entities", "otdb_entities.json", "", {}, 5,
     "# 1\nQ: Who wrote \"The Hobbit\"?\nA: J. R. R. Tolkien\n\n"
     "# 2\nQ: Which element's symbol is \"Fe\"?\nA: Iron\n\n"
     "# 3\nQ: True or false: Water boils at 50 \xc2\xb0" "C at sea level.\nA: False\n\n"
     "# 4\nQ: Which French city is called <la Ville Rose>?\nA: Toulouse\n\n"
     "# 5\nQ: Which singer recorded \"Non, je ne regrette rien\"?\nA: \xc3\x89" "dith Piaf\n",
     {}},
    {"otdb_numeric_references", "numeric.json",
     "{\"response_code\":0,\"results\":[{\"type\":\"multiple\",\"category\":\"Maths\","
     "\"question\":\"&#80;&#x69; to two places&#x3F; &pi; &bogus;\",\"correct_answer\":\"3.14&#8203;\"}]}",
     {}, 1, "# 1\nQ: Pi to two places? \xcf\x80 &bogus;\nA: 3.14\xe2\x80\x8b\n",
     {"numeric.json:1: warning: unknown character reference &bogus; left as it is\n"}},
    {"otdb_base64", "otdb_base64.json", "", {}, 3,
     "# 1\nQ: Who wrote \"The Hobbit\"?\nA: J. R. R. Tolkien\n\n"
     "# 2\nQ: Which element's symbol is \"Fe\"?\nA: Iron\n\n"
     "# 3\nQ: True or false: Water boils at 50 \xc2\xb0" "C at sea level.\nA: False\n",
     {}},
    {"txt_utf8_in_any_script", "utf8.txt",
     "Q: Who sang it?\nA: \xc3\x89" "dith Piaf\n\nQ: \xce\xa0\xce\xbf\xce\xb9\xce\xb1 \xcf\x80\xcf\x8c\xce\xbb\xce\xb7?\n"
     "A: \xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1\n",
     {}, 2,
     "# 1\nQ: Who sang it?\nA: \xc3\x89" "dith Piaf\n\n# 2\nQ: \xce\xa0\xce\xbf\xce\xb9\xce\xb1 \xcf\x80\xcf\x8c\xce\xbb\xce\xb7?\n"
     "A: \xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1\n",
     {}},
};

class MkdatSources : public ToolTest, public ::testing::WithParamInterface<source_case> {};

TEST_P(MkdatSources, CompilesAndListsBack)
{
    const source_case &c = GetParam();
    // The fixture is copied into the test's directory under its bare name, so that messages start
    // with that name and no path.
    put(c.file, c.content.empty() ? read_file(fixture_path(c.file)) : c.content);
    std::vector<std::string> args = {"-o", "out.dat"};
    // The extra options go before the source, as --format has to be given for a name like
    // bot.lines that does not tell its format.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(c.file);

    tool_result made = run_tool("qvxt-mkdat", args, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "wrote " + std::to_string(c.count) + (c.count == 1 ? " question" : " questions") +
                            " to out.dat\n");
    for (const std::string &m : c.messages)
        EXPECT_THAT(made.err, HasSubstr(m));
    // A case that expects no messages demands an empty standard error, so a new warning cannot
    // slip in there. The other cases check only that their messages are present.
    if (c.messages.empty()) {
        EXPECT_EQ(made.err, "");
    }

    // Reading the file back with no key option works because it was written with none, so both
    // runs use the default key.
    tool_result listed = run_tool("qvxt-mkdat", {"--list", "out.dat"}, dir);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, c.listing);
    EXPECT_EQ(listed.err, "");
}

INSTANTIATE_TEST_SUITE_P(Formats, MkdatSources, ::testing::ValuesIn(source_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* The key options: the file's texts are XOR-ed with exactly these bytes. */
struct key_case {
    // A way to give the key, the four bytes that must come of it, and the message that goes with
    // it.
    const char *name;
    std::vector<std::string> args;
    const char *cfg;                /* qvxt.cfg to write first, or null */
    unsigned char key[4];
    const char *message;            /* expected on standard error, or "" */
};

static void PrintTo(const key_case &c, std::ostream *os)
{
    *os << c.name;
}

// Hex digits are taken in either case. A bad question_key line is reported and skipped, and the
// good line after it still counts. A settings file that does not exist is no error: the tool says
// so, uses the default key and goes on.
static const key_case key_cases[] = {
    {"default", {}, nullptr, {0x6b, 0x1d, 0xe4, 0x93}, ""},
    {"key_option", {"--key", "0102a0FF"}, nullptr, {0x01, 0x02, 0xa0, 0xff}, ""},
    {"cfg_file", {"--cfg", "qvxt.cfg"}, "# bank key\noperator = Sysop\nquestion_key = deadbeef\n",
     {0xde, 0xad, 0xbe, 0xef}, ""},
    {"cfg_bad_line_ignored", {"--cfg", "qvxt.cfg"}, "question_key = 12345\n\nquestion_key=00ff00ff\n",
     {0x00, 0xff, 0x00, 0xff}, "qvxt.cfg:1: question_key needs 8 hex digits; line ignored\n"},
    {"cfg_missing_means_default", {"--cfg", "absent.cfg"}, nullptr, {0x6b, 0x1d, 0xe4, 0x93},
     "absent.cfg does not exist, so the default key is used"},
};

class MkdatKeys : public ToolTest, public ::testing::WithParamInterface<key_case> {};

/* Lengths 1, 3 and 5 put each text's start at a different key position if
 * the position ran on from text to text instead of restarting. */
TEST_P(MkdatKeys, FileBytesAreTheTextsXoredWithTheKey)
{
    const key_case &c = GetParam();
    if (c.cfg != nullptr)
        put("qvxt.cfg", c.cfg);
    // The questions have 4, 9 and 12 characters, so the answers do not start at a multiple of four
    // in the file either.
    put("q.txt", "Q: Who?\nA: I\n\nQ: Say 6 x 7\nA: 42x\n\nQ: Pick a vowel\nA: Oasis\n");
    std::vector<std::string> args = {"-o", "out.dat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("q.txt");

    tool_result made = run_tool("qvxt-mkdat", args, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // An empty message matches whatever was printed, so for cases without one this checks nothing.
    EXPECT_THAT(made.err, HasSubstr(c.message));

    std::vector<plain_question> got = decode_dat(read_file(at("out.dat")), c.key);
    // Fatal, since the lines below index three elements without a range check.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].question, "Who?");
    EXPECT_EQ(got[0].answer, "I");
    EXPECT_EQ(got[1].question, "Say 6 x 7");
    EXPECT_EQ(got[1].answer, "42x");
    EXPECT_EQ(got[2].question, "Pick a vowel");
    EXPECT_EQ(got[2].answer, "Oasis");

    /* --list with the same key option reads the file back. */
    std::vector<std::string> list_args = {"--list", "out.dat"};
    // The key is not kept in the file, so the listing must be given the same option; a qvxt.cfg
    // from this test is still in place.
    list_args.insert(list_args.end(), c.args.begin(), c.args.end());
    tool_result listed = run_tool("qvxt-mkdat", list_args, dir);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("# 3\nQ: Pick a vowel\nA: Oasis\n"));
}

INSTANTIATE_TEST_SUITE_P(Keys, MkdatKeys, ::testing::ValuesIn(key_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Gives the plain tests of the tool a suite name of their own while they use the same directory
// and helpers.
class Mkdat : public ToolTest {};

/* The settings file the game reads holds the game's switches too; the tool
 * takes the key from it without a word about them. */
TEST_F(Mkdat, CfgWithTheGamesSwitchesGivesNoWarning)
{
    put("qvxt.cfg", "# make run's\nreveal_answer = yes\ncatch_up = yes\nanswer_match = lenient\nquestion_key = deadbeef\n");
    put("q.txt", "Q: Who?\nA: I\n");
    tool_result made = run_tool("qvxt-mkdat", {"-o", "out.dat", "--cfg", "qvxt.cfg", "q.txt"}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const unsigned char key[4] = {0xde, 0xad, 0xbe, 0xef};
    // at(0) throws if nothing was decoded, where [0] would read past an empty vector.
    EXPECT_EQ(decode_dat(read_file(at("out.dat")), key).at(0).answer, "I");

    // This file sets no key, but a bad value for one of the game's switches is still reported, in
    // the words read_cfg uses. It remains a warning: the status is 0.
    put("qvxt.cfg", "catch_up = maybe\n");
    made = run_tool("qvxt-mkdat", {"-o", "out.dat", "--cfg", "qvxt.cfg", "q.txt"}, dir);
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.err, "qvxt.cfg:1: catch_up needs yes or no; line ignored\n");
}

/* The longest texts the game's buffers take: 4095 + NUL and 127 + NUL. */
TEST_F(Mkdat, LongestTextsFit)
{
    // The question mark added below makes the question 4095 bytes, and the NUL makes 4096; the
    // answer is 127 + 1 = 128. One byte more in either text is refused, as the reject cases show.
    std::string question(4094, 'q'), answer(127, 'a');
    put("long.txt", "Q: " + question + "?\nA: " + answer + "\n");

    tool_result made = run_tool("qvxt-mkdat", {"-o", "out.dat", "long.txt"}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<plain_question> got = decode_dat(read_file(at("out.dat")), DEFAULT_KEY);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].question_length, 4096);
    EXPECT_EQ(got[0].answer_length, 128);
    EXPECT_EQ(got[0].question, question + "?");
    EXPECT_EQ(got[0].answer, answer);
}

/* Bad input: the message names file and line, the exit status is 1, and no
 * output file nor anything else is left in the directory. */
struct reject_case {
    // A source that must be refused. The message includes file and line, and may be just the start
    // where the rest depends on the parser.
    const char *name;
    const char *file;
    std::string content;
    const char *message;
};

static void PrintTo(const reject_case &c, std::ostream *os)
{
    *os << c.name;
}

static const reject_case reject_cases[] = {
    {"answer_too_long", "long_answer.txt", "Q: Long?\nA: " + std::string(128, 'x') + "\n",
     "long_answer.txt:2: error: answer is 128 bytes; at most 127 fit\n"},
    {"question_too_long", "long_question.txt", "Q: " + std::string(4096, 'x') + "\nA: x\n",
     "long_question.txt:1: error: question is 4096 bytes; at most 4095 fit\n"},
    {"empty_answer_txt", "empty.txt", "Q: What?\nA:   \n", "empty.txt:2: error: empty answer\n"},
    {"empty_answer_star", "empty.star", "# bot file\nWhy?* *spare\n", "empty.star:2: error: empty answer\n"},
    {"empty_answer_otdb", "empty.json",
     "{\"results\":[{\"type\":\"multiple\",\"question\":\"Q?\",\"correct_answer\":\"\"}]}",
     "empty.json:1: error: empty answer\n"},
    {"tab_in_answer", "tab.txt", "Q: Tab?\nA: a\tb\n", "tab.txt:2: error: control character 0x09 in the answer\n"},
    {"bell_in_otdb_question", "bell.json",
     "{\"results\":[\n{\"type\":\"multiple\",\"question\":\"Ring\\u0007?\",\"correct_answer\":\"Bell\"}]}",
     "bell.json:2: error: control character 0x07 in the question\n"},
    {"broken_json", "broken.json", "{\n \"results\": [\n  {\"type\": \"multiple\" \"question\": \"x\"}\n ]\n}\n",
     "broken.json:3: error: broken JSON: "},
    {"otdb_response_code", "rate.json", "{\"response_code\":5,\"results\":[]}",
     "rate.json:1: error: response_code 5: rate limit: too many requests\n"},
    {"otdb_boolean_not_true_or_false", "bool.json",
     "{\"results\":[{\"type\":\"boolean\",\"question\":\"Is it?\",\"correct_answer\":\"Maybe\"}]}",
     "bool.json:1: error: results[0] is a boolean question with the answer \"Maybe\"; expected True or False\n"},
    {"otdb_base64_field_not_base64", "b64.json",
     "{\"results\":[{\"type\":\"bXVsdGlwbGU=\",\"question\":\"UT8=\",\"correct_answer\":\"plain\"}]}",
     "b64.json:1: error: results[0].correct_answer is not base64 like the rest of the response\n"},
    {"otdb_no_results", "other.json", "{\"answers\":[]}",
     "other.json:1: error: no results array, so not an Open Trivia Database response\n"},
    {"txt_answer_without_question", "orphan.txt", "# start\nA: 12\n", "orphan.txt:2: error: A: line without a Q: line before it\n"},
    {"txt_question_without_answer", "open.txt", "Q: One?\nA: 1\n\nQ: Two?\n\n",
     "open.txt:4: error: question without an A: line\n"},
    {"txt_unknown_line", "stray.txt", "Q: One?\nA: 1\nB: 2\n",
     "stray.txt:3: error: expected a Q:, A: or C: line, a # comment or a blank line\n"},
    {"star_line_without_star", "nostar.star", "Fine?*yes\nNo star here\n",
     "nostar.star:2: error: no '*' between the question and the answer\n"},
    {"latin1_answer_txt", "latin1.txt", "Q: Who sang it?\nA: \xc9" "dith Piaf\n",
     "latin1.txt:2: error: the answer is not UTF-8 at its byte 1 (0xc9)\n"},
    {"cut_character_in_question", "cut.txt", "Q: Caf\xc3?\nA: Cafe\n",
     "cut.txt:1: error: the question is not UTF-8 at its byte 4 (0xc3)\n"},
    {"overlong_slash_in_answer", "overlong.txt", "Q: Which?\nA: a\xc0\xaf" "b\n",
     "overlong.txt:2: error: the answer is not UTF-8 at its byte 2 (0xc0)\n"},
    {"surrogate_in_answer", "surrogate.star", "Which?*x\xed\xa0\x80\n",
     "surrogate.star:1: error: the answer is not UTF-8 at its byte 2 (0xed)\n"},
    {"past_the_last_code_point", "big.txt", "Q: Which?\nA: \xf4\x90\x80\x80\n",
     "big.txt:2: error: the answer is not UTF-8 at its byte 1 (0xf4)\n"},
    {"latin1_control_in_answer", "c1.txt", "Q: Which?\nA: a\xc2\x85" "b\n",
     "c1.txt:2: error: control character U+0085 in the answer\n"},
};

class MkdatRejects : public ToolTest, public ::testing::WithParamInterface<reject_case> {};

TEST_P(MkdatRejects, ReportsAndWritesNothing)
{
    const reject_case &c = GetParam();
    // The good source comes first on the command line, so the tool already has a question it could
    // write when it meets the bad one. It must still write nothing.
    put("good.txt", "Q: Fine?\nA: Yes\n");
    put(c.file, c.content);

    tool_result r = run_tool("qvxt-mkdat", {"-o", "out.dat", "good.txt", c.file}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // The "wrote" line must not appear on a failed run.
    EXPECT_EQ(r.out, "");
    std::vector<std::string> names = listing();
    std::sort(names.begin(), names.end());
    // Just the two sources may remain: no out.dat and no temporary file beside it.
    std::vector<std::string> expected = {c.file, "good.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(BadInput, MkdatRejects, ::testing::ValuesIn(reject_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Mkdat, NoQuestionsIsAnError)
{
    // Both lines are allowed in a source, so no line is to blame; the message starts with the
    // tool's name in place of a file and line.
    put("none.txt", "# nothing yet\n\n");
    tool_result r = run_tool("qvxt-mkdat", {"-o", "out.dat", "none.txt"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvxt-mkdat: no questions in the sources; out.dat not written\n");
    EXPECT_FALSE(file_exists(at("out.dat")));
}

/* A failed run leaves an existing file as it was; a good run replaces it
 * whole and leaves no temporary file. */
TEST_F(Mkdat, OutputIsReplacedOnlyByAWholeFile)
{
    // These bytes are no question file, which does not matter: the tool replaces the file without
    // reading it.
    put("out.dat", "old bytes");
    // Fails the checks, as its question has no answer line.
    put("bad.txt", "Q: Broken?\n");
    put("good.txt", "Q: Fine?\nA: Yes\n");

    tool_result failed = run_tool("qvxt-mkdat", {"-o", "out.dat", "bad.txt"}, dir);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(read_file(at("out.dat")), "old bytes");

    tool_result made = run_tool("qvxt-mkdat", {"-o", "out.dat", "good.txt"}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(decode_dat(read_file(at("out.dat")), DEFAULT_KEY).at(0).answer, "Yes");
    // The two sources and out.dat; a fourth name would be a temporary file left behind.
    EXPECT_EQ(listing().size(), 3u);
}

TEST_F(Mkdat, UnwritableOutputIsAnError)
{
    put("good.txt", "Q: Fine?\nA: Yes\n");
    // The new text first goes into a file in the target's own directory, so a missing directory is
    // noticed when that file is created. The system's reason after the colon is left unchecked.
    tool_result r = run_tool("qvxt-mkdat", {"-o", "no/such/dir/out.dat", "good.txt"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no/such/dir/out.dat: error: cannot create a file beside it: "));

    /* The whole file is written, then the rename fails: the temporary file
     * goes too. */
    ASSERT_EQ(mkdir(at("out.dat").c_str(), 0755), 0);
    r = run_tool("qvxt-mkdat", {"-o", "out.dat", "good.txt"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out.dat: error: cannot write: Is a directory\n");
    // good.txt and the directory out.dat itself.
    EXPECT_EQ(listing().size(), 2u);
    rmdir(at("out.dat").c_str());
}

/* Usage errors exit with 2 and touch nothing. */
struct usage_case {
    // Arguments the tool must refuse, with a part of the message.
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

static void PrintTo(const usage_case &c, std::ostream *os)
{
    *os << c.name;
}

// Wherever an output is named it is x.dat, so one check after the run serves the whole table. The
// two bad keys fail differently: 6b1de49 has seven digits, and 6b1de49g has eight characters with
// one that is no hex digit. The --list and --stats rows name files that do not exist, so the
// refusal has to come from the arguments alone; bank.dat is known as a compiled file by its name.
static const usage_case usage_cases[] = {
    {"no_mode", {"a.txt"}, "give exactly one of -o FILE, --list FILE and --stats"},
    {"two_modes", {"-o", "x.dat", "--stats", "a.txt"}, "give exactly one of"},
    {"no_sources", {"-o", "x.dat"}, "no sources given"},
    {"short_key", {"-o", "x.dat", "--key", "6b1de49", "a.txt"}, "--key needs 8 hex digits"},
    {"key_not_hex", {"-o", "x.dat", "--key", "6b1de49g", "a.txt"}, "--key needs 8 hex digits"},
    {"key_and_cfg", {"-o", "x.dat", "--key", "6b1de493", "--cfg", "c.cfg", "a.txt"}, "give --key or --cfg, not both"},
    {"unknown_format", {"-o", "x.dat", "--format", "csv", "a.txt"}, "unknown format 'csv'"},
    {"unknown_suffix", {"-o", "x.dat", "a.csv"}, "cannot tell the format of a.csv by its name; use --format"},
    {"list_with_sources", {"--list", "x.dat", "a.txt"}, "--list takes one question file and no sources"},
    {"stats_with_key", {"--stats", "--key", "6b1de493", "a.txt"}, "--stats reads sources only and takes no key"},
    {"stats_of_compiled", {"--stats", "bank.dat"}, "--stats counts the questions of sources, and bank.dat is a compiled question file: --list bank.dat shows what it holds"},
    {"unknown_option", {"--bogus"}, "unrecognized option '--bogus'"},
};

class MkdatUsage : public ToolTest, public ::testing::WithParamInterface<usage_case> {};

TEST_P(MkdatUsage, ExitsWithTwo)
{
    const usage_case &c = GetParam();
    // The source is present and good, so a missing file cannot be the cause of the refusal.
    put("a.txt", "Q: Fine?\nA: Yes\n");

    tool_result r = run_tool("qvxt-mkdat", c.args, dir);
    // 2 keeps a wrong command line apart from bad input, which exits with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // The usage text must follow the particular message.
    EXPECT_THAT(r.err, HasSubstr("usage: qvxt-mkdat -o FILE"));
    EXPECT_FALSE(file_exists(at("x.dat")));
}

INSTANTIATE_TEST_SUITE_P(Usage, MkdatUsage, ::testing::ValuesIn(usage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* --list on damaged files: every length and offset is checked before use,
 * the good questions are still listed, and the exit status tells. The file
 * holds "First?"/"One" then "Second?"/"Two": index at 4 and 20, texts from
 * 36 (question 1 at 36, 7 bytes; its answer at 43, 4 bytes). */
struct damage_case {
    // One change to an intact bank and what --list must still manage. Bytes are overwritten in
    // place first and the file is cut afterwards; a case uses one of the two or neither.
    const char *name;
    size_t at;                      /* where to write */
    std::string bytes;              /* what to write there */
    size_t keep;                    /* bytes of the file kept, 0: all */
    std::vector<std::string> args;  /* more arguments */
    int status;
    const char *out;                /* the listing, or null when it is not checked */
    const char *message;
};

static void PrintTo(const damage_case &c, std::ostream *os)
{
    *os << c.name;
}

static std::string le32(int32_t v)
{
    std::string s;
    // Low byte first, as the file stores it: 4097 is 0x1001 and gives 01 10 00 00. The cast makes
    // the shift well defined for negative values, so -1 gives four ff bytes.
    for (int i = 0; i < 4; i++)
        s += (char)((uint32_t)v >> (8 * i) & 0xff);
    return s;
}

// What is left when the other question is damaged. The second keeps its number 2 even when the
// first is dropped, and no blank line comes before it.
static const char LIST_FIRST[] = "# 1\nQ: First?\nA: One\n";
static const char LIST_SECOND[] = "# 2\nQ: Second?\nA: Two\n";

// Offsets are written as sums: 4 or 20 picks the index entry, and + 4, + 8 or + 12 picks its
// question length, answer offset or answer length. A count of 1000 would need 4 + 16000 bytes of
// index in a file of 59. Offset 60 is past the end, and 36 + 6 is the NUL of "First?". Keeping 58
// bytes cuts the last NUL, as the second answer fills 55 to 58. With a wrong key the lengths,
// offsets and plain terminators still pass, so the tool can only warn, and the status stays 0.
static const damage_case damage_cases[] = {
    {"intact", 0, "", 0, {}, 0, "# 1\nQ: First?\nA: One\n\n# 2\nQ: Second?\nA: Two\n", ""},
    {"count_zero", 0, le32(0), 0, {}, 1, "", "bank.dat: error: the question count is below 1"},
    {"count_past_the_end", 0, le32(1000), 0, {}, 1, "", "bank.dat: error: the question count is below 1 or its index runs past the end"},
    {"shorter_than_a_count", 0, "", 3, {}, 1, "", "bank.dat: error: the file is too short to hold a question count"},
    {"question_length_4097", 20 + 4, le32(4097), 0, {}, 1, LIST_FIRST,
     "bank.dat: error: question 2: the question length is outside 1 .. 4096"},
    {"answer_length_129", 4 + 12, le32(129), 0, {}, 1, LIST_SECOND,
     "bank.dat: error: question 1: the answer length is outside 1 .. 128"},
    {"answer_length_zero", 4 + 12, le32(0), 0, {}, 1, LIST_SECOND,
     "bank.dat: error: question 1: the answer length is outside 1 .. 128"},
    {"question_past_the_end", 4, le32(60), 0, {}, 1, LIST_SECOND,
     "bank.dat: error: question 1: the question text lies outside the file"},
    {"answer_offset_negative", 20 + 8, le32(-1), 0, {}, 1, LIST_FIRST,
     "bank.dat: error: question 2: the answer text lies outside the file"},
    {"question_not_terminated", 36 + 6, "x", 0, {}, 1, LIST_SECOND,
     "bank.dat: error: question 1: the stored question does not end in a NUL byte"},
    {"truncated", 0, "", 58, {}, 1, LIST_FIRST, "bank.dat: error: question 2: the answer text lies outside the file"},
    {"wrong_key", 0, "", 0, {"--key", "00000000"}, 0, nullptr,
     "bank.dat: warning: 2 questions hold control characters once descrambled; is the key right?"},
};

class MkdatListDamaged : public ToolTest, public ::testing::WithParamInterface<damage_case> {};

TEST_P(MkdatListDamaged, ChecksBeforeReading)
{
    const damage_case &c = GetParam();
    put("bank.txt", "Q: First?\nA: One\n\nQ: Second?\nA: Two\n");
    ASSERT_EQ(run_tool("qvxt-mkdat", {"-o", "bank.dat", "bank.txt"}, dir).status, 0);
    std::string bytes = read_file(at("bank.dat"));
    // The offsets in the table hold for this layout alone: 4 + 32 bytes of count and index, then
    // texts of 7, 4, 8 and 4 bytes.
    ASSERT_EQ(bytes.size(), 59u);
    // As many bytes are taken out as are put in, so the size stays 59; an empty string changes
    // nothing.
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    if (c.keep != 0)
        bytes.resize(c.keep);
    put("bank.dat", bytes);

    std::vector<std::string> args = {"--list", "bank.dat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tool_result r = run_tool("qvxt-mkdat", args, dir);
    EXPECT_EQ(r.status, c.status);
    // Null marks the wrong-key case, where the listing is unreadable text not worth pinning down.
    if (c.out != nullptr) {
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_THAT(r.err, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(Damage, MkdatListDamaged, ::testing::ValuesIn(damage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* The listing is itself a source: compiling it gives the same bytes. */
TEST_F(Mkdat, BundledBankListsBackToTheSameFile)
{
    // This test depends on the build: the bank must have been compiled before it runs.
    std::string bank = build_path("data/qvxt.dat");
    ASSERT_TRUE(file_exists(bank)) << "the build compiles the bundled bank into " << bank;

    // Neither run is given a key option, so both use the default key and the bytes can be compared
    // directly.
    tool_result listed = run_tool("qvxt-mkdat", {"--list", bank}, dir);
    ASSERT_EQ(listed.status, 0) << listed.err;
    put("listed.txt", listed.out);
    tool_result made = run_tool("qvxt-mkdat", {"-o", "again.dat", "listed.txt"}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole binary files.
    EXPECT_TRUE(read_file(at("again.dat")) == read_file(bank));
}

/* --stats counts the questions that pass the checks, by category, over all
 * the sources; an error still gives the counts, and exit status 1. */
TEST_F(Mkdat, StatsCountByCategory)
{
    // The two fixtures bring 4 and 5 questions, which makes the total of 9. A question without a
    // category is counted under "(none)".
    put("bank_categories.txt", read_file(fixture_path("bank_categories.txt")));
    put("otdb_entities.json", read_file(fixture_path("otdb_entities.json")));
    put("bad.star", "Fine?*yes\nBroken\n");

    tool_result good =
        run_tool("qvxt-mkdat", {"--stats", "bank_categories.txt", "otdb_entities.json"}, dir);
    EXPECT_EQ(good.status, 0) << good.err;
    // Comparing the whole text also fixes the order of the names and the width of the columns.
    EXPECT_EQ(good.out,
              "(none)                    1\n"
              "Entertainment: Books      1\n"
              "Entertainment: Music      1\n"
              "Geography                 1\n"
              "History                   2\n"
              "Science & Nature          2\n"
              "Space                     1\n"
              "total                     9\n"
              "a full round plays 9 questions\n");

    tool_result bad = run_tool("qvxt-mkdat", {"--stats", "bad.star"}, dir);
    EXPECT_EQ(bad.status, 1);
    // The good first line is counted although the second is broken. The column is narrower here,
    // as it follows the longest name, and a count of one gives "question" in the singular.
    EXPECT_EQ(bad.out, "(none)      1\ntotal       1\na full round plays 1 question\n");
    EXPECT_THAT(bad.err, HasSubstr("bad.star:2: error: no '*'"));
}

/* A bank of a multiple of 17 questions: the game's walk still plays them all
 * before it asks one again, and --stats says so. */
TEST_F(Mkdat, StatsTellHowManyQuestionsARoundPlays)
{
    // 17, 34 and 935 (55 x 17) are the multiples; 35 is there as a count that is not one.
    for (int n : {17, 34, 35, 935}) {
        SCOPED_TRACE(n);
        std::string bank;
        // The number in the question keeps the texts apart, as repeated questions would be left
        // out and lower the count.
        for (int i = 0; i < n; i++)
            bank += "Q: Question " + std::to_string(i) + "?\nA: " + std::to_string(i) + "\n\n";
        put("bank.txt", bank);
        tool_result r = run_tool("qvxt-mkdat", {"--stats", "bank.txt"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        // The line feed in front pins the match to a whole line.
        EXPECT_THAT(r.out, HasSubstr("\na full round plays " + std::to_string(n) + " questions\n"));
    }
}

/* The bundled bank is plain ASCII and compiles without a single warning. */
TEST_F(Mkdat, BundledBankCompilesWithoutAWarning)
{
    const char *source = getenv("QVXT_SOURCE_DIR");
    // Fatal, because building a std::string from a null pointer below is undefined.
    ASSERT_NE(source, nullptr);
    // --stats puts the source through the checks without writing a file, so the source directory
    // stays untouched.
    tool_result r = run_tool("qvxt-mkdat", {"--stats", std::string(source) + "/data/questions.txt"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
