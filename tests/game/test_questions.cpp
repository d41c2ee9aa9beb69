/*
 * test_questions.cpp - the question file as the daemon reads it (written by
 * the test and by qvxt-mkdat), the walk through it, damaged questions, and
 * the question and clue displays.
 */
#include "game_test.h"

#include "program.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using Questions = BbsWithDataDir;

// The reading tests that leave question_key alone depend on these bytes matching the key the game
// starts with. If the two drift apart, the texts from bank_bytes no longer decode.
static const unsigned char DEFAULT_KEY[KEY_SIZE] = {0x6b, 0x1d, 0xe4, 0x93};

struct plain_qa {
    std::string question, answer;
};

/* A text as stored: each byte XOR-ed with the default key, then a plain NUL. */
static std::string stored(const std::string &plain)
{
    // The key starts over at the first byte of each text, so a text decodes on its own wherever it
    // lies in the file. The NUL counts towards the stored length: "x" takes two bytes.
    std::string s;
    for (size_t i = 0; i < plain.size(); i++)
        s += static_cast<char>(plain[i] ^ DEFAULT_KEY[i % KEY_SIZE]);
    return s + '\0';
}

/* A question file laid out unlike the compiler lays it out: the texts in
 * reverse order, each answer before its question, a stray byte after each. */
static std::string bank_bytes(const std::vector<plain_qa> &qs)
{
    // The texts start after the 4-byte count and one 16-byte index entry per question, so three
    // questions put the first text at offset 52.
    size_t base = 4 + 16 * qs.size();
    std::string index(16 * qs.size(), '\0'), texts;
    // The test and decrement in one condition let an unsigned k run from the last question down to
    // 0 without wrapping.
    for (size_t k = qs.size(); k-- > 0;) {
        std::string a = stored(qs[k].answer), q = stored(qs[k].question);
        std::string entry;
        // The question follows its answer and one stray byte. For numbered(1) base is 20, "A0"
        // with its NUL fills 20 to 22, the stray byte is at 23 and the question starts at 24.
        entry += le32(static_cast<uint32_t>(base + texts.size() + a.size() + 1));
        entry += le32(static_cast<uint32_t>(q.size()));
        entry += le32(static_cast<uint32_t>(base + texts.size()));
        entry += le32(static_cast<uint32_t>(a.size()));
        // The index is already at full size, so entry k lands in its own slot although the loop
        // runs backwards. Only the texts are in reverse order, not the entries.
        index.replace(16 * k, 16, entry);
        texts += a + '\xff' + q + '\xff';
    }
    return le32(static_cast<uint32_t>(qs.size())) + index + texts;
}

/* The fields of an index entry, in their order in the entry. */
enum { Q_OFFSET, Q_LENGTH, A_OFFSET, A_LENGTH };

/* Field f of index entry n. */
static int32_t field(const std::string &bytes, int n, int f)
{
    int32_t v;
    // Copying the bytes avoids reading an int32_t through a char pointer. A_LENGTH of entry 1, for
    // example, lies at 4 + 16 + 12 = 32.
    memcpy(&v, bytes.data() + 4 + 16 * n + 4 * f, 4);
    return v;
}

/* Set field f of index entry n to v. */
static void set_field(std::string &bytes, int n, int f, int32_t v)
{
    // Four bytes replace four, so the file keeps its size and the other offsets stay true.
    bytes.replace(static_cast<size_t>(4 + 16 * n + 4 * f), 4, le32(static_cast<uint32_t>(v)));
}

/* count questions "Qn" with answers "An". */
static std::vector<plain_qa> numbered(int count)
{
    // The texts are already in upper case, so the upper-casing on reading leaves them alone and a
    // test can compare "A7" directly. The number in the text tells which entry was read.
    std::vector<plain_qa> qs;
    for (int n = 0; n < count; n++)
        qs.push_back({"Q" + std::to_string(n), "A" + std::to_string(n)});
    return qs;
}

/* s with its ASCII letters upper-cased. */
static std::string upper(std::string s)
{
    // Bytes outside a to z pass through unchanged whatever the locale, so UTF-8 sequences stay
    // whole.
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

/* Run qvxt-mkdat of the build tree with args. Returns its exit status. */
static int run_mkdat(const std::vector<std::string> &args, std::string *err)
{
    // The program's path goes first because it becomes argv[0]; args follow in the order given.
    std::vector<std::string> argv{build_path("tools/qvxt-mkdat")};
    argv.insert(argv.end(), args.begin(), args.end());
    program_result r = run_program(argv);
    *err = r.err;
    // A run that failed to start or was ended by a signal gives -1, which no real exit status can
    // equal.
    return r.status != -1 && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

// The odd layout of bank_bytes makes this pass only if offsets come from the index. A reader that
// assumed the texts follow each other in question order would return the wrong ones.
TEST_F(Questions, ReadsTheTextsWhereverTheIndexPutsThem)
{
    std::vector<plain_qa> qs = {
        {"Which city is called the Big Apple?", "new york"},
        {"Where does the Gateway Arch stand?", "St. Louis"},
        {"A question", "x"},
    };
    std::string bytes = bank_bytes(qs);
    write_file(at("qvxt.dat"), bytes);
    char name[PATH_SIZE];

    ASSERT_EQ(open_questions(name), 0);
    EXPECT_EQ(std::string(name), at("qvxt.dat"));
    EXPECT_EQ(count, 3);
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        char q[QUESTION_MAX], a[ANSWER_MAX];
        ASSERT_EQ(readfile(n, q, a), BANK_OK);
        EXPECT_EQ(std::string(q), qs[n].question) << "the question keeps its case";
        EXPECT_EQ(std::string(a), upper(qs[n].answer));
        // readfile leaves the entry it used in the global idx, so these checks compare it with the
        // raw bytes of the file.
        EXPECT_EQ(idx.question_offset, field(bytes, n, Q_OFFSET));
        EXPECT_EQ(idx.answer_length, field(bytes, n, A_LENGTH));
    }
}

// Each pass compiles the same source, reads it through the game's own functions and then checks
// the stored bytes, so the tool and the daemon must agree on both layout and key.
TEST_F(Questions, ReadsWhatTheCompilerWritesWithEitherKey)
{
    static const struct {
        const char *what;
        std::vector<std::string> key_args;
        unsigned char key[KEY_SIZE];
    } keys[] = {
        {"default key", {}, {0x6b, 0x1d, 0xe4, 0x93}},
        {"key given", {"--key", "01a2ff10"}, {0x01, 0xa2, 0xff, 0x10}},
    };
    write_file(at("src.txt"), "C: Places\n\nQ: Which city is called the Big Apple?\nA: new york\n\n"
                               "Q: Which river flows through Cairo?\nA: Nile\n\n"
                               "Q: How many sides has a hexagon?\nA: 6\n");
    const char *expect[][2] = {{"Which city is called the Big Apple?", "NEW YORK"},
                               {"Which river flows through Cairo?", "NILE"},
                               {"How many sides has a hexagon?", "6"}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args = {"-o", at("qvxt.dat")};
        args.insert(args.end(), k.key_args.begin(), k.key_args.end());
        args.push_back(at("src.txt"));
        std::string err;
        ASSERT_EQ(run_mkdat(args, &err), 0) << err;
        // The key has to be in place before readfile decodes anything; the second pass would
        // otherwise still use the key of the first.
        memcpy(question_key, k.key, KEY_SIZE);
        // The previous pass left its file open in infp. It is closed here before open_questions
        // sets infp again.
        if (infp != nullptr)
            fclose(infp);
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
        ASSERT_EQ(count, 3);
        std::string bytes = read_file(at("qvxt.dat"));
        for (int n = 0; n < 3; n++) {
            SCOPED_TRACE(n);
            char q[QUESTION_MAX], a[ANSWER_MAX];
            ASSERT_EQ(readfile(n, q, a), BANK_OK);
            EXPECT_STREQ(q, expect[n][0]);
            EXPECT_STREQ(a, expect[n][1]);

            /* The stored text ends in a plain NUL; the key undoes itself. */
            std::string text = bytes.substr(static_cast<size_t>(idx.question_offset),
                                            static_cast<size_t>(idx.question_length));
            EXPECT_EQ(text.back(), '\0');
            std::string copy = text;
            // The length counts the NUL, so one byte less is passed and the NUL stays plain. XOR
            // with the same key is its own inverse: the first call decodes the copy and the second
            // restores the stored bytes.
            crypt_string(&copy[0], idx.question_length - 1);
            EXPECT_EQ(copy, std::string(expect[n][0]) + '\0');
            crypt_string(&copy[0], idx.question_length - 1);
            EXPECT_EQ(copy, text);
        }
    }
}

// next_ques holds the question last asked, and get_question steps before it reads. With 18
// questions and a start of 0 the first one asked is therefore 17, then (17 + 17) % 18 = 16.
TEST_F(Questions, WalkStepsSeventeenAroundTheFile)
{
    static const struct {
        int count;
        int start;
        std::vector<int> order;
    } cases[] = {
        {1, 5, {0, 0, 0}},
        {18, 0, {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 17}},
        {10, INT_MAX, {4, 1, 8, 5}},
        /* A multiple of 17: past the end the walk moves on by one. */
        {17, 3, {4, 5, 6}},
        {17, 16, {0, 1}},
        {34, 0, {17, 1, 18, 2, 19}},
        {34, 33, {0, 17, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        if (infp != nullptr)
            fclose(infp);
        write_file(at("qvxt.dat"), bank_bytes(numbered(c.count)));
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
        next_ques = c.start;
        for (int n : c.order) {
            ASSERT_EQ(get_question(), 0);
            EXPECT_EQ(next_ques, n);
            EXPECT_EQ(std::string(question), "Q" + std::to_string(n));
            EXPECT_EQ(std::string(answer), "A" + std::to_string(n));
        }
    }
}

// 17 is prime, so plain steps of 17 reach every question unless the count is a multiple of it. 18
// and 920 cover the plain case; 17, 34 and 935 = 55 * 17 need the extra step by one.
TEST_F(Questions, ARoundReachesEveryQuestionOnce)
{
    for (int n : {17, 18, 34, 920, 935}) {
        SCOPED_TRACE(n);
        if (infp != nullptr)
            fclose(infp);
        write_file(at("qvxt.dat"), bank_bytes(numbered(n)));
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
        // The start has to be a valid index for the smallest count, 17, because the end of the
        // round is compared with it.
        next_ques = 5;
        std::set<int> asked;
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(get_question(), 0);
            asked.insert(next_ques);
        }
        // n draws giving n distinct numbers means that none came twice and none was left out.
        EXPECT_EQ(asked.size(), static_cast<size_t>(n));
        EXPECT_EQ(next_ques, 5) << "the next round begins where this one did";
    }
}

// Each refusal must also leave infp null, since the other tests take a non-null infp to be an open
// file and close it.
TEST_F(Questions, RefusesAFileWithoutAUsableCount)
{
    static const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"shorter than the count", std::string("\x01\x00", 2)},
        {"count 0", le32(0) + bank_bytes(numbered(1)).substr(4)},
        {"count below 0", le32(static_cast<uint32_t>(-3)) + bank_bytes(numbered(1)).substr(4)},
        {"index past the end", le32(5) + bank_bytes(numbered(1)).substr(4)},
    };
    char name[PATH_SIZE];
    // This has to come before the loop, while the directory holds no question file yet.
    EXPECT_EQ(open_questions(name), -1) << "no file";
    EXPECT_EQ(infp, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("qvxt.dat"), c.bytes);
        EXPECT_EQ(open_questions(name), -1);
        EXPECT_EQ(infp, nullptr);
    }

    write_file(at("qvxt.dat"), bank_bytes(numbered(1)));
    // The directory takes PATH_SIZE - 4 characters with its slash, so it fits by itself, but
    // adding the eight of "qvxt.dat" goes past PATH_SIZE.
    std::string deep = std::string(PATH_SIZE - 5, 'd') + "/";
    snprintf(path, sizeof path, "%s", deep.c_str());
    EXPECT_EQ(open_questions(name), -1) << "a name that does not fit is not opened";
    EXPECT_EQ(infp, nullptr);
}

// Each row damages one field of question 1 out of three and leaves its neighbours whole, so the
// walk must step over it and still deliver a question.
TEST_F(Questions, SkipsADamagedQuestionAndLogsItOnce)
{
    static const struct {
        const char *what;
        // A lambda without captures converts to this plain function pointer, so each row can carry
        // its own damage.
        void (*damage)(std::string &bytes);
        int fault;
    } cases[] = {
        {"question length 0", [](std::string &b) { set_field(b, 1, Q_LENGTH, 0); }, BANK_QUESTION_LENGTH},
        {"question length above 4096", [](std::string &b) { set_field(b, 1, Q_LENGTH, QUESTION_MAX + 1); },
         BANK_QUESTION_LENGTH},
        {"answer length 0", [](std::string &b) { set_field(b, 1, A_LENGTH, 0); }, BANK_ANSWER_LENGTH},
        {"answer length above 128", [](std::string &b) { set_field(b, 1, A_LENGTH, ANSWER_MAX + 1); },
         BANK_ANSWER_LENGTH},
        {"question beyond the end",
         [](std::string &b) { set_field(b, 1, Q_OFFSET, static_cast<int32_t>(b.size())); },
         BANK_QUESTION_OUTSIDE},
        {"answer before the start", [](std::string &b) { set_field(b, 1, A_OFFSET, -1); }, BANK_ANSWER_OUTSIDE},
        {"answer running past the end",
         [](std::string &b) { set_field(b, 1, A_OFFSET, static_cast<int32_t>(b.size()) - 2); },
         BANK_ANSWER_OUTSIDE},
        {"question without its NUL",
         [](std::string &b) { b[static_cast<size_t>(field(b, 1, Q_OFFSET) + field(b, 1, Q_LENGTH) - 1)] = 'x'; },
         BANK_QUESTION_UNTERMINATED},
        {"answer without its NUL",
         [](std::string &b) { b[static_cast<size_t>(field(b, 1, A_OFFSET) + field(b, 1, A_LENGTH) - 1)] = 'x'; },
         BANK_ANSWER_UNTERMINATED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (infp != nullptr)
            fclose(infp);
        std::string bytes = bank_bytes(numbered(3));
        c.damage(bytes);
        write_file(at("qvxt.dat"), bytes);
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
        // Clearing after the file is opened leaves just the lines that get_question causes.
        bbs_log().clear();
        // From 2 the walk goes to 19 % 3 = 1, the damaged question, and from there to 18 % 3 = 0.
        next_ques = 2;

        ASSERT_EQ(get_question(), 0);
        EXPECT_EQ(next_ques, 0) << "the walk goes on past question 1";
        EXPECT_STREQ(question, "Q0");
        EXPECT_STREQ(answer, "A0");
        settle();
        // The log numbers questions from 1, so index 1 appears as question 2.
        EXPECT_EQ(bbs_log(),
                  std::vector<std::string>{std::string("Question 2 of qvxt.dat skipped: ") + bank_status_text(c.fault)});
    }
}

// With nothing readable the walk must end by itself, return -1 and leave both texts empty, so that
// no earlier question stays on show. 17 and 34 check that the walk still reaches each question
// when the count is a multiple of 17.
TEST_F(Questions, GivesUpAfterOneWalkWhenEveryQuestionIsDamaged)
{
    static const struct {
        int count;
        size_t logged; /* distinct questions the walk reaches */
    } cases[] = {{3, 3}, {34, 34}, {17, 17}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        if (infp != nullptr)
            fclose(infp);
        std::string bytes = bank_bytes(numbered(c.count));
        // An answer length of 0 is refused for each entry, while the count and the index stay
        // valid, so open_questions still accepts the file.
        for (int n = 0; n < c.count; n++)
            set_field(bytes, n, A_LENGTH, 0);
        write_file(at("qvxt.dat"), bytes);
        char name[PATH_SIZE];
        ASSERT_EQ(open_questions(name), 0);
        bbs_log().clear();
        next_ques = 0;

        EXPECT_EQ(get_question(), -1);
        EXPECT_STREQ(question, "");
        EXPECT_STREQ(answer, "");
        settle();
        EXPECT_EQ(bbs_log().size(), c.logged);
    }
}

// Letters and digits are hidden while spaces and punctuation show. A full stop in the answer looks
// just like a hidden letter: "St." gives three dots.
TEST_F(Questions, QuestionShowsWithAFreshMaskToEveryPlayer)
{
    static const struct {
        const char *answer;
        const char *mask;
    } cases[] = {
        {"new york", "... ...."},
        {"St. Louis", "... ....."},
        {"R2-D2", "..-.."},
        {"A - B", ". - ."},
        /* Every letter of any script is one ".": Zürich, Αθήνα, "ü" written
         * as u and a combining diaeresis; quotes show; a byte that is not
         * UTF-8 shows as it stands. */
        {"caf\xc3\xa9!", "....!"},
        {"Z\xc3\xbcrich", "......"},
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", "....."},
        {"u\xcc\x88" "ber", "...."},
        {"\xe2\x80\x9cNo\xe2\x80\x9d", "\xe2\x80\x9c..\xe2\x80\x9d"},
        {"a\xff" "b", ".\xff."},
    };
    mark_playing(1, "Ann");
    mark_playing(3, "Bob");
    mark_playing(5, "Cy");
    strcpy(player[1].name, "Ann");
    strcpy(player[3].name, "Bob");
    strcpy(question, "Which one?");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        strcpy(answer, c.answer);
        // Upper-casing as on loading changes ASCII letters only, so the accented and Greek letters
        // reach the mask as they are written.
        strupr(answer);
        display_question(0);
        std::string expect = shown("\\a\\r\\r\\e[0;1;33mNEXT QUESTION :\\r") + "Which one?" +
                             shown("\\e[31;1m\\r") + c.mask + shown("\\e[0m\\r");
        EXPECT_EQ(output(1), expect);
        EXPECT_EQ(output(3), expect);
        EXPECT_EQ(output(5), "") << "a line without a player sees nothing";
    }
}

// The draws are random, so many seeds are tried. The checks on a single clue hold for each seed,
// and the set of first clues is compared once all seeds have run.
TEST_F(Questions, EachClueUncoversAtMostOneCharacterButNeverTheLast)
{
    /* Per clue the characters it uncovers (-1: 0 or 1), and every mask the
     * first clue showed over all the draws. */
    static const struct {
        const char *answer;
        // "ST. LOUIS" has -1 because a clue may draw its full stop, which already looks like a
        // dot, and so change nothing. Short answers get fewer clues: "OK" none, "CAT" one, though
        // a second letter before the last is still hidden. In "A - B" only the A can be uncovered.
        int uncovered[3];
        std::set<std::string> first_clues;
    } cases[] = {
        {"NEW YORK", {1, 1, 1}, {"N.. ....", ".E. ....", "..W ....", "... Y...", "... .O..", "... ..R."}},
        {"ST. LOUIS", {-1, -1, -1},
         {"S.. .....", ".T. .....", "... .....", "... L....", "... .O...", "... ..U..", "... ...I."}},
        {"CAT", {1, 0, 0}, {"C..", ".A."}},
        {"OK", {0, 0, 0}, {".."}},
        {"A - B", {1, 0, 0}, {"A - ."}},
    };
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    strcpy(question, "Which one?");
    // If the search for a character to uncover never ended, the alarm signal would stop the
    // program after 20 seconds instead of leaving the run hanging.
    alarm(20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        size_t len = strlen(c.answer);
        std::set<std::string> first_clues;
        // 200 seeds give each possible first clue ample chance to turn up, which the exact
        // comparison of the sets needs. srand makes every run repeat the same draws.
        for (unsigned seed = 1; seed <= 200; seed++) {
            srand(seed);
            strcpy(answer, c.answer);
            display_question(0);
            std::string mask = last_mask(output(1));
            for (int stage = 1; stage <= 3; stage++) {
                display_question(stage);
                std::string out = output(1);
                // Position 0 means the output starts with the clue heading, so nothing from the
                // question or an earlier clue is left in front of it.
                EXPECT_EQ(out.find(shown("\\r\\e[0;1;33mCLUE \\e[0;1;31m#\\e[33m") + std::to_string(stage) +
                                   "\rWhich one?"),
                          0u);
                std::string next = last_mask(out);
                // The equal length is asserted first because the loop below indexes mask, next and
                // the answer with the same i.
                ASSERT_EQ(next.size(), len);
                int changed = 0;
                for (size_t i = 0; i < len; i++) {
                    if (next[i] == mask[i])
                        continue;
                    changed++;
                    EXPECT_EQ(next[i], c.answer[i]);
                }
                if (c.uncovered[stage - 1] >= 0)
                    EXPECT_EQ(changed, c.uncovered[stage - 1]) << "stage " << stage << " seed " << seed;
                else
                    EXPECT_LE(changed, 1);
                EXPECT_EQ(next[len - 1], '.') << "the last character stays hidden";
                if (stage == 1)
                    first_clues.insert(next);
                // Each clue is compared with the one before it, so changed counts what this stage
                // added and not the total so far.
                mask = next;
            }
        }
        // Equality works both ways: a mask that was never drawn fails as well as one that should
        // not occur.
        EXPECT_EQ(first_clues, c.first_clues);
    }
    // The pending alarm is cancelled so that it cannot end a later test.
    alarm(0);
}

/* The characters of a mask in UTF-8, each as its bytes. */
static std::vector<std::string> characters(const std::string &mask)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < mask.size(); i++) {
        // UTF-8 continuation bytes have 10 as their top two bits, so in \xc3\xbc the first byte
        // opens a character and the second joins it. A continuation byte at the very start opens
        // its own entry, because there is no last entry to extend.
        if ((static_cast<unsigned char>(mask[i]) & 0xc0) == 0x80 && !out.empty())
            out.back() += mask[i];
        else
            out.push_back(std::string(1, mask[i]));
    }
    return out;
}

// Working on characters instead of bytes shows that a clue never splits a letter. Neither answer
// has punctuation and both have at least four letters before the last, so each of the three clues
// uncovers exactly one.
TEST_F(Questions, CluesUncoverWholeCharactersOfAUtf8Answer)
{
    /* ZüRICH as readfile upper-cases Zürich, and Αθήνα: six and five
     * characters, whatever their bytes. */
    static const struct {
        const char *answer;
        std::vector<std::string> chars;
    } cases[] = {
        {"Z\xc3\xbcRICH", {"Z", "\xc3\xbc", "R", "I", "C", "H"}},
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1",
         {"\xce\x91", "\xce\xb8", "\xce\xae", "\xce\xbd", "\xce\xb1"}},
    };
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    strcpy(question, "Which one?");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        std::set<std::string> uncovered;
        for (unsigned seed = 1; seed <= 100; seed++) {
            srand(seed);
            strcpy(answer, c.answer);
            display_question(0);
            std::vector<std::string> mask = characters(last_mask(output(1)));
            ASSERT_EQ(mask, std::vector<std::string>(c.chars.size(), "."));
            for (int stage = 1; stage <= 3; stage++) {
                display_question(stage);
                std::vector<std::string> next = characters(last_mask(output(1)));
                ASSERT_EQ(next.size(), c.chars.size()) << "one mask character per character";
                int changed = 0;
                for (size_t i = 0; i < next.size(); i++) {
                    if (next[i] == mask[i])
                        continue;
                    changed++;
                    EXPECT_EQ(next[i], c.chars[i]) << "a clue uncovers a whole character";
                    uncovered.insert(next[i]);
                }
                EXPECT_EQ(changed, 1) << "stage " << stage << " seed " << seed;
                EXPECT_EQ(next.back(), ".") << "the last character stays hidden";
                mask = next;
            }
        }
        // Over all seeds each character but the last must have been uncovered at least once, so
        // none is out of reach of the draw.
        EXPECT_EQ(uncovered, std::set<std::string>(c.chars.begin(), c.chars.end() - 1));
    }
}

// Both lines get the same question and the same clues; only the form differs. Folding can change
// the length, as \xc3\x9f becomes "ss", but the mask keeps one place per character.
TEST_F(Questions, AnAsciiTerminalIsShownTheQuestionInAscii)
{
    mark_playing(1, "Ann");
    mark_playing(2, "Bob");
    strcpy(player[1].name, "Ann");
    strcpy(player[2].name, "Bob");
    user[2].ansi = 0;
    strcpy(question, "Which city on the Limmat has the Gro\xc3\x9fm\xc3\xbcnster?");
    strcpy(answer, "Z\xc3\xbcRICH");
    // Three clues uncover three of the five letters before the last, so only some seeds bring out
    // the \xc3\xbc. If the draw changes, the assertion below fails and another seed is needed.
    srand(1);
    display_question(0);
    EXPECT_EQ(output(1), shown("\\a\\r\\r\\e[0;1;33mNEXT QUESTION :\\r") + question +
                             shown("\\e[31;1m\\r......\\e[0m\\r"));
    EXPECT_EQ(output(2), "\a\r\rNEXT QUESTION :\rWhich city on the Limmat has the Grossmunster?\r......\r");
    std::string ann, bob;
    for (int stage = 1; stage <= 3; stage++) {
        // Each pass overwrites ann and bob, so after the loop they hold the third clue alone.
        display_question(stage);
        ann = output(1);
        bob = output(2);
    }
    ASSERT_NE(ann.find("\xc3\xbc"), std::string::npos) << "over three clues, seed 1 uncovers the \xc3\xbc";
    std::string folded = last_mask(ann);
    // Two bytes become one letter, which turns the mask Ann saw into the one Bob must see.
    folded.replace(folded.find("\xc3\xbc"), 2, "u");
    EXPECT_NE(bob.find("\r" + folded + "\r"), std::string::npos) << bob;

    who = 2;
    // Showing the third stage again must repeat the letters already uncovered, not draw new ones,
    // or the mask would differ from folded.
    show_display(2, 3);
    EXPECT_NE(output(2).find("Grossmunster?\r" + folded + "\r"), std::string::npos) << "a late joiner too";
}

// A question that fills its buffer, with the display codes and mask added, must still fit in
// out_text. The question gives way, since a player needs the mask.
TEST_F(Questions, TheLongestQuestionIsCutSoTheMaskStillShows)
{
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    memset(question, 'q', QUESTION_MAX - 1);
    question[QUESTION_MAX - 1] = 0;
    strcpy(answer, "NEW YORK");

    display_question(0);

    EXPECT_LT(strlen(out_text), static_cast<size_t>(OUT_TEXT_SIZE));
    std::string out = output(1);
    std::string tail = shown("\\e[31;1m\\r... ....\\e[0m\\r");
    // Without this check a shorter output would make the unsigned subtraction below wrap around.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}
