/*
 * test_match.cpp - whether a typed line takes the question, by the exact and
 * the lenient match, and the room's texts when it does.
 */
#include "play_test.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

/* Load a question's answer as readfile does: upper-cased for the exact
 * match, as the file spells it for the lenient one and the room. */
static void set_answer(const char *spelling)
{
    strcpy(answer_spelling, spelling);
    strcpy(answer, spelling);
    strupr(answer);
}

/* Whether typed takes the answer under rule. */
static int taken(int rule, const char *typed)
{
    settings.answer_match = rule;
    return answer_taken(typed);
}

TEST(AnswerMatch, EachRuleOfTheLenientMatchAndItsEdges)
{
    static const struct {
        const char *answer, *typed;
        int exact, lenient;
    } rows[] = {
        /* Letter case, in every script. */
        {"Paris", "PARIS", 1, 1},
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", "\xce\x91\xce\x98\xce\x89\xce\x9d\xce\x91", 0, 1}, /* Αθήνα, ΑΘΉΝΑ */
        {"\xce\xa3\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82",                                  /* Σίσυφος */
         "\xce\xa3\xce\x8a\xce\xa3\xce\xa5\xce\xa6\xce\x9f\xce\xa3", 0, 1},                         /* ΣΊΣΥΦΟΣ */
        {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", 0,
         1}, /* Москва, москва */
        {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "moskva", 0, 0},
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", "\xce\xb1\xce\xb8\xce\xb7\xce\xbd\xce\xb1", 0, 0}, /* no tonos: Greek keeps its marks */
        /* Each folded mark, and a mark written apart. */
        {"Pel\xc3\xa9", "pele", 0, 1},
        {"Z\xc3\xbcrich", "zurich", 0, 1},
        {"Zurich", "Z\xc3\xbcrich", 0, 1},
        {"Z\xc3\xbcrich", "Zu\xcc\x88rich", 0, 1},
        {"Cura\xc3\xa7" "ao", "curacao", 0, 1},
        {"Espa\xc3\xb1" "a", "espana", 0, 1},
        {"\xc3\x85ngstr\xc3\xb6m", "angstrom", 0, 1},
        {"Troms\xc3\xb8", "tromso", 0, 1},
        {"Stra\xc3\x9f" "e", "strasse", 0, 1},
        {"STRA\xe1\xba\x9e" "E", "strasse", 0, 1},
        {"\xc3\x86sir", "aesir", 0, 1},
        {"\xc5\x92" "dipus", "oedipus", 0, 1},
        {"Pel\xc3\xa9", "Pel\xc3\xa9", 1, 1},
        /* & is and. */
        {"Rock & Roll", "rock and roll", 0, 1},
        {"Rock and Roll", "rock&roll", 0, 1},
        {"AT&T", "at&t", 1, 1},
        {"AT&T", "atandt", 0, 1},
        /* A leading article, left out of both; only as a word, only with more after it. */
        {"The Beatles", "beatles", 0, 1},
        {"Beatles", "the beatles", 0, 1},
        {"A Tale of Two Cities", "tale of two cities", 0, 1},
        {"An Inspector Calls", "inspector calls", 0, 1},
        {"The Who", "an who", 0, 1},
        {"The The", "the", 0, 1},
        {"The", "the", 1, 1},
        {"A", "a", 1, 1},
        {"A", "an", 0, 0},
        {"Anvil", "vil", 0, 0},
        {"Theremin", "remin", 0, 0},
        /* Spaces and the punctuation . , ' " - : ; ! ? left out; others stay. */
        {"St. Louis", "st louis", 0, 1},
        {"St. Louis", "stlouis", 0, 1},
        {"O'Neill", "o neill", 0, 1},
        {"O\xe2\x80\x99Neill", "O'Neill", 0, 1},
        {"Spider-Man", "spiderman", 0, 1},
        {"\"Jaws\"", "jaws", 0, 1},
        {"Yes: No; Maybe!", "yes no maybe?", 0, 1},
        {"AC/DC", "acdc", 0, 0},
        /* One slip at 5 letters is a miss; at 6, each kind is forgiven. */
        {"Paris", "pari", 0, 0},
        {"Paris", "parris", 0, 0},
        {"Paris", "paros", 0, 0},
        {"Paris", "pairs", 0, 0},
        {"Zurich", "zurch", 0, 1},
        {"Zurich", "zuurich", 0, 1},
        {"Zurich", "zurech", 0, 1},
        {"Zurich", "zuirch", 0, 1},
        {"Zurich", "urich", 0, 1},
        {"Zurich", "zurichs", 0, 1},
        {"The Who", "the whom", 0, 0},
        {"Shakespeare", "Shakespere", 0, 1},
        /* Two slips. */
        {"Shakespeare", "shakspere", 0, 0},
        {"Zurich", "zuirhc", 0, 0},
        {"Zurich", "zurichss", 0, 0},
        /* Numbers: a comma between digits goes; a decimal point and a minus
         * sign stay; no slip is forgiven in a number, nor in a digit. */
        {"1,000", "1000", 0, 1},
        {"1000", "1,000", 0, 1},
        {"1000000", "1000001", 0, 0},
        {"1000000", "100000", 0, 0},
        {"1000000", "10000000", 0, 0},
        {"-1000000", "1000000", 0, 0},
        {"3.14", "314", 0, 0},
        {"3.14", "3.14", 1, 1},
        {"-40", "40", 0, 0},
        {"-40", "\xe2\x88\x92" "40", 0, 1},
        {"Apollo 11", "apollo 12", 0, 0},
        {"Apollo 11", "apolo 11", 0, 1},
        {"Apollo 11", "apollo 111", 0, 0},
        {"Apollo 11", "apollo 1", 0, 0},
        {"Apollo 13", "apollo 31", 0, 0},
        {"Apollo 13", "apoll1o 3", 0, 0},
        /* Never part of a line, nor a line around the answer. */
        {"Air", "chair", 0, 0},
        {"Chair", "air", 0, 0},
        {"Chair", "chair please", 0, 0},
        {"Paris", "i think it is paris", 0, 0},
        {"Shakespeare", "william shakespeare", 0, 0},
        /* Empty and space-only lines; an answer that folds to nothing is
         * typed as it stands. */
        {"Paris", "", 0, 0},
        {"Paris", "   ", 0, 0},
        {"Paris", "\t.", 0, 0},
        {"?", "?", 1, 1},
        {"?!", "", 0, 0},
        {"?!", "!?", 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string("answer '") + r.answer + "', typed '" + r.typed + "'");
        set_answer(r.answer);
        EXPECT_EQ(taken(ANSWER_EXACT, r.typed), r.exact);
        EXPECT_EQ(taken(ANSWER_LENIENT, r.typed), r.lenient);
    }
    settings.answer_match = ANSWER_EXACT;
}

TEST(AnswerMatch, TheLongestAnswerFoldsWholeAndAnOverlongLineIsAMiss)
{
    std::string ands(ANSWER_MAX - 1, '&'), words;
    for (int i = 0; i < ANSWER_MAX - 1; i++)
        words += "and ";
    set_answer(ands.c_str());
    EXPECT_EQ(taken(ANSWER_LENIENT, words.c_str()), 1) << "every & of the longest answer is three letters";
    EXPECT_EQ(taken(ANSWER_LENIENT, (ands + "&").c_str()), 0);
    set_answer("and");
    EXPECT_EQ(taken(ANSWER_LENIENT, std::string(TYPED_MAX, '&').c_str()), 0);
    EXPECT_EQ(taken(ANSWER_LENIENT, std::string(4 * TYPED_MAX, '&').c_str()), 0);
    settings.answer_match = ANSWER_EXACT;
}

TEST(AnswerMatch, TheAsciiFormOfAText)
{
    static const struct {
        const char *text, *ascii;
    } rows[] = {
        {"Z\xc3\xbcrich, Pel\xc3\xa9 and \xc3\x85ngstr\xc3\xb6m", "Zurich, Pele and Angstrom"},
        {"Stra\xc3\x9f" "e, \xc3\x86sir, \xc5\x92" "dipus", "Strasse, AEsir, OEdipus"},
        {"Zu\xcc\x88rich", "Zurich"},
        {"O\xe2\x80\x99Neill \xe2\x80\x9cJaws\xe2\x80\x9d \xe2\x80\x93 1\xc2\xa0" "000\xe2\x80\xa6",
         "O'Neill \"Jaws\" - 1 000."},
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1 \xd0\x9c\xd0\xbe", "????? ??"},
        {"\x1b[31;1m\xff" "ok", "\x1b[31;1m?ok"},
    };
    for (const auto &r : rows) {
        char out[64];
        SCOPED_TRACE(r.text);
        EXPECT_EQ(ascii_form(r.text, out, sizeof out), static_cast<int>(strlen(r.ascii)));
        EXPECT_STREQ(out, r.ascii);
    }
    char small[5];
    EXPECT_EQ(ascii_form("Z\xc3\xbcrich", small, sizeof small), 4);
    EXPECT_STREQ(small, "Zuri") << "cut to the room there is";
}

using LenientRound = GameWithDataDir;

TEST_F(LenientRound, TheRoomIsShownTheAnswerAsTheFileSpellsIt)
{
    local_init();
    admit(1, "Ann");
    admit(2, "Bob");
    admit(3, "Cy");
    user[3].ansi = 0; /* Cy's terminal shows ASCII only */
    set_answer("Z\xc3\xbcrich");

    /* Ann types zurich: chat with the exact match, her right answer with
     * the lenient one, and the room sees the file's spelling. */
    static const struct {
        int rule, answered;
        const char *to_bob; /* in the notation of the game's texts */
        const char *to_cy;
    } cases[] = {
        {ANSWER_EXACT, 0, "\\e[0;1;31mAnn says : zurich\\e[0m\\r", "Ann says : zurich\r"},
        {ANSWER_LENIENT, 1, "\\e[31;1mAnn GOT IT RIGHT FOR 2 POINTS.\\rThe answer is : Z\xc3\xbcrich\\e[0m\\r\\r",
         "Ann GOT IT RIGHT FOR 2 POINTS.\rThe answer is : Zurich\r\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        settings.answer_match = c.rule;
        answered = 0;
        who = 1;
        strcpy(buf, "zurich");
        handle_line();
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(output(2), shown(c.to_bob));
        EXPECT_EQ(output(3), c.to_cy) << "ASCII only, and no colours either";
        settle();
    }
    settings.answer_match = ANSWER_EXACT;
}

/* One question of the bundled bank. */
struct bank_question {
    std::string question, answer;
};

/* The bundled bank's questions in the order the compiled file holds them. */
static std::vector<bank_question> bundled_bank()
{
    std::vector<bank_question> all;
    const char *source = getenv("QVXT_SOURCE_DIR");
    if (source == nullptr)
        return all;
    std::istringstream in(read_file(std::string(source) + "/data/questions.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "Q: ") == 0)
            all.push_back({line.substr(3), ""});
        else if (line.compare(0, 3, "A: ") == 0 && !all.empty())
            all.back().answer = line.substr(3);
    }
    return all;
}

/* text folded as the lenient match folds it. */
static std::vector<uint32_t> folded(const std::string &text)
{
    uint32_t out[FOLD_MAX];
    int n = fold_answer(text.c_str(), out, FOLD_MAX);
    return std::vector<uint32_t>(out, out + (n > 0 ? n : 0));
}

/* Whether question gives answer away: some run of its words folds to what
 * the answer folds to. */
static bool gives_away(const std::string &question, const std::string &answer)
{
    std::vector<std::vector<uint32_t>> words;
    std::istringstream in(question);
    for (std::string w; in >> w;)
        words.push_back(folded(w));
    std::vector<uint32_t> want = folded(answer);
    for (size_t i = 0; i < words.size(); i++) {
        std::vector<uint32_t> run;
        for (size_t j = i; j < words.size() && run.size() < want.size(); j++) {
            run.insert(run.end(), words[j].begin(), words[j].end());
            if (run == want)
                return true;
        }
    }
    return false;
}

TEST(BundledBank, AnswersGivenBackTheirNaturalFormsAreTakenAsTypedAndNotGivenAway)
{
    /* Each answer the bank spells as people do, with what a player types. */
    static const struct {
        const char *answer, *typed;
    } natural[] = {
        {"the Mayflower", "mayflower"}, {"the Silk Road", "silk road"},       {"the Hindenburg", "Hindenburg"},
        {"the Black Death", "black death"}, {"the Milky Way", "milky way"},   {"the Great Red Spot", "great red spot"},
        {"The Beatles", "beatles"},     {"The Big Bang Theory", "big bang theory"}, {"the Louvre", "louvre"},
        {"Trafalgar Square", "trafalgar square"}, {"the Prado", "prado"},     {"the Uffizi", "uffizi"},
        {"Pel\xc3\xa9", "pele"},        {"Bront\xc3\xab", "bronte"},          {"Flamb\xc3\xa9", "flambe"},
        {"Dal\xc3\xad", "dali"},        {"Gaud\xc3\xad", "gaudi"},
    };
    /* How far back in the walk a question may give an answer away. */
    const int WINDOW = 60;
    std::vector<bank_question> bank = bundled_bank();
    ASSERT_GT(bank.size(), static_cast<size_t>(WINDOW));
    int count = static_cast<int>(bank.size());
    std::vector<int> walk = {0};
    while (static_cast<int>(walk.size()) < round_length(count))
        walk.push_back(next_in_walk(walk.back(), count));
    ASSERT_EQ(static_cast<int>(walk.size()), count) << "one round plays every question";

    for (const auto &n : natural) {
        SCOPED_TRACE(n.answer);
        size_t at = 0;
        while (at < walk.size() && bank[walk[at]].answer != n.answer)
            at++;
        ASSERT_LT(at, walk.size()) << "the bank holds the answer";
        EXPECT_TRUE(lenient_match(n.answer, n.typed));
        EXPECT_TRUE(lenient_match(n.answer, n.answer));
        const bank_question &q = bank[walk[at]];
        EXPECT_FALSE(gives_away(q.question, q.answer)) << q.question;
        for (int k = 1; k <= WINDOW; k++) {
            const bank_question &before = bank[walk[(at + walk.size() - k) % walk.size()]];
            const bank_question &after = bank[walk[(at + k) % walk.size()]];
            EXPECT_FALSE(gives_away(before.question, q.answer)) << k << " before: " << before.question;
            EXPECT_FALSE(folded(before.answer) == folded(q.answer)) << k << " before has the same answer";
            EXPECT_FALSE(gives_away(q.question, after.answer)) << k << " after: " << after.answer;
        }
    }
}
