/*
 * test_browser.cpp - the web page in a real browser: headless Chromium,
 * driven through chromedriver by browser.py, plays the game with the page's
 * xterm.js, reads the screen through its buffer, and meets a telnet caller
 * in the game room. The screenshots stay in the build's tests/web/.
 */
#include "web_run.h"

#include <fstream>
#include <sys/stat.h>

class Browser : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, so v goes before d, which start_web_bbs() is given
    // along with it.
    game_dir d;
    game_host v;
};

/* The lines of the screen the browser printed, after its "terminal:" line. */
static std::vector<std::string> screen_lines(const std::string &out)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // The <= lets at reach the end of the text, so output ending in a newline gives a last empty
    // line, and empty output gives one empty line.
    while (at <= out.size()) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // Trailing blanks are dropped so that the tests can compare whole lines exactly; a line of
        // blanks becomes empty.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return lines;
}

// A missing file gives -1, which fails a minimum-size check without a separate test for existence.
static off_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST_F(Browser, ANewCallerRegistersPicksTheGameAndSeesTheQuestionWithItsMask)
{
    int port = start_web_bbs(v, d, 4);
    ASSERT_GT(port, 0) << v.log();
    std::string shot = artifact("browser-game");
    std::vector<std::string> steps{"resize:900,560"};
    for (const std::string &s : register_and_play("Web Caller"))
        steps.push_back(s);
    // Waits for the heading, a question line and a line whose first mark is a dot, the same three
    // lines that are picked out of the output below.
    steps.push_back("regex:NEXT QUESTION :\\n.+\\n *\\.[^\\n]*$");
    steps.push_back("shot");
    program_result r = run_browser(port, shot, steps);
    ASSERT_TRUE(r.exited_with(0)) << r.out << v.log();

    std::vector<std::string> lines = screen_lines(r.out);
    // Starting at lines.size() means "not found" and makes the ASSERT_LT below fail. The loop has
    // no break, so the last heading wins when an older question is still on the screen.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == "NEXT QUESTION :")
            head = i;
    ASSERT_LT(head + 2, lines.size()) << r.out;
    const std::string &question = lines[head + 1];
    // The test can't know which question will come up, so it looks up the answer by the question's
    // text and works out the mask from that.
    const char *answer = answer_of(question);
    ASSERT_NE(answer, nullptr) << "not a question of the bank: " << question;
    EXPECT_EQ(lines[head + 2], mask_of(answer)) << r.out;

    /* The host was told the terminal's type and the size it had after the
     * window's resize. */
    int cols = 0, rows = 0;
    // sscanf matches from the first character, so the "terminal:" line has to open the output.
    ASSERT_EQ(sscanf(r.out.c_str(), "terminal: %dx%d", &cols, &rows), 2) << r.out;
    EXPECT_TRUE(v.wait_log(", " + std::to_string(cols) + "x" + std::to_string(rows) + ", ansi)"))
        << "the login line should show the browser's " << cols << "x" << rows << "\n"
        << v.log();
    EXPECT_GT(file_size(shot), 10000) << shot;
}

TEST_F(Browser, ResizingTheWindowTellsTheHostTheTerminalsNewWidth)
{
    int port = start_web_bbs(v, d, 4);
    ASSERT_GT(port, 0) << v.log();
    std::vector<std::string> steps = register_and_play("Web Resizer");
    /* Stop at the menu, then make the window smaller and ask for the
     * settings, which show the width the host has for the terminal. */
    steps.resize(steps.size() - 2);
    // The settings are opened once before the resize and once after it. Between them, q and the
    // wait for the prompt bring the caller back to the menu, where the second s is typed.
    steps.insert(steps.end(), {"type:s", "wait:Width: the terminal's (", "type:q",
                               "wait:Your choice: ", "resize:640,420", "type:s", "wait:Width: the terminal's ("});
    program_result r = run_browser(port, artifact("browser-resize"), steps);
    ASSERT_TRUE(r.exited_with(0)) << r.out << v.log();
    int cols = 0, rows = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "terminal: %dx%d", &cols, &rows), 2) << r.out;
    std::string told = "Width: the terminal's (" + std::to_string(cols) + " columns)";
    // The search from the front finds the width before the resize, the one from the back the width
    // after it. Equal positions mean that there was only one, or none.
    size_t first = r.out.find("Width: the terminal's (");
    size_t last = r.out.rfind("Width: the terminal's (");
    ASSERT_NE(first, last) << r.out;
    // Compares in place, closing text included: with 80 columns the output must read "(80
    // columns)" at that spot.
    EXPECT_EQ(r.out.compare(last, told.size(), told), 0) << "after the resize the host should have " << told << "\n"
                                                         << r.out;
    // If both widths were equal, the check above would pass even when the host had never heard of
    // the resize.
    EXPECT_NE(r.out.compare(first, told.size(), told), 0) << "the width before the resize should differ\n" << r.out;
}

TEST_F(Browser, ALostConnectionShowsTheNoticeAndTheButtonConnectsAgain)
{
    /* The host hangs up on a caller who does not log in. */
    int port = start_web_bbs(v, d, 4, {"--login-timeout", "2"});
    ASSERT_GT(port, 0) << v.log();
    program_result r =
        run_browser(port, artifact("browser-lost"), {"wait:User name: ", "lose", "shot", "again", "wait:User name: "});
    EXPECT_TRUE(r.exited_with(0)) << r.out << v.log();
    // Must stop the test on failure: without a first match, find() below would give npos, and npos
    // + 1 is 0.
    ASSERT_TRUE(v.wait_log("connect from 127.0.0.1")) << v.log();
    size_t first = v.log().find("connect from 127.0.0.1");
    // Searching from first + 1 keeps the first connection's line from being counted as the second.
    EXPECT_TRUE(v.wait_log("connect from 127.0.0.1", 5000, first + 1))
        << "the button should have connected a second time\n"
        << v.log();
}

TEST_F(Browser, ABrowserCallerAndATelnetCallerSeeEachOthersChat)
{
    int port = start_web_bbs(v, d, 4);
    ASSERT_GT(port, 0) << v.log();
    tn_client tel;
    // The telnet caller is in the game before the browser starts, so he is there to hear its line.
    ASSERT_TRUE(call_in(tel, v.port, "Tel Caller", false));
    ASSERT_TRUE(join_game(tel));

    std::vector<std::string> steps = register_and_play("Web Caller");
    steps.insert(steps.end(), {"type:hello from the web", "wait:Tel Caller says : hi from telnet", "shot"});
    int out = -1;
    // Started without waiting for its end, because the browser's last wait needs the answer that
    // this test sends by telnet in the meantime. run_browser() would return only after the steps
    // were over.
    pid_t browser = spawn_browser(port, artifact("browser-chat"), steps, &out);
    ASSERT_GT(browser, 0);
    bool heard = tel.wait_text("Web Caller says : hello from the web", 120000);
    if (heard)
        tel.send("hi from telnet\r\n");
    std::string screen;
    // Called whether or not the line was heard, and ahead of the checks, so the browser is
    // collected and its screen can go into their messages.
    int status = finish_program(browser, out, &screen, 120000);
    EXPECT_TRUE(heard) << "the telnet caller never saw the browser's line\n" << screen << v.log();
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen << v.log();
    EXPECT_NE(screen.find("Tel Caller says : hi from telnet"), std::string::npos) << screen;
}

TEST_F(Browser, OverTlsThePageAndItsSecureWebSocketServeACaller)
{
    scratch_dir keys;
    // The certificate has to be made before the host starts, since the host's options are taken
    // from the same directory.
    program_result made = make_test_cert(keys);
    ASSERT_TRUE(made.exited_with(0)) << made.out;
    int port = start_web_bbs(v, d, 4, test_cert_options(keys));
    ASSERT_GT(port, 0) << v.log();
    EXPECT_TRUE(v.wait_log("web callers at https://127.0.0.1:")) << v.log();
    // Getting to the choice of a name takes traffic both ways over the secure socket: the prompt
    // comes in, NEW goes out and the reply comes back.
    program_result r =
        run_browser(port, artifact("browser-tls"), {"wait:User name: ", "type:NEW", "wait:Choose a user name"}, true);
    EXPECT_TRUE(r.exited_with(0)) << r.out << v.log();
}
