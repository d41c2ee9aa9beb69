/* The console caller: vantord's own terminal as line 0, in raw mode for as
 * long as it runs, and given back as it was. */
#include "pty_program.h"
#include "vantord_runner.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

/* vantord --console on a pty of the test's own, 100x30. */
struct console_run : pty_program {
    std::string log_path;
    scratch_dir scratch;

    ~console_run() override
    {
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- log ----\n%s\n", log().c_str());
    }

    bool start(const std::vector<std::string> &extra)
    {
        log_path = scratch.path + "/vantord.log";
        std::vector<std::string> args{build_path("host/vantord"), "--console", "--listen", "127.0.0.1:0", "--log",
                                      log_path, "--state", scratch.path + "/state"};
        args.insert(args.end(), extra.begin(), extra.end());
        return pty_program::start(args, 100, 30);
    }

    std::string log() { return read_file(log_path); }
};

static int cooked(int fd)
{
    struct termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_oflag & OPOST);
}

/* The console's port, from its log. */
static int console_port(console_run &r)
{
    int port = 0;
    eventually([&] {
        std::string log = r.log();
        size_t at = log.find(" port ");
        if (at != std::string::npos)
            port = atoi(log.c_str() + at + 6);
        return port > 0;
    });
    return port;
}

TEST(Console, TheTerminalIsACallerOnLineZeroAndIsGivenBack)
{
    for (const char *how : {"goodbye", "SIGTERM"}) {
        console_run r;
        ASSERT_TRUE(r.start({}));
        ASSERT_TRUE(r.wait_screen("Hello, Sysop.")) << how;
        ASSERT_TRUE(r.wait_screen("Your choice: "));
        EXPECT_FALSE(cooked(r.master));
        EXPECT_NE(r.log().find("L0 login: Sysop (console, 100x30, ansi)"), std::string::npos);

        r.type("w\r");
        EXPECT_TRUE(r.wait_screen("   0  Sysop"));
        EXPECT_EQ(r.screen.find(" L- "), std::string::npos) << "the log reached the console's screen";

        if (std::string(how) == "goodbye")
            r.type("g\r");
        else
            kill(r.pid, SIGTERM);
        int status = r.wait_exit(5000);
        ASSERT_TRUE(WIFEXITED(status)) << how;
        EXPECT_EQ(WEXITSTATUS(status), 0) << how;
        EXPECT_TRUE(cooked(r.master)) << how;
    }
}

TEST(Console, TelnetCallersTakeTheOtherLines)
{
    console_run r;
    ASSERT_TRUE(r.start({}));
    ASSERT_TRUE(r.wait_screen("Your choice: "));
    int port = console_port(r);
    ASSERT_GT(port, 0);
    tn_client c;
    ASSERT_TRUE(c.connect_to(port));
    EXPECT_TRUE(c.wait_text("line 1.\r\n"));
    ASSERT_TRUE(login(c, "Visitor"));
    r.type("w\r");
    EXPECT_TRUE(r.wait_screen("   1  Visitor"));
}

TEST(Console, TheSysopListsTheLinesSendsMessagesAndHangsUp)
{
    console_run r;
    ASSERT_TRUE(r.start({"--door", echo_door_entry()}));
    ASSERT_TRUE(r.wait_screen("  O  Operator tools\r\n"));
    int port = console_port(r);
    ASSERT_GT(port, 0);
    tn_client alice, bob;
    ASSERT_TRUE(alice.connect_to(port));
    ASSERT_TRUE(login(alice, "Alice"));
    ASSERT_TRUE(bob.connect_to(port));
    ASSERT_TRUE(login(bob, "Bob"));
    ASSERT_TRUE(enter_echo_door(bob));
    /* The tools are the console's alone. */
    EXPECT_EQ(alice.text.find("Operator tools"), std::string::npos);
    alice.send("o\r\n");
    EXPECT_TRUE(alice.wait_text("There is no such choice."));
    ASSERT_TRUE(alice.wait_text("Your choice: "));

    r.type("o\r");
    ASSERT_TRUE(r.wait_screen("Operator tools"));
    r.type("l\r");
    EXPECT_TRUE(r.wait_screen("   1  Alice                 127.0.0.1:"));
    EXPECT_TRUE(r.wait_screen("at the menu"));
    EXPECT_TRUE(r.wait_screen("   2  Bob                   127.0.0.1:"));
    EXPECT_TRUE(r.wait_screen("in Echo"));
    EXPECT_TRUE(r.wait_screen("3 of 8 lines busy."));

    struct row {
        std::string typed;
        std::string console_sees;
    };
    const row steps[] = {
        {"m\r", "Send to line"}, {"9\r", "There is no such line."}, {"5\r", "Nobody is on that line."},
        {"0\r", "That is your own line."}, {"1\r", "Message to line 1: "}, {"hello Alice\r", "Message sent to 1 line."},
        {"a\r", "Message to every line: "}, {"closing soon\r", "Message sent to 2 lines."},
    };
    for (const row &s : steps) {
        r.type(s.typed);
        EXPECT_TRUE(r.wait_screen(s.console_sees)) << s.typed;
    }
    /* A message at the menu shows the caller's prompt again after it. */
    EXPECT_TRUE(alice.wait_text("\r\n*** Message from the sysop: hello Alice\r\nYour choice: "));
    EXPECT_TRUE(alice.wait_text("*** Message from the sysop: closing soon"));
    EXPECT_TRUE(bob.wait_text("*** Message from the sysop: closing soon"));
    EXPECT_EQ(bob.text.find("hello Alice"), std::string::npos);
    EXPECT_NE(r.log().find("L1 message from the sysop: hello Alice"), std::string::npos);

    r.type("h\r");
    ASSERT_TRUE(r.wait_screen("Hang up line"));
    r.type("2\r");
    EXPECT_TRUE(r.wait_screen("Line 2 is hung up."));
    EXPECT_TRUE(bob.wait_text("*** The sysop has hung up this line."));
    EXPECT_TRUE(bob.wait_closed());
    EXPECT_TRUE(eventually([&] { return r.log().find("L2 line free") != std::string::npos; }));
    std::string log = r.log();
    EXPECT_NE(log.find("L2 hang-up: hung up by the sysop"), std::string::npos) << log;
    EXPECT_NE(log.find("L2 door E (Echo) told to end: its caller has gone"), std::string::npos) << log;
    EXPECT_FALSE(alice.closed);
}

/* Every menu of letters takes one key as the choice when hot keys are on,
 * the operator's tools as the main menu and the settings do, and each
 * answers a key it has no entry for in the same words. */
TEST(Console, EveryMenuTakesHotKeysAndAnswersAStrayKeyAlike)
{
    console_run r;
    ASSERT_TRUE(r.start({}));
    ASSERT_TRUE(r.wait_screen("Your choice: "));
    struct row {
        std::string typed, answer;
    };
    const row rows[] = {
        /* Hot keys on, the console's default. */
        {"x", "There is no such choice.\r\nYour choice: "},
        {"s", "Hot keys (a menu key without Enter): on"},
        {"x", "There is no such choice.\r\nYour choice: "},
        {"q", "Main menu"},
        {"o", "Operator tools"},
        {"x", "There is no such choice.\r\nYour choice: "},
        {"l", "lines busy."},
        {"q", "Main menu"},
        /* Hot keys off: more than one key is one answer everywhere too. */
        {"s", "Settings"},
        {"h", "Hot keys (a menu key without Enter): off"},
        {"xy\r", "Type one of the letters shown.\r\nYour choice: "},
        {"q\r", "Main menu"},
        {"xy\r", "Type one of the letters shown.\r\nYour choice: "},
        {"o\r", "Operator tools"},
        {"xy\r", "Type one of the letters shown.\r\nYour choice: "},
        {"x\r", "There is no such choice.\r\nYour choice: "},
        {"q\r", "Main menu"},
        {"s\r", "Settings"},
        {"h\r", "Hot keys (a menu key without Enter): on"},
        {"q", "Main menu"},
        /* Back from the tools and Goodbye in two keys. */
        {"o", "Operator tools"},
        {"QG", "Goodbye, Sysop."},
    };
    for (const row &s : rows) {
        size_t from = r.screen.size();
        r.type(s.typed);
        EXPECT_TRUE(eventually([&] {
            r.pump(20);
            return r.screen.find(s.answer, from) != std::string::npos;
        })) << s.typed << " should answer " << s.answer;
    }
}
