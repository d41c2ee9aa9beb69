/*
 * test_chat.cpp - saying and whispering to the room, acting, the echo switch
 * and the help screen, as each line of the room receives them.
 */
#include "play_test.h"

#include <cstring>
#include <map>

using Chat = GameWithDataDir;

// The backslashes are doubled, so these strings hold the notation itself; shown() turns it into
// the control characters before a comparison.
static const char SENT[] = "\\e[0;1;33mMessage Sent.\\e[0m\\r";
static const char NOT_IN[] = "\\e[0;1;33mThat person is not in \\e[31mTRIVIA\\e[33m now.\\e[0m\\r";

/* The private message to the addressee, from Ann. */
static std::string from_ann(const char *message)
{
    // The message sits directly between the colour code and the reset, so an empty one leaves the
    // two side by side.
    return "\\e[0;1;33mPrivate message from \\e[31mAnn \\e[31m:\\e[33m " + std::string(message) + "\\e[0m\\r";
}

/* The confirmation to the speaker. */
static std::string sent_to(const char *name)
{
    return "\\e[0;1;33mPrivate message sent to \\e[31m" + std::string(name) + "\\e[0m\\r";
}

/* The room's copy of a line Ann says. */
static std::string ann_says(const char *text) { return "\\e[0;1;31mAnn says : " + std::string(text) + "\\e[0m\\r"; }

// Each case puts players on lines, hands one typed line to whisper_ or say_ as Ann, and compares
// what all the lines received, including those that should stay silent.
TEST_F(Chat, SayAndWhisperReachTheRightLines)
{
    struct chat_case {
        const char *what;
        std::vector<std::pair<int, const char *>> others; /* Ann is on line 1 */
        int echo;
        const char *typed;                                /* "/..." whispers, anything else is said */
        std::map<int, std::string> expect;                /* every line not listed receives nothing */
    };
    // A name must be followed by a space or the end of the line, and the longest one that fits
    // wins. With John and John Smith present, "/john smithers hello" cannot be John Smith, as an
    // "e" follows, so John gets "smithers hello". The bob and bobby cases are run with the names
    // on either line, so that the result cannot hang on which line is looked at first.
    const chat_case cases[] = {
        {"say, echo off", {{3, "Bob"}}, 0, "hi all", {{1, SENT}, {3, ann_says("hi all")}}},
        {"say, echo on", {{3, "Bob"}}, 1, "hi all", {{1, ann_says("hi all")}, {3, ann_says("hi all")}}},
        {"say alone, echo off", {}, 0, "anyone?", {{1, SENT}}},
        {"say alone, echo on", {}, 1, "anyone?", {{1, ann_says("anyone?")}}},
        {"whisper in another case", {{3, "bob"}}, 0, "/Bob hi", {{1, sent_to("bob")}, {3, from_ann("hi")}}},
        {"bob before bobby", {{3, "bob"}, {5, "bobby"}}, 0, "/bobby hi",
         {{1, sent_to("bobby")}, {5, from_ann("hi")}}},
        {"bobby before bob", {{3, "bobby"}, {5, "bob"}}, 0, "/bobby hi",
         {{1, sent_to("bobby")}, {3, from_ann("hi")}}},
        {"bob beside bobby", {{3, "bobby"}, {5, "bob"}}, 0, "/bob hi",
         {{1, sent_to("bob")}, {5, from_ann("hi")}}},
        {"a longer word is no name", {{3, "bob"}}, 0, "/bobx hi", {{1, NOT_IN}}},
        {"name with a space", {{3, "John Smith"}}, 0, "/john smith hello",
         {{1, sent_to("John Smith")}, {3, from_ann("hello")}}},
        {"the longest name that fits", {{3, "John"}, {5, "John Smith"}}, 0, "/john smith hello",
         {{1, sent_to("John Smith")}, {5, from_ann("hello")}}},
        {"the shorter name when the longer does not fit", {{3, "John"}, {5, "John Smith"}}, 0,
         "/john smithers hello", {{1, sent_to("John")}, {3, from_ann("smithers hello")}}},
        {"nothing after the name", {{3, "bob"}}, 0, "/bob", {{1, sent_to("bob")}, {3, from_ann("")}}},
        {"to oneself", {{3, "bob"}}, 0, "/ann psst", {{1, from_ann("psst") + sent_to("Ann")}}},
        {"no such player", {{3, "bob"}}, 0, "/carl hi", {{1, NOT_IN}}},
        {"slash alone", {{3, "bob"}}, 0, "/", {{1, NOT_IN}}},
        {"space before the name", {{3, "bob"}}, 0, "/ bob hi", {{1, NOT_IN}}},
    };
    for (int l = 1; l < 7; l++)
        mark_playing(l, "x");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the names and echo switches of the case before, so that its players do not linger
        // in the room.
        memset(player, 0, sizeof player);
        strcpy(player[1].name, "Ann");
        player[1].echo = c.echo;
        for (const auto &o : c.others)
            strcpy(player[o.first].name, o.second);
        // The speaker is passed in globals: who is the line, buf the typed line, and text the part
        // of it to work on.
        who = 1;
        strcpy(buf, c.typed);
        if (buf[0] == '/') {
            // For a whisper text starts after the slash, at the name; for a say it is the whole
            // line.
            text = buf + 1;
            whisper_();
        } else {
            text = buf;
            say_();
        }
        // Reading every line also empties it, so the next case starts with no output left over.
        for (int l = 0; l < numlines; l++) {
            auto e = c.expect.find(l);
            EXPECT_EQ(output(l), e == c.expect.end() ? "" : shown(e->second.c_str())) << "line " << l;
        }
    }
}

// An action goes to the whole room, the actor included; without any words the actor alone is asked
// for them.
TEST_F(Chat, ActShowsTheActionToEveryoneOrAsksWhatToDo)
{
    // The command is taken in any letter case and the spaces after it are dropped, but those
    // within and after the words stay: ".ACT   jumps  up " shows "Ann jumps  up ". A command
    // followed by spaces alone counts as having no words.
    static const struct {
        const char *typed;
        const char *to_all;   /* to Ann and Bob alike, or null */
        const char *to_actor; /* to Ann only, when to_all is null */
    } cases[] = {
        {".act waves", "\\e[0;1;33mACT\\e[31m*\\e[33m Ann waves\\e[0m\\r", nullptr},
        {".ACT   jumps  up ", "\\e[0;1;33mACT\\e[31m*\\e[33m Ann jumps  up \\e[0m\\r", nullptr},
        {".act    ", nullptr, "\\e[0;1;33mHow do you wish to act?\\r\\e[0m"},
        {".act ", nullptr, "\\e[0;1;33mHow do you wish to act?\\r\\e[0m"},
    };
    mark_playing(1, "Ann");
    mark_playing(2, "Bob");
    strcpy(player[1].name, "Ann");
    strcpy(player[2].name, "Bob");
    // Echo is off, and Ann must still see her own action: the switch governs what she says, not
    // what she acts.
    player[1].echo = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        who = 1;
        // The whole typed line is in buf, command word included, and text is not set here.
        strcpy(buf, c.typed);
        act_();
        EXPECT_EQ(output(1), shown(c.to_all != nullptr ? c.to_all : c.to_actor));
        EXPECT_EQ(output(2), c.to_all != nullptr ? shown(c.to_all) : "");
    }
}

// Flips the switch three times, then says a line to show its effect. The notices must go to the
// asker alone.
TEST_F(Chat, EchoTogglesAndDecidesWhetherTheSpeakerSeesTheirLine)
{
    mark_playing(1, "Ann");
    mark_playing(2, "Bob");
    strcpy(player[1].name, "Ann");
    strcpy(player[2].name, "Bob");
    who = 1;
    // The first step expects 1 because a fresh player record has echo off. The odd number of steps
    // leaves it on for the say that follows.
    static const struct {
        int echo;
        const char *text;
    } steps[] = {
        {1, "\\e[0;1;31mECHO\\e[33m turned on now.\\e[0m\\r"},
        {0, "\\e[0;1;31mECHO\\e[33m now disabled for you.\\e[0m\\r"},
        {1, "\\e[0;1;31mECHO\\e[33m turned on now.\\e[0m\\r"},
    };
    for (const auto &s : steps) {
        echo_();
        EXPECT_EQ(player[1].echo, s.echo);
        EXPECT_EQ(output(1), shown(s.text));
        EXPECT_EQ(output(2), "");
    }
    strcpy(buf, "back again");
    text = buf;
    say_();
    // With echo on, Ann gets the room's copy of her line, and the exact comparison shows that no
    // "Message Sent." comes with it.
    EXPECT_EQ(output(1), shown(ann_says("back again").c_str()));
}

TEST_F(Chat, HelpSendsBothTextsInOrderToTheAskerOnly)
{
    mark_playing(1, "Ann");
    mark_playing(2, "Bob");
    strcpy(player[1].name, "Ann");
    strcpy(player[2].name, "Bob");
    who = 1;
    help_();
    // The output is compared as one string, so a changed order, a gap or anything extra between
    // the two texts fails.
    EXPECT_EQ(
        output(1),
        shown("\\e[0;1;33mSpelling must be exact, with punctuation.\\rThe number of points scored increases with "
              "the number of active players,\\rso you get more points when you compete against other players "
              "than\\rwhen you play alone. It's also a lot more fun!\\r\\rCommands \\e[31m:\\e[0m\\r"
              "  \\e[1;33mscore \\e[31m-  \\e[33msee your score              top  \\e[31m- \\e[33msee top 20 "
              "scores\\r  \\e[33maction \\e[31m- \\e[33mlist of action commands     \\e[33m.act \\e[31m- "
              "\\e[33mACT* command\\r  \\e[33mquit/exit \\e[31m- \\e[33mleave the game           \\e[33mlist "
              "\\e[31m- \\e[33mshow who's playing\\r  \\e[33mecho \\e[31m- \\e[33mtoggle echo setting           "
              "\\e[33m/<user> \\e[31m- \\e[33mwhisper to <user>\\r  \\e[33mskip \\e[31m- \\e[33mif all players "
              "type skip, play goes to the next question.\\r\\r\\e[0m"));
    // Bob is in the room too, and nothing of the help may reach him.
    EXPECT_EQ(output(2), "");

    /* With the lenient match the first line says what it forgives. */
    settings.answer_match = ANSWER_LENIENT;
    help_();
    std::string lenient = output(1);
    const std::string forgiven = shown("\\e[0;1;33mLetter case, accents, spaces and punctuation do not count, and one "
                                       "slip\\ris forgiven in an answer of six letters or more.\\rThe number of points");
    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with the lenient wording. The expected text runs on into the next sentence to show
    // where the usual help resumes.
    EXPECT_EQ(lenient.rfind(forgiven, 0), 0u) << lenient;
    // The settings are global and outlive this test, so the exact match is put back.
    settings.answer_match = ANSWER_EXACT;
}
