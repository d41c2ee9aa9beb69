/* vantord's telnet side: the negotiation, the terminal's size and type, and
 * what a caller's typing turns into on the line's input queue. */
#include "vantord_runner.h"

#include <unistd.h>

/* A door that reads nothing, so the test takes the 202s off the queue itself. */
static const char QUIET_DOOR[] = "Q:Quiet:/bin/sleep 600";

TEST(Telnet, NegotiationAtConnectThenTheFallbackWidth)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    c.answer = 0;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(eventually([&] {
        c.pump(10);
        return c.raw.size() >= 12;
    }));
    const std::string expected = {'\xff', '\xfb', '\x01', '\xff', '\xfb', '\x03',
                                  '\xff', '\xfd', '\x1f', '\xff', '\xfd', '\x18'};
    EXPECT_EQ(c.raw.substr(0, 12), expected);

    /* A client that never answers gets the login after 3 s, at 80 columns. */
    EXPECT_FALSE(c.wait_text("User name: ", 2500));
    EXPECT_TRUE(c.wait_text("Welcome", 1500));
    ASSERT_TRUE(login(c, "Mute"));
    EXPECT_EQ(segment()->acnt[0].width, 80);
    EXPECT_EQ(segment()->user[0].ansi, 0);
}

TEST(Telnet, RefusedOptionsSettleTheNegotiationAtOnce)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    c.refuse = 1;
    ASSERT_TRUE(c.connect_to(v.port));
    EXPECT_TRUE(c.wait_text("Welcome", 1000));
    ASSERT_TRUE(login(c, "Refuser"));
    EXPECT_EQ(segment()->acnt[0].width, 80);
}

TEST(Telnet, NawsAndTtypeFillTheAccountAndFollowChanges)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    c.width = 132;
    c.height = 25;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Wide Screen"));
    bbs_segment *seg = segment();
    EXPECT_STREQ(seg->acnt[0].username, "Wide Screen");
    EXPECT_EQ(seg->acnt[0].width, 132);
    EXPECT_EQ(seg->acnt[0].linefeed, 'y');
    EXPECT_EQ(seg->user[0].ansi, 1);
    EXPECT_EQ(seg->user[0].state, STATE_MENU);
    EXPECT_EQ(seg->user[0].pagelen, 25);
    EXPECT_EQ(seg->term[0].active, 1);

    c.send(std::string{'\xff', '\xfa', '\x1f', 0, 100, 0, 30, '\xff', '\xf0'});
    EXPECT_TRUE(eventually([&] { return seg->acnt[0].width == 100 && seg->user[0].pagelen == 30; }));
}

TEST(Telnet, PlainTerminalTurnsAnsiOnWhenItSendsACsi)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({}));
    tn_client c;
    c.ttype = "DUMB";
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Plain"));
    EXPECT_EQ(segment()->user[0].ansi, 0);
    c.send("\x1b[A");
    EXPECT_TRUE(eventually([] { return segment()->user[0].ansi == 1; }));
}

/* Collect the 202 texts of line 0 until count have come or the time is up. */
static std::vector<std::string> typed_lines(size_t count, int timeout_ms = 3000)
{
    std::vector<std::string> got;
    eventually(
        [&] {
            for (const queued_msg &m : drain_queue(64)) {
                EXPECT_EQ(m.command, CMD_TYPED_LINE);
                got.push_back(m.text);
            }
            return got.size() >= count;
        },
        timeout_ms);
    return got;
}

class TypedLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(v.start({"--door", QUIET_DOOR}));
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(login(c, "Typist"));
        c.send("q\r\n");
        ASSERT_TRUE(eventually([] { return segment()->user[0].state == STATE_DOOR; }));
    }
    void TearDown() override { expect_pools_clean(); }
    vantord_proc v;
    tn_client c;
};

TEST_F(TypedLines, EachLineEndEndsTheLineOnce)
{
    struct row {
        std::string sent;
        std::vector<std::string> lines;
    };
    const std::vector<row> rows = {
        {std::string("hi\r\0", 4), {"hi"}},
        {"hi\r\n", {"hi"}},
        {"hi\r", {"hi"}},
        {"hi\n", {"hi"}},
        {std::string("a\r\nb\r\0c\rd\n", 11), {"a", "b", "c", "d"}},
        {"e\r\r", {"e", ""}},
        {"f\r\n\n", {"f", ""}},
    };
    for (const row &r : rows) {
        c.send(r.sent);
        EXPECT_EQ(typed_lines(r.lines.size()), r.lines) << "sent " << ::testing::PrintToString(r.sent);
        usleep(50000);
        EXPECT_TRUE(drain_queue(64).empty()) << "sent " << ::testing::PrintToString(r.sent);
    }
}

TEST_F(TypedLines, OnlyPrintableTextReachesTheLine)
{
    struct row {
        std::string sent;
        std::string line;
    };
    const std::vector<row> rows = {
        {"a\x1b[31mb\r", "ab"},
        {"\x1b[B\x1b[1;5B\x1bOPx\r", "x"}, /* Down with no line recalled does nothing */
        {"ti\x1b]0;evil title\x07tle\r", "title"},
        {"ok\x1bP1;2|secret\x1b\\!\r", "ok!"},
        {"\x9b" "31mz\r", "31mz"}, /* a lone 0x9B is no CSI: it is dropped, alone */
        {"x\x01\x02y\x7f\x08z\r", "z"},
        {"abc\x15ok\r", "ok"},
        {"caf\xc3\xa9\r", "caf\xc3\xa9"},
        {"\x1b", ""}, /* a lone ESC, then a control character cuts it short: */
        {"\rq\r", "q"},
        {std::string(1200, 'x') + "\r", std::string(999, 'x')},
        {"\x1b[" + std::string(995, '1') + "mw\r", "w"},
    };
    for (const row &r : rows) {
        c.send(r.sent);
        if (r.sent == "\x1b")
            continue;
        std::vector<std::string> got = typed_lines(r.sent == "\rq\r" ? 2 : 1);
        ASSERT_FALSE(got.empty()) << ::testing::PrintToString(r.sent);
        EXPECT_EQ(got.back(), r.line) << "sent " << ::testing::PrintToString(r.sent);
        for (const std::string &g : got)
            EXPECT_EQ(g.find_first_of("\x1b\x9b"), std::string::npos);
    }
}

TEST_F(TypedLines, LinesWaitInTheHostWhileThePoolsAreEmpty)
{
    std::vector<MDB *> held;
    MDB *m;
    while ((m = a_mdb()) != nullptr)
        held.push_back(m);
    c.send("first\r\nsecond\r\n");
    usleep(200000);
    EXPECT_TRUE(drain_queue(64).empty());
    for (MDB *h : held)
        d_mdb(h);
    EXPECT_EQ(typed_lines(2), (std::vector<std::string>{"first", "second"}));
}

TEST(Echo, TheDoorChoosesWhatTheCallerSeesOfTheirTyping)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--door", echo_door_entry()}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Echoer"));
    ASSERT_TRUE(enter_echo_door(c));

    struct row {
        const char *mode;
        const char *seen; /* what the caller sees of "pw1" before the door answers */
    };
    const row rows[] = {{"off", ""}, {"masked", "***\r\n"}, {"on", "pw1\r\n"}};
    for (const row &r : rows) {
        c.send(std::string("echo ") + r.mode + "\r\n");
        ASSERT_TRUE(c.wait_text(std::string("echo is ") + r.mode + "\r\n"));
        ASSERT_TRUE(v.wait_log(std::string("L0 echo ") + r.mode));
        c.send("pw1\r\n");
        size_t from = c.cursor;
        ASSERT_TRUE(c.wait_text("echo: pw1"));
        EXPECT_EQ(c.text.substr(from, c.cursor - from), std::string(r.seen) + "echo: pw1") << r.mode;
    }
    c.send("exit 0\r\n");
    ASSERT_TRUE(c.wait_text("Your choice: "));
    expect_pools_clean();
}
