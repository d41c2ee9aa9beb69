/* Line and user lookup over the real segment, task names, case conversion
 * and date texts. */
#include "bbs.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

/* Bob on line 3, Bobby on 5, Twin on 2 and 7, Zed on slot 40 (past the 8
 * lines the BBS runs), and Ghost's account left on idle line 6. */
class Lookup : public BbsTest {
protected:
    void SetUp() override
    {
        BbsTest::SetUp();
        host_open_line(3, "Bob", 80, 1, 'n');
        host_open_line(5, "Bobby", 80, 1, 'n');
        host_open_line(2, "Twin", 80, 1, 'n');
        host_open_line(7, "Twin", 80, 1, 'n');
        host_open_line(40, "Zed", 80, 1, 'n');
        snprintf(acnt[6].username, USERNAME_SIZE, "Ghost");
        user[6].state = 0;
    }
};

TEST_F(Lookup, FinduserByNumberOrByTheLongestName)
{
    static char untouched[] = "(untouched)";
    struct {
        const char *text;
        int line;
        const char *rest; /* null: rest keeps its value */
    } cases[] = {
        {"12 hello", 12, "hello"},
        {"64 hi", -1, "hi"},
        {"007x", 7, "x"},
        {"3", 3, ""},
        {"6 boo", 6, "boo"},
        {"63\t \tlast", 63, "last"},
        {"99999999999999999999999 x", -1, "x"},
        {"bobby hi", 5, "hi"},
        {"BOB hi", 3, "hi"},
        {"bobx", -1, nullptr},
        {"bobb", -1, nullptr},
        {"bob,hi", 3, ",hi"},
        {"bob", 3, ""},
        {"Bob \t  hi", 3, "hi"},
        {"bobby2", -1, nullptr},
        {"twin hello", 2, "hello"},
        {"zed hi", 40, "hi"},
        {"ghost hi", -1, nullptr},
        {"-3 x", -1, nullptr},
        {"", -1, nullptr},
    };
    for (auto &c : cases) {
        char text[64];
        snprintf(text, sizeof text, "%s", c.text);
        char *rest = untouched;
        EXPECT_EQ(finduser(text, &rest), c.line) << c.text;
        if (c.rest == nullptr) {
            // Compares the pointers, not the texts, so even a rest set to an equal string
            // elsewhere would fail.
            EXPECT_EQ(rest, untouched) << c.text;
        } else {
            // rest has to point into the caller's own buffer, not at a copy.
            EXPECT_GE(rest, text) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        }
        EXPECT_EQ(finduser(text, nullptr), c.line) << c.text;
    }
}

TEST_F(Lookup, FinduserComparesTheWholeUsername)
{
    /* Names longer than 32 characters, up to one that fills all 236 bytes of
     * its field, the line-feed byte ('m' here, a letter) right behind it. */
    std::string forty = "Bartholomew Fitzgerald Worthington-Smyth";
    ASSERT_EQ(forty.size(), 40u);
    std::string full(USERNAME_SIZE, 'L');
    struct {
        const char *what;
        std::string username;
        std::string text;
        int line;
        const char *rest;
    } cases[] = {
        {"a 40-character name", forty, forty + " hi", 9, "hi"},
        {"in another case", forty, "bartholomew fitzgerald worthington-smyth, hi", 9, ", hi"},
        {"its first 32 characters", forty, forty.substr(0, 32) + " hi", -1, nullptr},
        {"its first 39 characters", forty, forty.substr(0, 39) + " hi", -1, nullptr},
        {"a name one short of filling the field", full.substr(1), full.substr(1) + " go", 9, "go"},
        {"a name filling the field", full, full + " go", 9, "go"},
        {"the byte behind the field is no part of it", full, full + "m go", -1, nullptr},
        {"one short of the full name", full, full.substr(1) + " go", -1, nullptr},
    };
    // The line is opened without a name because each case writes the username field byte by byte.
    host_open_line(9, "", 80, 1, 'n');
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(acnt[9].username, 0, USERNAME_SIZE);
        // memcpy fills all 236 bytes for the longest name; snprintf would give up the last one for
        // a NUL.
        memcpy(acnt[9].username, c.username.data(), c.username.size());
        // A comparison running past the full field would read this 'm' as part of the name and
        // wrongly accept the text that ends in "m go".
        acnt[9].linefeed = 'm';
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back(0);
        static char untouched[] = "(untouched)";
        char *rest = untouched;
        EXPECT_EQ(finduser(text.data(), &rest), c.line);
        EXPECT_STREQ(rest, c.rest != nullptr ? c.rest : untouched);
    }
}

TEST_F(Lookup, CheckTcbNamesSkipsOnlyTheCallersLine)
{
    who = 2;
    snprintf(user[2].name, TCB_NAME_SIZE, "Q-TRIVIA");
    snprintf(user[6].name, TCB_NAME_SIZE, "old");
    // An idle line's task name still counts, which is why "OLD" is found.
    user[6].state = 0;
    memcpy(user[4].name, "ABCDEFGHIJ", TCB_NAME_SIZE); /* no NUL in the field */
    snprintf(user[20].name, TCB_NAME_SIZE, "far");
    struct {
        const char *name;
        int found;
    } cases[] = {
        {"q-trivia", 0}, {"OLD", 1}, {"abcdefghij", 1}, {"abcdefghi", 0}, {"abcdefghijk", 0},
        {"far", 0},      {"", 1},    {"Q-TRIVI", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(check_tcb_names(c.name), c.found) << c.name;

    snprintf(user[5].name, TCB_NAME_SIZE, "q-Trivia");
    EXPECT_EQ(check_tcb_names("Q-TRIVIA"), 1);
    who = 5;
    EXPECT_EQ(check_tcb_names("Q-TRIVIA"), 1) << "line 2 still has it";
}

TEST_F(Lookup, SetTcbNameStoresNineCharactersAndPadsWithNul)
{
    struct {
        const char *name;
        const char stored[TCB_NAME_SIZE];
    } cases[] = {
        {"ABCDEFGHIJKL", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0}},
        {"ABCDEFGHI", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0}},
        {"Q-TRIVIA", {'Q', '-', 'T', 'R', 'I', 'V', 'I', 'A', 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    who = 4;
    for (auto &c : cases) {
        // The 'Z' filling shows any byte that set_tcb_name fails to pad with NUL.
        memset(user[4].name, 'Z', TCB_NAME_SIZE);
        // Guards the memory outside the name: the 'Y' must survive even a name of twelve
        // characters.
        user[4].bbs_0[0] = 'Y';
        set_tcb_name(c.name);
        EXPECT_EQ(memcmp(user[4].name, c.stored, TCB_NAME_SIZE), 0) << c.name;
        EXPECT_EQ(user[4].bbs_0[0], 'Y');
        EXPECT_EQ(user[3].name[0], 0) << "only line who is written";
    }
}

TEST_F(Lookup, CaseConversionInPlace)
{
    // Only ASCII letters change. The bytes 0xe9 and 0xc9 stay as they are in both directions,
    // while the 't' between them becomes 'T'.
    struct {
        const char *in, *upper, *lower;
    } cases[] = {
        {"Abc 9z", "ABC 9Z", "abc 9z"},
        {"", "", ""},
        {"\xe9t\xc9!", "\xe9T\xc9!", "\xe9t\xc9!"},
        {"Q-Trivia_1", "Q-TRIVIA_1", "q-trivia_1"},
    };
    for (auto &c : cases) {
        char s[32];
        snprintf(s, sizeof s, "%s", c.in);
        EXPECT_EQ(strupr(s), 0);
        EXPECT_STREQ(s, c.upper);
        // strupr has overwritten s, so the input is copied in again before strlwr.
        snprintf(s, sizeof s, "%s", c.in);
        EXPECT_EQ(strlwr(s), 0);
        EXPECT_STREQ(s, c.lower);
    }
}

TEST_F(Lookup, StrtotimReadsMonthDayYearAndAnOptionalTime)
{
    // Years above 1900 lose 1900, so 97 and 1997 give the same time. Midnight on 12/25/97 is
    // 883008000, and 18:30 adds 66600 seconds to make 883074600. An hour without minutes is
    // refused. The month -2147483648 fits an int, but the month less one, as struct tm counts it,
    // does not, so the answer is -1.
    struct {
        const char *tz;
        const char *text;
        long long when;
    } cases[] = {
        {"UTC", "12/25/1997 18:30", 883074600},
        {"UTC", "12/25/97 18:30", 883074600},
        {"UTC", "12/25/97\t 18:30", 883074600},
        {"UTC", "12/25/97", 883008000},
        {"UTC", "12/25/97 18", -1},
        {"UTC", "12/25", -1},
        {"UTC", "", -1},
        {"UTC", "Dec 25 1997", -1},
        {"UTC", "13/1/97", 883612800},          /* month 13 is January of the next year */
        {"UTC", "3/0/97", 857088000},           /* day 0 is the last day of February */
        {"UTC", "1/1/1901", -2177452800},
        {"UTC", "1/1/1900", 57749241600},       /* 1900 is taken as years since 1900 */
        {"UTC", "2147483648/1/97", -1},
        {"UTC", "-2147483648/1/97", -1},
        {"EST5EDT", "7/4/2000 12:00", 962730000}, /* standard time, even in summer */
        {"EST5EDT", "1/4/2000 12:00", 947005200},
    };
    for (auto &c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take up the zone just set. In EST5EDT noon is 17:00 UTC on both
        // dates; summer time would make the July value 3600 smaller.
        tzset();
        EXPECT_EQ(static_cast<long long>(strtotim(c.text)), c.when) << c.tz << " " << c.text;
    }
}
