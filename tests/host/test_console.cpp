/* The console caller: vantord's own terminal as line 0, in raw mode for as
 * long as it runs, and given back as it was; and Goodbye, which asks the
 * same at either kind of console (this one and an attached one). */
#include "pty_program.h"
#include "vantord_runner.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

/* vantord --console on a pty of the test's own, 100x30; with a runtime
 * directory given, it records itself there. */
struct console_run : pty_program {
    std::string log_path;
    scratch_dir scratch;

    // The body runs before the members are destroyed, so scratch is still there and the log can be
    // read. It is printed only when the current test has already failed.
    ~console_run() override
    {
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- log ----\n%s\n", log().c_str());
    }

    bool start(const std::vector<std::string> &extra, const std::string &runtime = "")
    {
        log_path = scratch.path + "/vantord.log";
        std::vector<std::string> args{
            build_path("host/vantord"), "--console", "--listen", "127.0.0.1:0", "--log", log_path, "--state",
            scratch.path + "/state"};
        if (!runtime.empty())
            args.insert(args.begin(), {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime});
        args.insert(args.end(), extra.begin(), extra.end());
        return pty_program::start(args, 100, 30);
    }

    // Reads the file anew on each call, so a test can poll it while the host writes.
    std::string log() { return read_file(log_path); }
};

static int cooked(int fd)
{
    struct termios t;
    // True only if line input, echo and output processing are all on. A failed tcgetattr also
    // counts as not cooked.
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_oflag & OPOST);
}

/* The console's port, from its log. */
static int console_port(console_run &r)
{
    int port = 0;
    // The host may not have written its port yet, so the log is read again until a number above 0
    // is found. The text searched for is 6 characters long, hence the + 6 to the first digit; atoi
    // stops at the first character that is no digit.
    eventually([&] {
        std::string log = r.log();
        size_t at = log.find(" port ");
        if (at != std::string::npos)
            port = atoi(log.c_str() + at + 6);
        return port > 0;
    });
    // Still 0 if the port never showed up, so callers check for a value above 0 before they
    // connect.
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

        if (std::string(how) == "goodbye") {
            r.type("g");
            ASSERT_TRUE(r.wait_screen("Stop the BBS? y/N "));
            r.type("y");
        } else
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
    ASSERT_TRUE(login(c, "Visitor"));
    EXPECT_NE(c.text.find("You are on line 1.\r\n"), std::string::npos);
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
        {"m\r", "Send to line"},
        {"9\r", "There is no such line."},
        {"5\r", "Nobody is on that line."},
        {"0\r", "That is your own line."},
        {"1\r", "Message to line 1: "},
        {"hello Alice\r", "Message sent to 1 line."},
        {"a\r", "Message to every line: "},
        {"closing soon\r", "Message sent to 2 lines."},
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
        {"QG", "Nobody else is on. Stop the BBS? y/N "},
    };
    for (const row &s : rows) {
        EXPECT_TRUE(r.step(s.typed, s.answer)) << s.typed << " should answer " << s.answer;
    }
}

/* vantord --attach with more arguments on a pty of the test's own, 80x24,
 * run by env with env_args (a runtime directory, a working directory). */
static bool start_attach(pty_program &p, const std::vector<std::string> &env_args,
                         const std::vector<std::string> &more = {})
{
    std::vector<std::string> args{"/usr/bin/env"};
    args.insert(args.end(), env_args.begin(), env_args.end());
    args.push_back(build_path("host/vantord"));
    args.push_back("--attach");
    args.insert(args.end(), more.begin(), more.end());
    return p.start(args, 80, 24);
}

static bool still_runs(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

/* What Goodbye asks with n callers on the other lines. */
static std::string goodbye_question(int n)
{
    std::string on = n == 0   ? "Nobody else is on."
                     : n == 1 ? "1 caller is on."
                              : std::to_string(n) + " callers are on.";
    return on + " Stop the BBS? y/N ";
}

enum console_kind { OWN_TERMINAL, ATTACHED };

/* Goodbye at either kind of console asks first, naming the callers on (one
 * in a door, one at the menu); only yes stops the BBS, and anything else,
 * Enter above all, leaves the console with the host and its callers going
 * on. */
TEST(Console, GoodbyeAtEitherConsoleAsksFirstAndOnlyYesStopsTheBbs)
{
    struct row {
        console_kind kind;
        int callers;
        std::string answer;
        bool stops;
    };
    const row rows[] = {
        {OWN_TERMINAL, 0, "y", true}, {OWN_TERMINAL, 1, "\r", false}, {OWN_TERMINAL, 2, "n", false},
        {ATTACHED, 0, "\r", false},   {ATTACHED, 1, "Y", true},       {ATTACHED, 2, "x", false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(std::string(c.kind == OWN_TERMINAL ? "own terminal" : "attached") + ", " +
                     std::to_string(c.callers) + " callers, answer " + c.answer);
        console_run own;
        vantord_proc host;
        pty_program attached;
        pty_program *sysop = &own;
        int port;
        if (c.kind == OWN_TERMINAL) {
            ASSERT_TRUE(own.start({"--door", echo_door_entry()}));
            port = console_port(own);
        } else {
            ASSERT_TRUE(host.start({"--console-line", "--door", echo_door_entry()}));
            ASSERT_TRUE(start_attach(attached, {}, {"--state", host.state}));
            sysop = &attached;
            port = host.port;
        }
        ASSERT_TRUE(sysop->wait_screen("Your choice: "));
        std::vector<std::unique_ptr<tn_client>> callers;
        for (int i = 0; i < c.callers; i++) {
            callers.emplace_back(new tn_client);
            ASSERT_TRUE(callers.back()->connect_to(port));
            ASSERT_TRUE(login(*callers.back(), "Caller " + std::to_string(i + 1)));
            if (i == 0) {
                ASSERT_TRUE(enter_echo_door(*callers.back()));
            }
        }
        /* The Enter typed after the hot key G belongs to it. */
        sysop->type("g\r");
        ASSERT_TRUE(sysop->wait_screen(goodbye_question(c.callers)));
        sysop->type(c.answer);
        if (c.stops) {
            EXPECT_TRUE(sysop->wait_screen("Stopping the BBS. Goodbye, Sysop."));
            int status = c.kind == OWN_TERMINAL ? own.wait_exit(15000) : host.wait_exit(15000);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            if (c.kind == ATTACHED) {
                EXPECT_EQ(attached.wait_exit(), 0);
                EXPECT_TRUE(attached.wait_screen("vantord: the BBS has stopped."));
                EXPECT_TRUE(host.wait_log("shutting down: the sysop stopped the BBS at the console", 0));
            }
            for (auto &caller : callers)
                EXPECT_TRUE(caller->wait_text("The BBS is shutting down."));
            sysop->pump(100);
            EXPECT_EQ(sysop->screen.find("detached"), std::string::npos) << "a stop is no detach";
            continue;
        }
        EXPECT_TRUE(sysop->wait_screen("Goodbye, Sysop."));
        if (c.kind == OWN_TERMINAL) {
            EXPECT_TRUE(own.wait_screen("The console is detached; the BBS goes on."));
            EXPECT_TRUE(own.wait_screen("from any shell:\r\n  " + build_path("host/vantord") + " --attach\r\n"));
            EXPECT_TRUE(eventually(
                [&] { return own.log().find("the sysop detached; the host goes on") != std::string::npos; }));
            EXPECT_TRUE(still_runs(own.pid));
        } else {
            EXPECT_EQ(attached.wait_exit(), 0);
            EXPECT_TRUE(attached.wait_screen("vantord: detached; the BBS goes on."));
            EXPECT_TRUE(host.wait_log("the sysop detached; the host goes on"));
            EXPECT_TRUE(still_runs(host.pid));
        }
        if (c.callers > 0) {
            callers[0]->send("still here\r\n");
            EXPECT_TRUE(callers[0]->wait_text("echo: still here"));
        }
        if (c.callers > 1) {
            callers[1]->send("w\r\n");
            EXPECT_TRUE(callers[1]->wait_text("   1  Caller 1"));
        }
    }
}

/* After a detach the host's own terminal takes Ctrl-C as the stop and no
 * other key; meanwhile the sysop attaches from another directory with no
 * --state, the host's record in the runtime directory naming its state. */
TEST(Console, AfterADetachAnotherShellAttachesAndCtrlCStopsTheHost)
{
    scratch_dir runtime, elsewhere;
    console_run own;
    ASSERT_TRUE(own.start({}, runtime.path));
    ASSERT_TRUE(own.wait_screen("Your choice: "));
    own.type("g\rn");
    ASSERT_TRUE(own.wait_screen("To stop the BBS: Ctrl-C here, or from any shell:"));

    pty_program again;
    ASSERT_TRUE(start_attach(again, {"-C", elsewhere.path, "XDG_RUNTIME_DIR=" + runtime.path}));
    EXPECT_TRUE(again.wait_screen("Hello, Sysop."));
    ASSERT_TRUE(again.wait_screen("Your choice: "));
    again.type("g\rn");
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_TRUE(again.wait_screen("vantord: detached; the BBS goes on."));

    /* Keys other than Ctrl-C are nobody's now. */
    own.type("g\ry\r");
    own.pump(300);
    EXPECT_TRUE(still_runs(own.pid));
    EXPECT_FALSE(cooked(own.master)) << "the terminal is raw, so Ctrl-C is a key the host reads";
    own.type("\x03");
    EXPECT_TRUE(own.wait_screen("The BBS is stopping."));
    int status = own.wait_exit(15000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(cooked(own.master));
    EXPECT_NE(own.log().find("shutting down: Interrupt"), std::string::npos);
    EXPECT_NE(access((runtime.path + "/vantord/host").c_str(), F_OK), 0) << "the record outlives the host";
}
