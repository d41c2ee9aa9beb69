/* Doors under vantord: the echo door's text through the pump and the pty,
 * drain reports, wake-ups, requests, the pager, slow callers, the door
 * table and the processes doors leave behind. */
#include "vantord_runner.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

/* The pid of the door on line 0, from its TCB. */
static int door_pid() { return segment()->user[0].pid; }

// Posts a request on the host's queue directly, without a door's help, so a test can send numbers
// and lines the echo door would not. Each argument is cut to 16 bits. A failed ASSERT here returns
// from this helper, not from the test that called it.
static void queue_request(int command, int line, int value, int extra)
{
    MDB *m = a_mdb();
    ASSERT_NE(m, nullptr);
    m->command = static_cast<int16_t>(command);
    m->line = static_cast<int16_t>(line);
    m->value = static_cast<int16_t>(value);
    m->extra = static_cast<int16_t>(extra);
    message_out(BBS_QUEUE, m);
}

class EchoDoor : public ::testing::Test {
protected:
    // A failed ASSERT in start() leaves that function early, and gtest then skips the test body,
    // so the tests may take a logged-in caller sitting in the echo door for granted.
    void SetUp() override { start({}); }
    void start(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args{"--door", echo_door_entry()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(v.start(args));
        ASSERT_TRUE(c.connect_to(v.port));
        ASSERT_TRUE(login(c, "Door Tester"));
        ASSERT_TRUE(enter_echo_door(c));
    }
    /* Leave the door and check that the host took the line back cleanly. */
    void leave()
    {
        // The prompt is awaited before the pools are counted, so the check runs once the caller is
        // back at the menu.
        c.send("exit 0\r\n");
        ASSERT_TRUE(c.wait_text("Your choice: "));
        expect_pools_clean();
    }
    // Members are destroyed in reverse order, so the client goes before the host it is connected
    // to.
    vantord_proc v;
    tn_client c;
};

TEST_F(EchoDoor, TextComesBackThroughThePumpAndTheLineReturnsToTheMenu)
{
    bbs_segment *seg = segment();
    EXPECT_EQ(seg->user[0].state, STATE_DOOR);
    ASSERT_TRUE(v.wait_log("L0 door E (Echo) started as pid " + std::to_string(door_pid())));

    c.send("hello there\r\n");
    EXPECT_TRUE(c.wait_text("echo: hello there\r\n"));
    c.send("stdout written to the pty\r\n");
    EXPECT_TRUE(c.wait_text("written to the pty\r\n"));
    c.send("drain\r\n");
    EXPECT_TRUE(c.wait_text("drained\r\n"));

    // A status other than 0 shows that the door's own exit status reaches the log.
    c.send("exit 3\r\n");
    ASSERT_TRUE(c.wait_text("Main menu"));
    EXPECT_TRUE(v.wait_log("L0 door E (Echo) ended: exit status 3"));
    EXPECT_EQ(seg->user[0].state, STATE_MENU);
    EXPECT_EQ(seg->user[0].pid, 0);
    EXPECT_EQ(seg->user[0].name[0], 0);
    expect_pools_clean();
}

TEST_F(EchoDoor, WakeUpReachesOnlyTheDoorsOwnPid)
{
    c.send("suspend\r\n");
    ASSERT_TRUE(c.wait_text("suspending\r\n"));
    // The text proves that the door is about to suspend, not that it has; the pause gives it time
    // to get there.
    usleep(100000);

    // The child has no handler, so a wake-up signal sent to it by mistake would most likely end
    // it, and the waitpid below would then return its pid instead of 0.
    pid_t stranger = start_child([] { pause(); });
    // The request carries only the low 16 bits of a pid: 70000 goes out as 4464. A value such as
    // 40000 becomes -25536 in the signed field, yet the log must show 40000, so the expected text
    // is built from the masked pid.
    queue_request(CMD_WAKEUP, 0, 0, static_cast<int16_t>(stranger & 0xffff));
    EXPECT_TRUE(v.wait_log("wake-up request for pid " + std::to_string(stranger & 0xffff) + " dropped"));
    usleep(100000);
    EXPECT_EQ(waitpid(stranger, nullptr, WNOHANG), 0) << "the stranger got a signal";
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);

    // The same request with the door's own pid must work, which shows that the one above was
    // dropped for its pid and not for its form.
    queue_request(CMD_WAKEUP, 0, 0, static_cast<int16_t>(door_pid() & 0xffff));
    EXPECT_TRUE(c.wait_text("woken\r\n"));
    leave();
}

TEST_F(EchoDoor, RequestsAreServedAndLogged)
{
    struct row {
        const char *typed;
        const char *logged;
    };
    // In the second row the doubled backslashes stand for literal text: the log must hold the
    // characters \x1b and \x07, not the control bytes themselves.
    const row rows[] = {
        {"log a door's line", "L0 a door's line"},
        {"logesc cleared", "L0 \\x1b[2J\\x07cleared"},
        {"saveacct", "L0 account of Door Tester saved"},
        {"binarymode", "L0 binary mode"},
        {"textmode", "L0 text mode"},
    };
    for (const row &r : rows) {
        c.send(std::string(r.typed) + "\r\n");
        EXPECT_TRUE(v.wait_log(r.logged)) << r.typed;
    }
    // These three requests come from the test itself: one that is served, one with an unknown
    // number, and one for a line that does not exist.
    queue_request(CMD_SENDMSG, 0, 77, 0);
    EXPECT_TRUE(v.wait_log("L0 message request, value 77"));
    queue_request(299, 0, 0, 0);
    EXPECT_TRUE(v.wait_log("L0 request 299 dropped"));
    queue_request(CMD_LOGOFF, 40, 0, 0);
    EXPECT_TRUE(v.wait_log("L- request 205 for line 40 dropped: no such line"));
    leave();
}

TEST_F(EchoDoor, LogoffRequestHangsUpTheLine)
{
    c.send("logoff\r\n");
    EXPECT_TRUE(c.wait_text("bye\r\n"));
    EXPECT_TRUE(c.wait_closed());
    EXPECT_TRUE(v.wait_log("L0 door E (Echo) ended: exit status 0"));
    // The segment belongs to a running host, so the test waits for the log to report the line free
    // before it reads the state.
    EXPECT_TRUE(v.wait_log("L0 line free"));
    EXPECT_EQ(segment()->user[0].state, 0);
    expect_pools_clean();
}

TEST_F(EchoDoor, PageEndsHoldTheRestUntilAKey)
{
    /* The account pages by default, at the terminal's 24 lines: the door's
     * text carries a page end after every 23 lines. */
    c.send("lines 50\r\n");
    ASSERT_TRUE(c.wait_text("line 23\r\n-- more --"));
    EXPECT_EQ(c.text_for(300), "");
    // Marks where the first page ended, so the search below covers just what came after the keys
    // were pressed.
    size_t released = c.cursor;
    c.send(" ");
    ASSERT_TRUE(c.wait_text("line 46\r\n-- more --"));
    c.send("\r\n");
    ASSERT_TRUE(c.wait_text("line 50\r\n"));
    /* The keys that let the pages go are not typed into the door. */
    c.send("after\r\n");
    ASSERT_TRUE(c.wait_text("echo: after"));
    // An Enter that leaked into the door would come back as an empty echo. A leaked space would
    // join the next line and give "echo:  after" with two blanks, which the wait above does not
    // match.
    EXPECT_EQ(c.text.find("echo: \r", released), std::string::npos);

    c.send("exit 0\r\n");
    ASSERT_TRUE(c.wait_text("Your choice: "));
    // Switches the account's paging off; the same 50 lines must then run through without a stop.
    c.send("p\r\n");
    ASSERT_TRUE(c.wait_text("Paging (now off)"));
    ASSERT_TRUE(enter_echo_door(c));
    size_t unpaged = c.cursor;
    c.send("lines 50\r\n");
    ASSERT_TRUE(c.wait_text("line 50\r\n"));
    EXPECT_EQ(c.text.find("-- more --", unpaged), std::string::npos);
    leave();
}

TEST_F(EchoDoor, SlowCallerHoldsNoMdbs)
{
    /* The caller stops reading; the door sends far more than the socket
     * buffers and the host's own buffer hold. */
    c.send("flood 1000\r\n");
    EXPECT_TRUE(v.wait_log("L0 slow caller: ", 10000));
    // The pools are checked while the caller is still behind, before the wait below reads the rest
    // of the flood.
    expect_pools_clean();
    EXPECT_TRUE(c.wait_text("flooded\r\n", 10000));
    leave();
}

/* The processes whose parent is pid and which are zombies. */
static int zombies_of(pid_t pid)
{
    int n = 0;
    DIR *d = opendir("/proc");
    // Entries of /proc that are not processes are passed over: most have no stat file to read, and
    // the one reached through "." has no parenthesis in its first line.
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line))
            continue;
        // The command name stands in parentheses and may itself hold blanks or parentheses, so
        // parsing starts after the last one: "12 (a) b) Z 7" leaves " Z 7", state Z and parent 7.
        size_t paren = line.rfind(')');
        char state;
        int ppid;
        if (paren != std::string::npos && sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == pid && state == 'Z')
            n++;
    }
    closedir(d);
    return n;
}

TEST_F(EchoDoor, AnOrphanLeftByADoorIsReapedAndLogged)
{
    c.send("daemon 7\r\n");
    ASSERT_TRUE(c.wait_text("orphan "));
    // Waits for the end of the line, so that the whole pid has arrived; otherwise 1234 could be
    // read as 12.
    ASSERT_TRUE(c.wait_text("\r\n"));
    int orphan = atoi(c.text.c_str() + c.text.rfind("orphan ") + 7);
    c.send("exit 0\r\n");
    ASSERT_TRUE(c.wait_text("Your choice: "));
    // The orphan belongs to no line, hence "L-". The status 7 is the one asked for in the daemon
    // command.
    EXPECT_TRUE(v.wait_log("L- process " + std::to_string(orphan) + " ended: exit status 7"));
    EXPECT_EQ(zombies_of(v.pid), 0);
    expect_pools_clean();
}

TEST(DoorTable, MissingProgramIsNamedAndTheMenuGoesOn)
{
    vantord_proc v;
    // An entry is a key, a name and a command, split at colons. The messages below must name the
    // program alone, without its argument --fast.
    ASSERT_TRUE(v.start({"--door", "X:Missing Game:/nonexistent/game --fast"}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Hopeful"));
    c.send("x\r\n");
    EXPECT_TRUE(c.wait_text("Missing Game is not installed here: its program /nonexistent/game was not found."));
    EXPECT_TRUE(c.wait_text("Your choice: "));
    EXPECT_TRUE(v.wait_log("L0 door X (Missing Game) not started: program /nonexistent/game not found"));
    EXPECT_EQ(segment()->user[0].state, STATE_MENU);
}

TEST(DoorTable, DefaultEntryRunsTheLauncherOfTheBuildTree)
{
    struct row {
        std::vector<std::string> args;
        std::string logged;
    };
    char real[4096];
    // Resolves symbolic links and the trailing "." so that the path can be compared as text with
    // the one in the host's log.
    ASSERT_NE(realpath(build_path(".").c_str(), real), nullptr);
    const std::string build = real;
    // With no options the default entry is used; a data directory given without a final slash is
    // logged with one; and an entry with the key "t" takes the place of the default T.
    const row rows[] = {
        {{}, "door T (QUORVIX Trivia): " + build + "/launcher/playqvxt " + build + "/data/"},
        {{"--data", "/srv/trivia"}, "door T (QUORVIX Trivia): " + build + "/launcher/playqvxt /srv/trivia/"},
        {{"--door", "t:Other Game:/bin/true"}, "door T (Other Game): /bin/true"},
    };
    for (const row &r : rows) {
        vantord_proc v;
        ASSERT_TRUE(v.start(r.args));
        EXPECT_TRUE(v.wait_log(r.logged)) << r.logged;
        EXPECT_EQ(WEXITSTATUS(v.stop()), 0);
    }
}

TEST(DoorTable, BadEntriesAreRefusedAtStart)
{
    // In turn: no command, a key of two letters, the key W, an empty name and an empty command. W
    // is refused although its entry is otherwise well formed.
    const char *bad[] = {"E:Echo", "EE:Echo:/bin/true", "W:Who:/bin/true", "E::/bin/true", "E:Echo:"};
    for (const char *spec : bad) {
        vantord_proc v;
        EXPECT_FALSE(v.start({"--door", spec})) << spec;
        EXPECT_TRUE(v.wait_log("bad --door")) << spec;
        EXPECT_EQ(WEXITSTATUS(v.wait_exit(5000)), 1) << spec;
    }
}

/* The arrows bring back the lines typed at the same place: the menus share
 * one history and each door has its own, kept for the whole call. */
TEST(Recall, TheMenusAndEachDoorKeepTheirOwnLines)
{
    vantord_proc v;
    ASSERT_TRUE(v.start({"--door", echo_door_entry(), "--door", "F:Far Echo:" + build_path("tests/host/doors/echo_door")}));
    tn_client c;
    ASSERT_TRUE(c.connect_to(v.port));
    ASSERT_TRUE(login(c, "Recaller"));
    const std::string up = "\x1b[A";
    struct row {
        std::string typed, answer;
    };
    const row rows[] = {
        /* Hot keys off, so that each choice is a line the menus keep. */
        {"s\r\n", "Hot keys (a menu key without Enter): on"},
        {"h\r\n", "Hot keys (a menu key without Enter): off"},
        {"q\r\n", "Main menu"},
        {"e\r\n", "echo door on line "},
        {"in echo\r\n", "echo: in echo"},
        {"exit 0\r\n", "Your choice: "},
        /* Up at the menu: the menus' last line (E), not the door's. */
        {up + "\r\n", "echo door on line "},
        /* In the door again: its own lines, newest first. */
        {up + up + "\r\n", "echo: in echo\r"},
        {"exit 0\r\n", "Your choice: "},
        /* Another door has nothing of the first one's, nor of the menus'. */
        {"f\r\n", "echo door on line "},
        {up + "\r\n", "echo: \r"},
        {"exit 0\r\n", "Your choice: "},
    };
    for (const row &r : rows) {
        c.send(r.typed);
        ASSERT_TRUE(c.wait_text(r.answer)) << r.typed << " should answer " << r.answer << "\n" << c.text;
    }
}
