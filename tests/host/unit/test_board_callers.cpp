/* Other systems' callers in-process: their names (name@TAG, cut to fit,
 * never the tag), which no local caller may take, and the options that
 * list the systems and the door codes. */
#include "accounts/names.h"
#include "base/options.h"
#include "files.h"

#include <gtest/gtest.h>

// Checks how a caller from another system is named, and how the options that list such systems and
// the door codes are read. board_caller_name trims the name, cuts it to leave room for '@' and the
// tag, and returns null or the reason for a refusal. name_reserved_word has to recognise that same
// form, so that a local name cannot pass for such a caller. The option tests run a config file and
// a command line through options_parse, and try door_code_split alone for the rule a door code
// must meet.
TEST(BoardNames, TheCallersNameIsCutToFitWithItsTagAndNeverTheTag)
{
    struct row {
        std::string name, tag;
        const char *full;    /* null: refused */
        const char *problem; /* the start of the reason */
    } rows[] = {
        {"Ann", "BRD", "Ann@BRD", nullptr},
        {"  Ann Lee ", "BRD", "Ann Lee@BRD", nullptr},
        /* 26 characters and "@BRD" make 30. */
        {"Bartholomew Longfellow the Third", "BRD", "Bartholomew Longfellow the@BRD", nullptr},
        {"Bartholomew Longfellow the Third", "ABCDEFGHIJ", "Bartholomew Longfel@ABCDEFGHIJ", nullptr},
        /* A cut that ends in a blank loses the blank too. */
        {"Bartholomew Longfellow X", "ABCDEFGHIJ", "Bartholomew Longfel@ABCDEFGHIJ", nullptr},
        {"Bartholomew Longfe Y", "ABCDEFGHIJ", "Bartholomew Longfe@ABCDEFGHIJ", nullptr},
        /* Letters beyond A to Z are cut whole. */
        {"Zoë Ångström-Østergååå", "BRD", "Zoë Ångström-Østergå@BRD", nullptr},
        {"", "BRD", nullptr, "A caller from another system needs a name."},
        {"   ", "BRD", nullptr, "A caller from another system needs a name."},
        {"ann@home", "BRD", nullptr, "A name from another system has no '@'."},
        {"Ann\x1b[2J", "BRD", nullptr, "A user name is made of printable characters."},
        {"Ann", "", nullptr, "a tag has 1 to 10 characters"},
        {"Ann", "ABCDEFGHIJK", nullptr, "a tag has 1 to 10 characters"},
        {"Ann", "B-D", nullptr, "a tag is made of the letters A to Z and digits"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name + " of " + r.tag);
        std::string full;
        const char *problem = board_caller_name(r.name, r.tag, &full);
        if (r.full == nullptr) {
            ASSERT_NE(problem, nullptr);
            // The whole reason is compared, so a row has to give its full text.
            EXPECT_STREQ(problem, r.problem);
            continue;
        }
        ASSERT_EQ(problem, nullptr) << problem;
        EXPECT_EQ(full, r.full);
        // The limit counts bytes, not letters: "Zoë Ångström-Østergå" takes 25 bytes and "@BRD" 4,
        // which makes 29. One more "å" needs two bytes and would make 31, so that name ends a byte
        // short of 30 rather than in half a letter.
        EXPECT_LE(full.size(), NAME_LEN_MAX);
    }
}

TEST(BoardNames, NoLocalCallerMayTakeTheFormOfAnotherSystemsCaller)
{
    // The tag counts in either case, and what follows the last '@' is the tag: "a@b@C1" is
    // reserved through "C1".
    for (const char *name : {"Ann@BRD", "ann@brd", "Zed@ELSEWHERE", "a@b@C1"})
        EXPECT_TRUE(name_reserved_word(name)) << name;
    // These stay free because one side of the '@' is missing or the tag is not valid: "B-D" has a
    // hyphen, "ABCDEFGHIJK" has 11 characters, " Lee" has a blank.
    for (const char *name : {"Ann", "Ann@", "@BRD", "Ann@B-D", "Ann@ABCDEFGHIJK", "Ann @ Lee"})
        EXPECT_FALSE(name_reserved_word(name)) << name;
    EXPECT_TRUE(name_of_board("Ann@brd", "BRD"));
    EXPECT_FALSE(name_of_board("Ann@BRD", "NAM"));
    EXPECT_FALSE(name_of_board("Ann", "BRD"));
}

TEST(BoardOptions, SystemsAndDoorCodesAreTakenFromTheCommandLineAndTheFile)
{
    scratch_dir d;
    ASSERT_TRUE(write_file(d.file("vantord.conf"), "rlogin = 0.0.0.0:513\n"
                                                   "rlogin-system = BRD:192.0.2.7:brd secret\n"
                                                   "door-code = t=trivia\n"));
    std::vector<std::string> words = {"vantord", "--config", d.file("vantord.conf"), "--rlogin-system",
                                      "NAM:[::1]::menu", "--door-code", "E=echo"};
    // argv points into the strings of words, so words must not change or go away while argv is in
    // use.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    // The closing null ends the array as for main, and is not counted in the argc passed below,
    // which is words.size().
    argv.push_back(nullptr);
    host_options o;
    std::string why;
    ASSERT_EQ(options_parse(static_cast<int>(words.size()), argv.data(), &o, &why), 0) << why;
    EXPECT_EQ(o.rlogin.addr, "0.0.0.0");
    EXPECT_EQ(o.rlogin.port, 513);
    // The command line adds to the file's list instead of replacing it, and the file's entry
    // stands first.
    EXPECT_EQ(o.rlogin_systems, (std::vector<std::string>{"BRD:192.0.2.7:brd secret", "NAM:[::1]::menu"}));
    EXPECT_EQ(o.door_codes, (std::vector<std::string>{"t=trivia", "E=echo"}));
}

TEST(BoardOptions, ADoorCodeIsAKeyAndOneWord)
{
    struct row {
        const char *entry;
        int ok;
        char key;
        const char *code;
    } rows[] = {
        {"T=trivia", 1, 'T', "trivia"},
        {"t=Trivia-2", 1, 'T', "Trivia-2"},
        {"7=x", 1, '7', "x"},
        {"T=", 0, 0, ""},
        {"=trivia", 0, 0, ""},
        {"TT=trivia", 0, 0, ""},
        {"T=two words", 0, 0, ""},
        {"T=a/b", 0, 0, ""},
        {"#=trivia", 0, 0, ""},
        {"T=abcdefghijabcdefghijabcdefghijab", 1, 'T', "abcdefghijabcdefghijabcdefghijab"},
        {"T=abcdefghijabcdefghijabcdefghijabc", 0, 0, ""},
    };
    for (const row &r : rows) {
        char key = 0;
        std::string code;
        // The key and code of a refused row are placeholders that are not compared.
        ASSERT_EQ(door_code_split(r.entry, &key, &code) == 0, r.ok == 1) << r.entry;
        if (r.ok) {
            // A letter key comes back as a capital, while the code keeps its case: "t=Trivia-2"
            // gives 'T' and "Trivia-2".
            EXPECT_EQ(key, r.key);
            EXPECT_EQ(code, r.code);
        }
    }
    std::vector<std::string> words = {"vantord", "--door-code", "T=two words"};
    std::vector<char *> argv = {&words[0][0], &words[1][0], &words[2][0], nullptr};
    host_options o;
    std::string why;
    EXPECT_EQ(options_parse(3, argv.data(), &o, &why), -1);
    EXPECT_EQ(why, "--door-code takes KEY=CODE, KEY a letter or digit and CODE a word of up to 32 characters");
}
