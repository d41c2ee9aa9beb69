/* Typing while the room talks, on a real terminal: tmux runs telnet to
 * vantord, and the caller there logs in, picks from the menu with hot keys,
 * and types into the game while other players' lines arrive. What the
 * terminal shows is read back from tmux after every step. */
#include "e2e_run.h"

#include "tmux_term.h"

#include <cctype>

class Typing : public game_test {
protected:
    /* Register name with the login helper and hang up, then call in again
     * from the terminal and log in there by typing; paging off, so that no
     * page end holds the game's lines. */
    bool terminal_caller(tmux_term &term, const std::string &name)
    {
        {
            tn_client first;
            if (!call_in(first, v.port, name))
                return false;
            first.close_now();
        }
        std::vector<std::string> shown;
        if (!v.wait_log("line free") || !term.start("telnet 127.0.0.1 " + std::to_string(v.port)) ||
            !term.wait_text({"User name:"}, &shown))
            return false;
        term.type(name);
        term.keys({"Enter"});
        if (!term.wait_text({"Password:"}, &shown))
            return false;
        term.type(TEST_PASSWORD);
        term.keys({"Enter"});
        if (!term.wait_text({"Paging (now on)", "Your choice:"}, &shown))
            return false;
        term.type("p");
        return term.wait_text({"Paging (now off)"}, &shown);
    }
};

/* The last row of the screen, and whether the cursor is at its end. */
static bool last_row_is(tmux_term &term, const std::vector<std::string> &rows, const std::string &text)
{
    std::string want = text.substr(0, text.find_last_not_of(' ') + 1);
    int x = -1, y = -1;
    return !rows.empty() && rows.back() == want && term.cursor(&x, &y) &&
           y == static_cast<int>(rows.size()) - 1 && x == static_cast<int>(text.size());
}

TEST_F(Typing, ASlowTypistKeepsTheWholeLineWhileOthersChat)
{
    ASSERT_TRUE(start());
    tmux_term term(d.file("tmux.sock"));
    ASSERT_TRUE(terminal_caller(term, "Slow Sam"));
    std::vector<std::string> shown;
    /* A hot key: the door starts on the key alone. */
    term.type("t");
    ASSERT_TRUE(term.wait_text({"You are in TRIVIA all by yourself."}, &shown, 15000)) << rows_text(shown);

    tn_client ann, bob;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(call_in(bob, v.port, "Bob Player"));
    ASSERT_TRUE(join_game(bob));
    ASSERT_TRUE(term.wait_text({"NEXT QUESTION :"}, &shown, 20000)) << rows_text(shown);
    const char *answer = answer_of(row_below(shown, "NEXT QUESTION :", 1));
    ASSERT_NE(answer, nullptr) << rows_text(shown);

    /* One key at a time, and a line from the room after each. */
    std::string typed;
    for (size_t i = 0; answer[i] != '\0'; i++) {
        typed += static_cast<char>(tolower(static_cast<unsigned char>(answer[i])));
        term.type(typed.substr(i));
        tn_client &speaker = i % 2 == 0 ? ann : bob;
        const std::string said = "line " + std::to_string(i);
        speaker.send(said + "\r\n");
        const std::string heard = (i % 2 == 0 ? "Ann Player" : "Bob Player") + std::string(" says : ") + said;
        bool whole = term.wait_rows(
            [&](const std::vector<std::string> &rows) {
                /* A clue may come between them too. */
                bool came = false;
                for (size_t r = 0; r + 1 < rows.size(); r++)
                    came = came || rows[r] == heard;
                return came && last_row_is(term, rows, typed);
            },
            &shown);
        ASSERT_TRUE(whole) << "typed \"" << typed << "\", then " << heard << "\n" << rows_text(shown);
    }
    for (const std::string &r : shown)
        EXPECT_EQ(r.find(typed.substr(0, 1) + "line"), std::string::npos) << "no typed text runs into a line";
    term.keys({"Enter"});
    ASSERT_TRUE(term.wait_text({"YOU GOT IT!"}, &shown)) << rows_text(shown);
    EXPECT_TRUE(ann.wait_text("Slow Sam GOT IT RIGHT"));

    term.type("quit");
    term.keys({"Enter"});
    ASSERT_TRUE(term.wait_text({"Your choice:"}, &shown)) << rows_text(shown);
    for (tn_client *c : {&ann, &bob}) {
        c->send("quit\r\n");
        EXPECT_TRUE(c->wait_text("Your choice: "));
    }
    expect_settled(v);
}

TEST_F(Typing, TheArrowsRecallAndEditLinesInTheGameAndAtTheMenu)
{
    ASSERT_TRUE(start());
    tmux_term term(d.file("tmux.sock"));
    ASSERT_TRUE(terminal_caller(term, "Slow Sam"));
    std::vector<std::string> shown;
    term.type("t");
    ASSERT_TRUE(term.wait_text({"You are in TRIVIA all by yourself."}, &shown, 15000)) << rows_text(shown);
    tn_client ann;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(join_game(ann));
    ASSERT_TRUE(term.wait_text({"Ann Player just materialized."}, &shown)) << rows_text(shown);

    term.type("hello there");
    term.keys({"Enter"});
    ASSERT_TRUE(ann.wait_text("Slow Sam says : hello there"));
    /* Up brings the line back; Home, Delete, End and Left edit it. */
    term.keys({"Up"});
    ASSERT_TRUE(term.wait_rows([&](const std::vector<std::string> &r) { return last_row_is(term, r, "hello there"); },
                               &shown))
        << rows_text(shown);
    term.keys({"Home", "DC", "End", "Left"});
    term.type("!");
    ASSERT_TRUE(term.wait_rows([&](const std::vector<std::string> &r) { return !r.empty() && r.back() == "ello ther!e"; },
                               &shown))
        << rows_text(shown);
    term.keys({"Enter"});
    EXPECT_TRUE(ann.wait_text("Slow Sam says : ello ther!e")) << "one finished line goes to the door";

    term.type("quit");
    term.keys({"Enter"});
    ASSERT_TRUE(term.wait_text({"Your choice:"}, &shown)) << rows_text(shown);
    /* The game's lines stay in the game: at the menu Up brings none back. */
    term.keys({"Up", "Up"});
    usleep(300000);
    EXPECT_EQ(term.rows().back(), "Your choice:") << "a line typed in the game came back at the menu";

    /* Hot keys off in the settings: then a key waits for Enter. */
    term.type("s");
    ASSERT_TRUE(term.wait_text({"Hot keys (a menu key without Enter): on"}, &shown)) << rows_text(shown);
    term.type("h");
    ASSERT_TRUE(term.wait_text({"Hot keys (a menu key without Enter): off"}, &shown)) << rows_text(shown);
    term.type("q");
    ASSERT_TRUE(term.wait_rows([&](const std::vector<std::string> &r) { return !r.empty() && r.back() == "Your choice: q"; },
                               &shown))
        << rows_text(shown);
    usleep(300000);
    EXPECT_EQ(term.rows().back(), "Your choice: q") << "nothing happens before Enter";
    term.keys({"Enter"});
    ASSERT_TRUE(term.wait_text({"Main menu"}, &shown)) << rows_text(shown);
    /* The menus' own line comes back, and nothing older; Down goes back to
     * the empty line. */
    term.keys({"Up", "Up"});
    ASSERT_TRUE(term.wait_rows([&](const std::vector<std::string> &r) { return !r.empty() && r.back() == "Your choice: q"; },
                               &shown))
        << rows_text(shown);
    term.keys({"Down"});
    ASSERT_TRUE(term.wait_rows([&](const std::vector<std::string> &r) { return !r.empty() && r.back() == "Your choice:"; },
                               &shown))
        << rows_text(shown);
    std::string accounts = read_file(v.state + "/accounts");
    size_t sam = accounts.find("\nSlow Sam\t");
    ASSERT_NE(sam, std::string::npos) << accounts;
    EXPECT_EQ(accounts.substr(accounts.find('\n', sam + 1) - 2, 2), "\tn") << "the setting is kept";

    ann.send("quit\r\n");
    EXPECT_TRUE(ann.wait_text("Your choice: "));
    expect_settled(v);
}

TEST_F(Typing, ACallerInTheGameIsToldTheBbsIsShuttingDown)
{
    ASSERT_TRUE(start());
    tn_client ann;
    ASSERT_TRUE(call_in(ann, v.port, "Ann Player"));
    ASSERT_TRUE(join_game(ann));
    size_t in_game = ann.text.size();
    ASSERT_EQ(kill(v.pid, SIGTERM), 0);
    ASSERT_TRUE(ann.wait_text("The BBS is shutting down."));
    EXPECT_TRUE(ann.wait_closed(15000));
    /* The notice, then the game's last words: the table it shows a leaver. */
    size_t told = ann.text.find("The BBS is shutting down.", in_game);
    size_t left = find_words(ann.text, "The top 20 scores so far are", in_game);
    EXPECT_NE(left, std::string::npos) << plain(ann.text.substr(in_game));
    EXPECT_LT(told, left) << plain(ann.text.substr(in_game));
    int status = v.wait_exit(15000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const std::string &l : log_lines(v, "door T (QUORVIX Trivia) ended: "))
        EXPECT_NE(l.find("exit status 0"), std::string::npos) << l;
}
