/*
 * test_actions.cpp - the action file as the loader reads it, the templates
 * it refuses, carrying an action out, and the keyword list.
 */
#include "play_test.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

using Actions = GameWithDataDir;

// Checks action files from their text to their effect on the players' lines. The helpers below
// build a file and the texts it should become; load_action_file() loads it, and loaded_actions()
// gives the list back for comparison. Later tests put players on lines, set who to the one who
// types, call check_action() or show_actions_(), and read each line's output. Loading replaces the
// list, so the rows of a table do not affect each other, but the BBS log grows until it is
// cleared.
typedef std::vector<std::string> texts;

/* A long text as the file holds it: lines of 70 characters, each but the
 * last continued with a backslash. */
static std::string continued(const std::string &text)
{
    std::string lines;
    // The backslash and line feed go before each later piece, so the last piece has none even when
    // the length is a multiple of 70. A text of 150 characters gives pieces of 70, 70 and 10. With
    // its backslash a full piece is 71 characters, short of the 79 at which the loader cuts a
    // line.
    for (size_t at = 0; at < text.size(); at += 70)
        lines += (at > 0 ? "\\\n" : "") + text.substr(at, 70);
    return lines;
}

/* The six lines of one action, each line one text. */
static std::string action_lines(const std::string &keyword, const std::string &tail = "")
{
    // The order is keyword, solo text for the actor, solo text for the room, text for the target,
    // for the actor and for the room. tail lengthens the sixth text alone, which lets a case bring
    // it to an exact length.
    return keyword + "\nYou " + keyword + ".\n%s " + keyword + "s.\n%s " + keyword + "s you.\nYou " + keyword +
           " %s.\n%s " + keyword + "s %s." + tail + "\n";
}

/* The action of action_lines as it is loaded. */
static texts loaded(const std::string &keyword)
{
    // The keyword is kept bare, while each of the five texts gains one "\r" where its line ended.
    return {keyword,
            "You " + keyword + ".\r",
            "%s " + keyword + "s.\r",
            "%s " + keyword + "s you.\r",
            "You " + keyword + " %s.\r",
            "%s " + keyword + "s %s.\r"};
}

// An empty line where a new text should begin ends the loading, so "bow" after it is lost, and an
// action cut short by it is dropped. After a backslash, an empty line just ends the text. A line
// of exactly 79 characters acts as if its line feed were such an empty line: "%s hugs %s." has 11
// characters and 68 marks make it 79, so hug loads and bow does not. With carriage returns, the
// backslash is no longer last on its line, so it stays in the text and joins nothing.
TEST_F(Actions, TheFileIsReadInTextsOfJoinedLines)
{
    const std::string l79(79, 'x');
    const struct {
        const char *what;
        std::string file;
        std::vector<texts> expect;
    } cases[] = {
        {"one text per line", action_lines("hug"), {loaded("hug")}},
        {"a text continued over three lines with a comment between",
         "wave\nYou wave \\\n# left out\nand wave \\\nagain.\n%s waves.\n%s waves at you.\nYou wave at %s.\n"
         "%s waves at %s.\n",
         {{"wave", "You wave and wave again.\r", "%s waves.\r", "%s waves at you.\r", "You wave at %s.\r",
           "%s waves at %s.\r"}}},
        {"comments before, between and after actions",
         "# actions\n" + action_lines("hug") + "#\n" + action_lines("bow") + "# end\n",
         {loaded("hug"), loaded("bow")}},
        {"the last action lacks its sixth text", action_lines("hug") + "bow\nYou bow.\n%s bows.\n%s bows.\nYou bow.\n",
         {loaded("hug")}},
        {"an empty line between actions", action_lines("hug") + "\n" + action_lines("bow"), {loaded("hug")}},
        {"a continued text ended by an empty line",
         "hug\nYou hug \\\n\n%s hugs.\n%s hugs you.\nYou hug %s.\n%s hugs %s.\n",
         {{"hug", "You hug \r", "%s hugs.\r", "%s hugs you.\r", "You hug %s.\r", "%s hugs %s.\r"}}},
        {"a 79-character sixth text", action_lines("hug", std::string(79 - 11, '!')) + action_lines("bow"),
         {{"hug", "You hug.\r", "%s hugs.\r", "%s hugs you.\r", "You hug %s.\r",
           "%s hugs %s." + std::string(79 - 11, '!') + "\r"}}},
        {"a 79-character third text", "hug\nYou hug.\n" + l79 + "\n%s hugs you.\nYou hug %s.\n%s hugs %s.\n", {}},
        {"a longer line is cut into texts of 79",
         "hug\nYou hug.\n" + l79 + "%s hugs.\n%s hugs you.\nYou hug %s.\n",
         {{"hug", "You hug.\r", l79 + "\r", "%s hugs.\r", "%s hugs you.\r", "You hug %s.\r"}}},
        {"carriage returns before the line feeds",
         "hug\r\nYou hug \\\r\n%s hugs.\r\n%s hugs you.\r\nYou hug %s.\r\n%s hugs %s.\r\n",
         {{"hug\r", "You hug \\\r\r", "%s hugs.\r\r", "%s hugs you.\r\r", "You hug %s.\r\r", "%s hugs %s.\r\r"}}},
        {"no final line feed", action_lines("hug").substr(0, action_lines("hug").size() - 1), {loaded("hug")}},
        {"an empty file", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load_action_file(c.file);
        EXPECT_EQ(loaded_actions(), c.expect);
        EXPECT_TRUE(bbs_log().empty());
    }
}

// The index in text is also the place in the list of six, where 0 is the keyword. Template 1 is
// sent as it stands, so a "%" in it is harmless. Templates 2 to 4 are given one name and template
// 5 two; using fewer names than given is accepted, using more is refused.
TEST_F(Actions, UnfitTemplatesAreRefusedByKeywordAndTheRestLoads)
{
    /* Each template of "bad" is replaced in turn; "ok" follows it in the file. */
    const struct {
        const char *what;
        int text;                 /* 1 to 5: which template */
        std::string tmpl;
        const char *why;          /* null when the action loads */
    } cases[] = {
        {"a %d", 3, "%s gives you %d hugs.", "a conversion other than %s"},
        {"a width", 4, "You hug %5s.", "a conversion other than %s"},
        {"a % at the end", 2, "%s hugs 100%", "a conversion other than %s"},
        {"three names in the room text", 5, "%s hugs %s and %s.", "more %s than names"},
        {"two names in the target text", 3, "%s hugs %s.", "more %s than names"},
        {"%% and fewer names than given", 5, "100%% hugs.", nullptr},
        {"the solo text is no format", 1, "You hug 100% and %d.", nullptr},
        /* Formatted with two 31-character names the room text fills cb to the
         * last byte (with its "\r"), or one byte more. */
        {"the longest room text", 5, continued(std::string(999 - 62 - 1, 'r') + "%s%s"), nullptr},
        {"a room text a byte too long", 5, continued(std::string(999 - 62, 'r') + "%s%s"), "a text too long"},
        {"a text too long to gather", 1, continued(std::string(OUT_TEXT_SIZE - 1, 'c')), "a text too long"},
        {"the longest text gathered", 1, continued(std::string(OUT_TEXT_SIZE - 2, 'c')), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        texts bad = {"bad", "You hug.", "%s hugs.", "%s hugs you.", "You hug %s.", "%s hugs %s."};
        bad[static_cast<size_t>(c.text)] = c.tmpl;
        std::string file;
        for (const auto &t : bad)
            file += t + "\n";
        bbs_log().clear();
        // A good action follows the bad one to show that a refusal skips one action and the loader
        // finds the start of the next.
        load_action_file(file + action_lines("ok"));
        // The refusal reaches bbs_log() when the BBS serves its requests, so the log is read after
        // settle().
        settle();
        if (c.why == nullptr) {
            ASSERT_EQ(loaded_actions().size(), 2u);
            EXPECT_TRUE(bbs_log().empty());
        } else {
            EXPECT_EQ(loaded_actions(), std::vector<texts>{loaded("ok")});
            EXPECT_EQ(bbs_log(), std::vector<std::string>{"Action 'bad' of qvxt.act refused: " + std::string(c.why)});
        }
    }
}

// Compares the file's own line count with what the loader made of it. QVXT_SOURCE_DIR must be set
// in the environment, since the path is built from it.
TEST_F(Actions, TheBundledFileLoadsEveryActionWhole)
{
    std::string source = std::string(getenv("QVXT_SOURCE_DIR")) + "/data/qvxt.act";
    std::ifstream in(source);
    int lines = 0;
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#')
            lines++;
    // A file that cannot be opened yields no lines, and this stops the test there.
    ASSERT_GT(lines, 0);
    load_action_file(read_file(source));
    settle();
    std::vector<texts> all = loaded_actions();
    EXPECT_GE(all.size(), 30u);
    // Thirty actions need 180 lines. The equation breaks if an empty line ends the loading early,
    // if an action is refused, or if a text is continued, because a continued text takes two or
    // more lines. The bundled file must therefore keep each text on one line.
    EXPECT_EQ(6 * static_cast<int>(all.size()), lines) << "every text of the file is in an action";
    EXPECT_TRUE(bbs_log().empty());
    static const char *const commands[] = {"skip", "exit", "quit", "score", "list", "top", "action", "help"};
    for (const auto &a : all) {
        SCOPED_TRACE(a[0]);
        for (const char *c : commands)
            EXPECT_NE(a[0], c) << "a keyword the dispatch takes first is never reached";
        // A space or comma would end the typed keyword early, and a "\r" left by a CR LF line
        // ending would become part of the keyword, so no typed line could match it.
        EXPECT_EQ(a[0].find_first_of(" ,\r"), std::string::npos);
    }
}

TEST_F(Actions, NoFileMeansNoActions)
{
    // SetUp() left the list empty and the directory without an action file, so a null list
    // afterwards shows that nothing was added.
    load_actions();
    EXPECT_EQ(action, nullptr);
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    who = 1;
    show_actions_();
    EXPECT_EQ(output(1), shown("\\e[0;1;33mNo action commands active now.\\r\\e[0m"));
    // Zero tells the caller that the line is no action, so it can be treated as something else.
    EXPECT_EQ(check_action("hug"), 0);
}

// Spaces and commas before the keyword are skipped, but just one is taken after it, so a second
// space becomes part of the name. A following "at", "for" or "to" is dropped only with a space
// behind it: "hug at" looks for a player called "at", while "hug at " has nothing left and acts
// alone. Names match in either case and are shown as the record spells them.
TEST_F(Actions, ALineCarriesOutTheActionAloneOrAtAPlayer)
{
    const std::string solo_ann = "You hug yourself.\r", solo_room = "Ann hugs everyone in sight.\r";
    const std::string at_bob[] = {"You hug Bob.\r", "Ann gives you a big hug.\r", "Ann hugs Bob.\r"};
    /* Ann's text when the rest of the line names nobody in the game. */
    auto nobody = [](const std::string &name) {
        return shown(("\\e[0;1;31m'\\e[33m" + name + "\\e[31m'\\e[33m is not in TRIVIA now.\\e[0m\\r").c_str());
    };
    const struct {
        std::string line;
        int result;
        std::string ann, bob, cy;
    } cases[] = {
        {"hug", 1, solo_ann, solo_room, solo_room},
        {"HUG", 1, solo_ann, solo_room, solo_room},
        {"hug,", 1, solo_ann, solo_room, solo_room},
        {"hug ", 1, solo_ann, solo_room, solo_room},
        {" ,hug", 1, solo_ann, solo_room, solo_room},
        {"hug bob", 1, at_bob[0], at_bob[1], at_bob[2]},
        {"hug at bob", 1, at_bob[0], at_bob[1], at_bob[2]},
        {"hug FOR bob", 1, at_bob[0], at_bob[1], at_bob[2]},
        {"hug to BOB", 1, at_bob[0], at_bob[1], at_bob[2]},
        {"hug,bob", 1, at_bob[0], at_bob[1], at_bob[2]},
        {"hug  bob", 1, nobody(" bob"), "", ""},
        {"hug bob ", 1, nobody("bob "), "", ""},
        {"hug at", 1, nobody("at"), "", ""},
        {"hug at ", 1, solo_ann, solo_room, solo_room},
        {"hug ann", 1, "You hug Ann.\rAnn gives you a big hug.\r", "Ann hugs Ann.\r", "Ann hugs Ann.\r"},
        {std::string(71, ' ') + "hug bob", 1, at_bob[0], at_bob[1], at_bob[2]},
        {std::string(72, ' ') + "hug bob", 1, nobody("bo"), "", ""},
        {"hug bob" + std::string(80, 'x'), 1, nobody("bob" + std::string(71, 'x')), "", ""},
        {"hugs", 0, "", "", ""},
        {"kiss bob", 0, "", "", ""},
        {"   ", 0, "", "", ""},
        {", ,", 0, "", "", ""},
    };
    load_action_file("hug\nYou hug yourself.\n%s hugs everyone in sight.\n%s gives you a big hug.\nYou hug %s.\n"
                     "%s hugs %s.\n");
    mark_playing(1, "Ann");
    // The longest refusal quotes a 74-character name and shows 98 characters in all, so a narrower
    // line would break it and spoil the comparison.
    acnt[1].width = 128; /* the longest answer unwrapped */
    mark_playing(3, "Bob");
    mark_playing(5, "Cy");
    strcpy(player[1].name, "Ann");
    strcpy(player[3].name, "Bob");
    strcpy(player[5].name, "Cy");
    for (const auto &c : cases) {
        SCOPED_TRACE("'" + c.line + "'");
        who = 1;
        EXPECT_EQ(check_action(c.line.c_str()), c.result);
        EXPECT_EQ(output(1), c.ann);
        EXPECT_EQ(output(3), c.bob);
        EXPECT_EQ(output(5), c.cy);
    }
}

TEST_F(Actions, OfTwoActionsWithOneKeywordTheLaterIsUsedAndBothListed)
{
    // Both actions have the same keyword but different texts, so the answer tells which of them
    // was found.
    load_action_file(action_lines("hug") + "hug\nYou squeeze.\n%s squeezes.\n%s squeezes you.\nYou squeeze %s.\n"
                                           "%s squeezes %s.\n");
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    who = 1;
    EXPECT_EQ(check_action("hug"), 1);
    EXPECT_EQ(output(1), "You squeeze.\r");
    show_actions_();
    // A column is 18 wide: three letters and 15 spaces.
    std::string column = "hug" + std::string(15, ' ');
    EXPECT_EQ(output(1), shown("\\e[0;1;33mAction commands currently active :\\e[31m\\r") + column + column + "\r" +
                             shown("\\e[0m"));
}

// Four columns make a row, and the fourth is followed by its own "\r". Exactly four keywords
// therefore end with two of them, the row's and the closing one, while five put "a1" alone on a
// second row. A keyword of 20 characters is cut to 18 and leaves no gap before the next.
TEST_F(Actions, TheListRunsFromTheLastActionInColumnsOfEighteen)
{
    const std::string header = shown("\\e[0;1;33mAction commands currently active :\\e[31m\\r");
    const std::string end = shown("\\r\\e[0m");
    /* A keyword's column. */
    auto col = [](const std::string &k) { return k + std::string(18 - k.size(), ' '); };
    const std::string k20 = "abcdefghijklmnopqrst";
    const struct {
        const char *what;
        std::vector<std::string> keywords; /* in file order */
        std::string list;
    } cases[] = {
        {"three", {"wave", "hug", "kiss"}, col("kiss") + col("hug") + col("wave") + end},
        {"four", {"a1", "b2", "c3", "d4"}, col("d4") + col("c3") + col("b2") + col("a1") + "\r" + end},
        {"five", {"a1", "b2", "c3", "d4", "e5"}, col("e5") + col("d4") + col("c3") + col("b2") + "\r" + col("a1") + end},
        {"20 and 3 characters", {k20, "hug"}, col("hug") + k20.substr(0, 18) + end},
    };
    mark_playing(1, "Ann");
    strcpy(player[1].name, "Ann");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file;
        for (const auto &k : c.keywords)
            file += action_lines(k);
        load_action_file(file);
        who = 1;
        show_actions_();
        EXPECT_EQ(output(1), header + c.list);
    }
}
