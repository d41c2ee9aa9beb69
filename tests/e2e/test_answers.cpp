/* Answers as people type them, end to end on a bank of its own: with
 * answer_match = lenient a plain "zurich" takes Zürich and the room is shown
 * the file's spelling, in ASCII to a terminal that shows nothing else; with
 * exact the same line is chat. On a real terminal the mask of a UTF-8 answer
 * has one "." per character, and its clues uncover whole characters. */
#include "e2e_run.h"

#include "program.h"
#include "tmux_term.h"

#include <fstream>

/* The question, and as a terminal that shows ASCII only is shown it. */
static const char ZURICH_QUESTION[] = "Which Swiss city has the Grossm\xc3\xbcnster and the Fraum\xc3\xbcnster?";
static const char ZURICH_QUESTION_ASCII[] = "Which Swiss city has the Grossmunster and the Fraumunster?";

class Answers : public game_test {
protected:
    /* Make the bank the one question given, and the settings file settings
     * (none when empty). */
    bool set_up(const char *question, const char *answer, const std::string &settings)
    {
        std::ofstream(d.file("questions.txt")) << "Q: " << question << "\nA: " << answer << "\n";
        if (!settings.empty())
            std::ofstream(d.file("qvxt.cfg")) << settings;
        return d.ok && run_program({build_path("tools/qvxt-mkdat"), "-o", d.file("qvxt.dat"), d.file("questions.txt")})
                           .exited_with(0);
    }

    /* Every caller leaves, and everything under vantord has settled. */
    void leave(const std::vector<tn_client *> &callers)
    {
        for (tn_client *c : callers) {
            c->send("quit\r\n");
            EXPECT_TRUE(c->wait_text("Your choice: "));
        }
        expect_settled(v);
    }
};

TEST_F(Answers, LenientTakesAPlainZurichAndTheRoomSeesTheFilesSpelling)
{
    ASSERT_TRUE(set_up(ZURICH_QUESTION, "Z\xc3\xbcrich", "answer_match = lenient\n"));
    ASSERT_TRUE(start());
    tn_client ann, cy, dee;
    dee.ttype = "dumb"; /* a terminal that shows ASCII only */
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(call_in(cy, v.port, "Cy Player"));
    ASSERT_TRUE(call_in(dee, v.port, "Dee Player"));
    for (tn_client *c : {&ann, &cy, &dee})
        ASSERT_TRUE(join_game(*c));
    display q;
    ASSERT_TRUE(wait_display(ann, &q));
    EXPECT_EQ(q.question, ZURICH_QUESTION);
    EXPECT_EQ(q.mask, "......");
    /* Dee came in after it was shown, so clue 1 is the first she sees: as
     * Cy sees it, in ASCII. */
    display clue;
    do
        ASSERT_TRUE(wait_display(cy, &clue));
    while (clue.stage != 1);
    std::string ascii_mask = clue.mask;
    if (ascii_mask.find("\xc3\xbc") != std::string::npos)
        ascii_mask.replace(ascii_mask.find("\xc3\xbc"), 2, "u");
    EXPECT_TRUE(dee.wait_text(std::string("CLUE #1\r\n") + ZURICH_QUESTION_ASCII + "\r\n" + ascii_mask + "\r\n"))
        << testing::PrintToString(dee.text.substr(dee.cursor));

    ann.send("zurich\r\n");
    ASSERT_TRUE(ann.wait_text("YOU GOT IT!  2 POINTS ADDED TO YOUR SCORE!"));
    EXPECT_TRUE(cy.wait_text("Ann Player GOT IT RIGHT FOR 2 POINTS.\r\nThe answer is : Z\xc3\xbcrich\x1b[0m"));
    EXPECT_TRUE(dee.wait_text("Ann Player GOT IT RIGHT FOR 2 POINTS.\r\nThe answer is : Zurich\r\n"));
    EXPECT_EQ(dee.raw.find('\x1b'), std::string::npos) << "no colours for the plain terminal";
    EXPECT_EQ(dee.raw.find("\xc3\xbc"), std::string::npos) << "nor UTF-8";
    leave({&ann, &cy, &dee});
}

TEST_F(Answers, ExactLeavesAPlainZurichToTheChat)
{
    ASSERT_TRUE(set_up(ZURICH_QUESTION, "Z\xc3\xbcrich", ""));
    ASSERT_TRUE(start());
    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player"));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(join_game(bob));
    display q;
    ASSERT_TRUE(wait_display(bob, &q));

    ann.send("zurich\r\n");
    ASSERT_TRUE(bob.wait_text("Ann Player says : zurich"));
    ASSERT_TRUE(ann.wait_text("Message Sent."));
    ann.send("Z\xc3\xbcrich\r\n");
    ASSERT_TRUE(ann.wait_text("YOU GOT IT!  1 POINTS ADDED TO YOUR SCORE!"));
    EXPECT_TRUE(bob.wait_text("Ann Player GOT IT RIGHT FOR 1 POINTS.\r\nThe answer is : Z\xc3\xbcRICH"))
        << "upper-cased, as the exact match always shows it";
    EXPECT_EQ(plain(bob.text).find("GOT IT RIGHT"), plain(bob.text).rfind("GOT IT RIGHT"));
    leave({&ann, &bob});
}

/* The characters of a screen row, each as its UTF-8 bytes. */
static std::vector<std::string> characters(const std::string &row)
{
    std::vector<std::string> out;
    for (char ch : row) {
        if ((static_cast<unsigned char>(ch) & 0xc0) == 0x80 && !out.empty())
            out.back() += ch;
        else
            out.push_back(std::string(1, ch));
    }
    return out;
}

TEST_F(Answers, TheMaskOfAUtf8AnswerOnARealTerminal)
{
    /* Αθήνα: five letters, each two bytes. */
    const std::vector<std::string> letters = {"\xce\x91", "\xce\xb8", "\xce\xae", "\xce\xbd", "\xce\xb1"};
    std::string athens;
    for (const std::string &l : letters)
        athens += l;
    ASSERT_TRUE(set_up("What is the name of the Greek capital, in Greek letters?", athens.c_str(), ""));
    ASSERT_TRUE(start());
    {
        tn_client first;
        ASSERT_TRUE(call_in(first, v.port, "Gus Player", false));
        first.close_now();
    }
    ASSERT_TRUE(v.wait_log("line free"));
    tmux_term term(d.file("tmux.sock"));
    std::vector<std::string> shown;
    ASSERT_TRUE(term.start("telnet 127.0.0.1 " + std::to_string(v.port)));
    ASSERT_TRUE(term.wait_text({"User name:"}, &shown)) << rows_text(shown);
    term.type("Gus Player");
    term.keys({"Enter"});
    ASSERT_TRUE(term.wait_text({"Password:"}, &shown)) << rows_text(shown);
    term.type(TEST_PASSWORD);
    term.keys({"Enter"});
    ASSERT_TRUE(term.wait_text({"Your choice:"}, &shown)) << rows_text(shown);
    term.type("t");

    /* The question, then each clue at its time: the mask row (two below
     * the header, the question between) keeps five characters, and each
     * clue uncovers one more whole letter, never the last. */
    ASSERT_TRUE(term.wait_text({"NEXT QUESTION :"}, &shown, 20000)) << rows_text(shown);
    std::vector<std::string> mask = characters(row_below(shown, "NEXT QUESTION :", 2));
    ASSERT_EQ(mask, std::vector<std::string>(5, ".")) << rows_text(shown);
    for (int clue = 1; clue <= 3; clue++) {
        const std::string head = "CLUE #" + std::to_string(clue);
        ASSERT_TRUE(term.wait_text({head}, &shown, 20000)) << rows_text(shown);
        std::vector<std::string> next = characters(row_below(shown, head, 2));
        ASSERT_EQ(next.size(), letters.size()) << rows_text(shown);
        int uncovered = 0;
        for (size_t i = 0; i < next.size(); i++) {
            if (next[i] == mask[i])
                continue;
            uncovered++;
            EXPECT_EQ(next[i], letters[i]) << "a whole letter where its dot was";
        }
        EXPECT_EQ(uncovered, 1) << head << "\n" << rows_text(shown);
        EXPECT_EQ(next.back(), ".");
        mask = next;
    }
    term.type("quit");
    term.keys({"Enter"});
    ASSERT_TRUE(term.wait_text({"Your choice:"}, &shown)) << rows_text(shown);
    expect_settled(v);
}
