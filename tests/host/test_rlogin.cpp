/* vantord's RLogin side, with the tests' own RLogin client: which systems
 * may connect and how each refusal is logged, the door a caller asks for,
 * the window's size, the way back to the caller's system, the accounts of
 * other systems' callers, and the caps that fit a gateway. */
#include "rlogin_client.h"

#include <fstream>

/* Three listed systems, each at a loopback address of its own: BRD
 * secret-first, whose callers go back when their door ends; NAM
 * name-first, whose callers keep the menu; OPEN with no secret and a cap
 * of two callers. */
static const char BRD[] = "127.0.20.1", NAM[] = "127.0.21.1", OPEN[] = "127.0.22.1", UNLISTED[] = "127.0.23.1";
static const char BRD_SECRET[] = "brd secret", NAM_SECRET[] = "nam secret";

class Rlogin : public ::testing::Test {
  protected:
    bool start(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"--door",          echo_door_entry(),
                                         "--door-code",     "E=echo",
                                         "--rlogin",        "127.0.0.1:0",
                                         "--rlogin-system", std::string("BRD:") + BRD + ":" + BRD_SECRET,
                                         "--rlogin-system", std::string("NAM:") + NAM + "/32:" + NAM_SECRET +
                                                                ":order=name-first,menu",
                                         "--rlogin-system", std::string("OPEN:") + OPEN + "::max=2"};
        args.insert(args.end(), more.begin(), more.end());
        return v.start(args) && (port = rlogin_port_of(v)) > 0;
    }
    /* A caller of BRD named name, let in, asking for term. */
    bool brd_call(rl_client &c, const std::string &name, const std::string &term = "xtrn=echo/38400")
    {
        return rlogin_call(c, port, BRD, BRD_SECRET, name, term);
    }
    vantord_proc v;
    int port = 0;
};

/* No line has a caller or a task. */
static bool no_line_held()
{
    for (int l = 0; l < segment()->numlines; l++)
        if (segment()->user[l].state != 0)
            return false;
    return true;
}

TEST_F(Rlogin, TheTerminalTypeNamesTheDoorOrLeavesTheCallerAtTheMenu)
{
    ASSERT_TRUE(start());
    struct row {
        const char *term;
        bool door;
        int ansi;
    } rows[] = {
        {"xtrn=echo/38400", true, 1}, {"XTRN=Echo", true, 1},  {"echo/9600", true, 1}, {"e", true, 1},
        {"ansi/38400", false, 1},     {"xtrn=nosuch", false, 1}, {"dumb/9600", false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.term);
        rl_client c;
        ASSERT_TRUE(brd_call(c, "Ann", r.term));
        if (r.door) {
            EXPECT_TRUE(c.wait_text("echo door on line 0"));
        } else {
            EXPECT_TRUE(c.wait_text("Hello, Ann@BRD."));
            EXPECT_TRUE(c.wait_text("Your choice: "));
        }
        EXPECT_EQ(c.text.find("Welcome to the Vantor BBS"), std::string::npos) << "no login screen";
        EXPECT_EQ(c.text.find("User name: "), std::string::npos);
        EXPECT_EQ(segment()->user[0].ansi, r.ansi);
        size_t from = v.mark();
        c.close_now();
        ASSERT_TRUE(v.wait_log("L0 line free", 5000, from));
    }
}

TEST_F(Rlogin, EveryRefusalIsLoggedWithTheAddressAndHoldsNoLine)
{
    ASSERT_TRUE(start());
    auto hs = [](const std::string &a, const std::string &b) {
        return std::string(1, '\0') + a + '\0' + b + '\0' + "xtrn=echo" + '\0';
    };
    struct row {
        const char *what;
        const char *source;
        std::string bytes;
        std::string logged; /* the reason in the log line */
    } rows[] = {
        {"an unlisted address", UNLISTED, hs(BRD_SECRET, "Ann"), "refused: the address is no listed system's"},
        {"a wrong secret", BRD, hs("not it", "Ann"), "refused: the secret is not BRD's"},
        {"name first to a secret-first system", BRD, hs("Ann", BRD_SECRET),
         "refused: BRD's secret came where the name goes: the entry says order=secret-first"},
        {"secret first to a name-first system", NAM, hs(NAM_SECRET, "Ann"),
         "refused: NAM's secret came where the name goes: the entry says order=name-first"},
        {"another system's [TAG]", BRD, hs(BRD_SECRET, "[NAM]Ann"), "refused: the name's tag [NAM] is not BRD's"},
        {"2 KiB of handshake", BRD, std::string(1, '\0') + std::string(2048, 'x'),
         "refused: the handshake is longer than it may be (1024 bytes)"},
        {"no NUL first", BRD, "Ann" + hs(BRD_SECRET, "Ann"), "refused: the handshake does not begin with a NUL"},
        {"a name the rules refuse", BRD, hs(BRD_SECRET, "Ann\tLee"),
         "refused: A user name is made of printable characters."},
        {"a name with an @", OPEN, hs("", "ann@home"), "refused: A name from another system has no '@'."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        size_t from = v.mark();
        rl_client c;
        ASSERT_TRUE(c.open_raw(port, r.source, r.bytes));
        EXPECT_FALSE(c.accepted());
        EXPECT_TRUE(c.closed);
        ASSERT_FALSE(c.refusal.empty());
        EXPECT_EQ(c.refusal[0], '\001') << "a refusal before the server's NUL is a byte 1 and a line";
        EXPECT_EQ(c.refusal.find('\n'), c.refusal.size() - 1) << "one line: " << c.refusal;
        EXPECT_TRUE(v.wait_log_line(std::string(r.source) + ":", r.logged, from));
        EXPECT_EQ(v.log().find(std::string("connect from ") + r.source, from), std::string::npos);
        EXPECT_TRUE(no_line_held());
    }
    /* After them all, a caller still gets line 0. */
    rl_client c;
    ASSERT_TRUE(brd_call(c, "Ann"));
    EXPECT_TRUE(c.wait_text("echo door on line 0"));
}

TEST_F(Rlogin, AHandshakeThatNeverCompletesEndsWithTheLoginTime)
{
    ASSERT_TRUE(start({"--login-timeout", "2"}));
    size_t from = v.mark();
    rl_client c;
    ASSERT_TRUE(c.open_raw(port, BRD, std::string(1, '\0') + BRD_SECRET + '\0' + "Ann"));
    long long t0 = ms_now();
    EXPECT_FALSE(c.accepted(1500)) << "closed before the login time was over";
    EXPECT_FALSE(c.closed);
    EXPECT_TRUE(c.wait_closed(3000));
    EXPECT_GE(ms_now() - t0, 1900);
    EXPECT_LT(ms_now() - t0, 2800) << "still open well after the login time";
    EXPECT_TRUE(v.wait_log_line(std::string(BRD) + ":", "refused: no complete handshake within 2 s", from));
    EXPECT_TRUE(no_line_held());
}

TEST_F(Rlogin, TheWindowSizeAndItsChangesReachTheHost)
{
    ASSERT_TRUE(start());
    rl_client c;
    c.width = 100;
    c.height = 30;
    ASSERT_TRUE(brd_call(c, "Ann"));
    ASSERT_TRUE(c.wait_text("echo door on line 0"));
    EXPECT_TRUE(eventually([] { return segment()->acnt[0].width == 100; })) << segment()->acnt[0].width;
    c.resize(132, 50);
    EXPECT_TRUE(eventually([] { return segment()->acnt[0].width == 132; })) << segment()->acnt[0].width;
    /* The window message is no typing: the door's next line is the text alone. */
    c.send("after\r");
    EXPECT_TRUE(c.wait_text("after"));

    /* A client that never answers the urgent byte keeps the usual size. */
    rl_client quiet;
    ASSERT_TRUE(quiet.open(port, BRD, BRD_SECRET, "Bob", "xtrn=echo"));
    ASSERT_TRUE(quiet.accepted());
    ASSERT_TRUE(quiet.wait_text("echo door on line 1"));
    EXPECT_EQ(segment()->acnt[1].width, 80);
}

TEST_F(Rlogin, TheCallerGoesBackWhenTheDoorEndsUnlessItsSystemKeepsTheMenu)
{
    ASSERT_TRUE(start());
    rl_client back;
    ASSERT_TRUE(brd_call(back, "Ann"));
    ASSERT_TRUE(back.wait_text("echo door on line 0"));
    back.send("stdout last words\rexit 0\r");
    EXPECT_TRUE(back.wait_text("last words")) << "the door's last text goes out first";
    EXPECT_TRUE(back.wait_closed());
    EXPECT_EQ(back.text.find("Your choice: "), std::string::npos);
    EXPECT_TRUE(v.wait_log("L0 hang-up: the door has ended: back to the caller's own system"));

    rl_client stays;
    ASSERT_TRUE(rlogin_call(stays, port, NAM, "Bea", NAM_SECRET, "xtrn=echo"));
    ASSERT_TRUE(stays.wait_text("echo door on line "));
    stays.send("exit 0\r");
    EXPECT_TRUE(stays.wait_text("Your choice: "));
    EXPECT_FALSE(stays.closed);
    stays.send("g");
    EXPECT_TRUE(stays.wait_closed());
}

TEST_F(Rlogin, AnotherSystemsCallerHasAnAccountThatComesInThroughItAlone)
{
    ASSERT_TRUE(start());
    {
        rl_client c;
        ASSERT_TRUE(brd_call(c, "[BRD]  Ann  ", "ansi"));
        EXPECT_TRUE(c.wait_text("Hello, Ann@BRD."));
        /* The second caller of the same name, while the first is here. */
        size_t from = v.mark();
        rl_client twice;
        ASSERT_TRUE(twice.open(port, BRD, BRD_SECRET, "ann", "ansi"));
        EXPECT_FALSE(twice.accepted());
        EXPECT_EQ(twice.refusal, "\001That name is here already, on line 0.\r\n");
        EXPECT_TRUE(v.wait_log_line("a caller of BRD refused", "That name is here already, on line 0.", from));
        c.send("g");
        ASSERT_TRUE(c.wait_closed());
    }
    std::string file;
    ASSERT_TRUE(eventually([&] { return (file = read_file(v.state + "/accounts")).find("Ann@BRD\t!\t") != std::string::npos; }));
    EXPECT_NE(file.find("\ty\tBRD\n"), std::string::npos) << file;

    /* Never over telnet: neither as a login, nor registered, whatever the tag. */
    tn_client t;
    ASSERT_TRUE(t.connect_to(v.port));
    ASSERT_TRUE(t.wait_text("User name: "));
    t.send("ann@brd\r\n");
    EXPECT_TRUE(t.wait_text("That name is reserved."));
    for (const char *name : {"Zed@BRD", "Zed@ELSEWHERE"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(t.wait_text("User name: "));
        t.send("NEW\r\n");
        ASSERT_TRUE(t.wait_text("Choose a user name"));
        t.send(std::string(name) + "\r\n");
        EXPECT_TRUE(t.wait_text("That name is reserved."));
        t.send("\r\n");
    }

    /* The name is cut to fit with its tag, never the tag. */
    rl_client longer;
    ASSERT_TRUE(brd_call(longer, "Bartholomew Longfellow the Third", "ansi"));
    EXPECT_TRUE(longer.wait_text("Hello, Bartholomew Longfellow the@BRD."));
}

TEST_F(Rlogin, ASystemsCallersAreCappedBySystemAndNotByAddress)
{
    ASSERT_TRUE(start({"--lines", "6", "--max-per-ip", "1", "--max-login-per-ip", "1", "--max-logins", "1"}));
    /* A telnet caller at the login from OPEN's address fills every cap of
     * that address, and the cap on callers logging in. */
    tn_client t1, t2;
    ASSERT_TRUE(t1.connect_from(OPEN, v.port));
    ASSERT_TRUE(t1.wait_text("User name: "));
    /* OPEN's callers do not meet those caps, nor count for them; OPEN's cap
     * of two does, counting connections from the moment they are made. */
    rl_client open1, open2, open3, idle1, idle2, idle3;
    ASSERT_TRUE(rlogin_call(open1, port, OPEN, "", "Cat", "ansi"));
    ASSERT_TRUE(open1.wait_text("Your choice: "));
    ASSERT_TRUE(rlogin_call(open2, port, OPEN, "", "Dan", "ansi"));
    ASSERT_TRUE(open2.wait_text("Your choice: "));
    size_t from = v.mark();
    ASSERT_TRUE(open3.open(port, OPEN, "", "Eve", "ansi"));
    EXPECT_FALSE(open3.accepted());
    EXPECT_TRUE(v.wait_log_line(std::string(OPEN) + ":", "refused: OPEN has 2 callers here already", from));
    ASSERT_TRUE(t2.connect_from(OPEN, v.port));
    EXPECT_TRUE(t2.wait_text("There are too many connections from your address"));
    open1.close_now();
    open2.close_now();
    /* The telnet caller at the login holds no line: OPEN's callers had the
     * first two. */
    ASSERT_TRUE(v.wait_log("L0 line free", 5000, from));
    ASSERT_TRUE(v.wait_log("L1 line free", 5000, from));
    /* Connections that have sent nothing yet count too. */
    from = v.mark();
    ASSERT_TRUE(idle1.open_raw(port, OPEN, ""));
    ASSERT_TRUE(idle2.open_raw(port, OPEN, ""));
    ASSERT_TRUE(idle3.open_raw(port, OPEN, ""));
    EXPECT_FALSE(idle3.accepted());
    EXPECT_TRUE(v.wait_log_line(std::string(OPEN) + ":", "refused: OPEN has 2 callers here already", from));
}

TEST_F(Rlogin, SystemsAtOneAddressHaveACapEach)
{
    ASSERT_TRUE(start({"--rlogin-system", "ONE:127.0.24.1:one:max=1", "--rlogin-system", "MANY:127.0.24.1:many"}));
    rl_client one, many, again;
    ASSERT_TRUE(rlogin_call(one, port, "127.0.24.1", "one", "Ann", "ansi"));
    ASSERT_TRUE(one.wait_text("Hello, Ann@ONE."));
    ASSERT_TRUE(rlogin_call(many, port, "127.0.24.1", "many", "Bea", "ansi"));
    ASSERT_TRUE(many.wait_text("Hello, Bea@MANY."));
    size_t from = v.mark();
    ASSERT_TRUE(again.open(port, "127.0.24.1", "one", "Cy", "ansi"));
    EXPECT_FALSE(again.accepted());
    EXPECT_TRUE(v.wait_log_line("127.0.24.1:", "refused: ONE has 1 callers here already", from));
}

TEST_F(Rlogin, ASystemWithNoCapOfItsOwnMayHaveAsManyCallersAsThereAreLines)
{
    ASSERT_TRUE(start({"--lines", "3"}));
    rl_client brd[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(brd_call(brd[i], "B" + std::to_string(i), "ansi"));
        ASSERT_TRUE(brd[i].wait_text("Your choice: "));
    }
    size_t from = v.mark();
    rl_client more;
    ASSERT_TRUE(more.open(port, BRD, BRD_SECRET, "Bx", "ansi"));
    EXPECT_FALSE(more.accepted());
    EXPECT_TRUE(v.wait_log_line(std::string(BRD) + ":", "refused: BRD has 3 callers here already", from));
}
