/* The launcher door on a real pty line, with stand-in daemons; and the
 * playing mark as the launcher and the daemon's roster both read it. */
#include "bbs.h"
#include "game_test.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the playqvxt launcher on a pseudo-terminal with the test serving as the BBS, and runs the
// daemon's roster in-process against the same door names. A Launcher test puts a caller on LINE,
// may write a shell script to act as the daemon, starts the launcher and then has to keep calling
// host_tick while it waits. The script records its command line and wakes the launcher with
// SIGUSR1; exit status, screen output, log and record are what the tests check. The door_names
// table feeds both the launcher and the roster tests, so both are held to one rule.
static const int LINE = 3;

class Launcher : public BbsTest {
protected:
    test_pty pty{};
    std::string dir;
    std::vector<std::string> logged;
    static Launcher *current;

    void SetUp() override
    {
        BbsTest::SetUp();
        // The log hook captures nothing, so it finds the running test through this static pointer,
        // which has to be set before the hook can be called.
        current = this;
        host_hook.log = [](int, const char *text) { current->logged.push_back(text); };
        pty = open_test_pty();
        host_set_terminal(LINE, pty.name.c_str());
        host_open_line(LINE, "Ann", 80, 1, 'n');
        segment()->user[LINE].state = STATE_DOOR;
        char tmpl[] = "/tmp/qvxt-launcher-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        close_test_pty(pty);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
        BbsTest::TearDown();
    }

    /* A stand-in daemon in directory where (dir unless given): a script that
     * records its command line in where/started, then runs body. */
    void write_daemon(const std::string &body, std::string where = "")
    {
        if (where.empty())
            where = dir;
        std::string p = where + "/qvxt";
        // The shell fills in $0 and $*, so the record shows both the path used to start the script
        // and its arguments. It is written before body runs, so it exists by the time body wakes
        // the launcher. The stream closes at the end of the statement, which leaves the script
        // complete on disk before a launcher is started.
        std::ofstream(p) << "#!/bin/sh\necho \"$0 $*\" > " << where << "/started\n" << body << "\n";
        chmod(p.c_str(), 0755);
    }

    /* Start playqvxt on the line with the given arguments, from directory cwd. */
    pid_t start_launcher(const std::vector<std::string> &args, const std::string &cwd)
    {
        int slave = pty.slave;
        std::string exe = std::string(getenv("QVXT_BUILD_DIR")) + "/launcher/playqvxt";
        pid_t pid = start_child([&] {
            dup2(slave, 0);
            if (chdir(cwd.c_str()) != 0)
                _exit(90);
            std::vector<char *> argv{const_cast<char *>(exe.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(91);
        });
        segment()->user[LINE].pid = pid;
        return pid;
    }

    /* Serve as the BBS until the launcher ends or timeout_ms pass. Returns
     * its wait status, -1 when it was still running. */
    int serve_until_exit(pid_t pid, int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            host_tick();
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // One more tick serves what the launcher sent just before it ended, so that its
                // output and log are complete for the checks.
                host_tick();
                return status;
            }
            usleep(10000);
        }
        // The child is neither stopped nor reaped here, so the pid stays valid for the caller to
        // kill and wait for.
        return -1;
    }

    /* Serve as the BBS for ms milliseconds. */
    void serve_for(int ms)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            host_tick();
            usleep(10000);
        }
    }

    std::string started()
    {
        std::ifstream f(dir + "/started");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};
Launcher *Launcher::current;

// -1 is serve_until_exit's own value for a launcher still running, not a wait status, so it is
// sorted out before the macros.
static int exited_zero(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST_F(Launcher, FirstCallerIsGreetedMarksTheLineAndStartsTheDaemon)
{
    /* The stand-in wakes the launcher at once, before it can reach its wait. */
    write_daemon("kill -USR1 $PPID");
    pid_t pid = start_launcher({"ignored", dir}, "/");
    int status = serve_until_exit(pid, 8000);
    EXPECT_TRUE(exited_zero(status)) << status;
    // The launcher adds the '/' to the directory and uses the result twice: /tmp/x gives
    // "/tmp/x/qvxt /tmp/x/".
    EXPECT_EQ(started(), dir + "/qvxt " + dir + "/\n");
    EXPECT_STREQ(segment()->user[LINE].name, "Q-TRIVIA");

    std::string out = host_take_output(LINE);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    std::string welcome = "\r\x1b[0;1;33mWelcome to QUORVIX TRIVIA!" + std::string(13, ' ') + "(c) " +
                          std::to_string(tm.tm_year + 1900) + " the QUORVIX team\r\rThis is a multi-player";
    EXPECT_EQ(out.find("\x1b[0;0H\x1b[2J\x1b[0;1;33mEntering QUORVIX Trivia!\r\r"), 0u) << out;
    EXPECT_NE(out.find("/username <message>\x1b[31m'\x1b[0m\r"), std::string::npos);
    EXPECT_NE(out.find(welcome), std::string::npos) << out;
    // The five characters are the carriage return and the four of the colour reset, so nothing may
    // follow them.
    EXPECT_EQ(out.substr(out.size() - 5), "\r\x1b[0m");
    EXPECT_EQ(out.find("Cannot load"), std::string::npos);
}

TEST_F(Launcher, DataDirectoryComesFromTheLastArgument)
{
    write_daemon("kill -USR1 $PPID");
    struct {
        std::vector<std::string> args;
        std::string cwd;
        std::string command;
    } cases[] = {
        {{}, dir, "./qvxt ./\n"},
        {{dir}, "/", dir + "/qvxt " + dir + "/\n"},
        {{"a", "b", dir + "/"}, "/", dir + "/qvxt " + dir + "/\n"},
    };
    for (auto &c : cases) {
        // The second and third cases expect the same command, so a record left behind would hide a
        // daemon that did not start.
        unlink((dir + "/started").c_str());
        pid_t pid = start_launcher(c.args, c.cwd);
        EXPECT_TRUE(exited_zero(serve_until_exit(pid, 8000)));
        EXPECT_EQ(started(), c.command);
    }
}

TEST_F(Launcher, GameInProgressIsJoinedWithoutStartingAnother)
{
    write_daemon("kill -USR1 $PPID");
    segment()->user[5].state = STATE_DOOR;
    memcpy(segment()->user[5].name, "q-trivia", 9);
    pid_t pid = start_launcher({dir}, "/");
    serve_for(3000);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the launcher should be waiting";
    EXPECT_EQ(started(), "");
    EXPECT_STREQ(segment()->user[LINE].name, "Q-TRIVIA");
    kill(pid, SIGUSR1);
    EXPECT_TRUE(exited_zero(serve_until_exit(pid, 3000)));
}

TEST_F(Launcher, OwnMarkAndIdleMarksDoNotCountAsAGame)
{
    write_daemon("kill -USR1 $PPID");
    // Both marks must be passed over: this one is on the launcher's own line, the next on a line
    // whose state is not STATE_DOOR. With no game found, the daemon is started.
    memcpy(segment()->user[LINE].name, "Q-TRIVIA", 9);
    segment()->user[5].state = 1;
    memcpy(segment()->user[5].name, "Q-TRIVIA", 9);
    pid_t pid = start_launcher({dir}, "/");
    EXPECT_TRUE(exited_zero(serve_until_exit(pid, 8000)));
    EXPECT_NE(started(), "");
}

TEST_F(Launcher, DaemonThatCannotRunReturnsTheCallerWithAMessage)
{
    pid_t pid = start_launcher({dir}, "/");
    serve_for(1900);
    time_t t0 = time(nullptr);
    int status = serve_until_exit(pid, 6000);
    EXPECT_TRUE(exited_zero(status)) << status;
    // The clock starts after 1.9 seconds of service. time counts whole seconds, so a difference of
    // 4 allows just under 5 seconds more.
    EXPECT_LE(time(nullptr) - t0, 4);
    std::string out = host_take_output(LINE);
    EXPECT_NE(out.find("Cannot load QUORVIX Trivia!\r\r"), std::string::npos) << out;
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Error starting door..."), logged.end());
}

TEST_F(Launcher, DataDirectoryTooLongForTheStartCommandIsRefused)
{
    // The directory is not created, so the log text is what shows that the length was refused and
    // not a missing path.
    std::string longdir = dir + "/" + std::string(150, 'd');
    pid_t pid = start_launcher({longdir}, "/");
    EXPECT_TRUE(exited_zero(serve_until_exit(pid, 8000)));
    std::string out = host_take_output(LINE);
    EXPECT_NE(out.find("Cannot load QUORVIX Trivia!\r\r"), std::string::npos);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("data directory too long"), std::string::npos) << logged.back();
}

TEST_F(Launcher, WakeUpBeforeTheWaitNeverKillsTheLauncher)
{
    /* The stand-in wakes the launcher repeatedly while it is still detaching. */
    write_daemon("kill -USR1 $PPID; kill -USR1 $PPID; sleep 0.3; kill -USR1 $PPID");
    // SIGUSR1 ends a process that neither handles, ignores nor blocks it. Where the signals land
    // can differ from run to run, so one good exit proves little and the sequence is repeated.
    for (int i = 0; i < 5; i++) {
        pid_t pid = start_launcher({dir}, "/");
        int status = serve_until_exit(pid, 8000);
        EXPECT_TRUE(exited_zero(status)) << "run " << i << " status " << status;
    }
}

/* Data directories around the two limits of the launcher, given with or
 * without the final '/' that the launcher adds: the start command
 * "<dir>qvxt <dir>" must fit its 256 bytes (so at most 125 characters with
 * the '/'), and the directory itself its 256-byte buffer with the '/' added. */
struct data_dir_case {
    const char *what;
    size_t len;   /* as given */
    bool slash;   /* given with its final '/' */
    const char *log; /* null: the daemon is started */
};
// The command takes twice the directory, "qvxt " and a NUL: 2 * 125 + 5 + 1 = 256 fits and 126
// would need 258. In the buffer 254 + '/' + NUL = 256 fits, while 255 is refused even when its '/'
// is already there. The count logged by the first refusal includes an added '/', so 125 is
// reported as 126; the second logs the length as given.
static const data_dir_case data_dir_cases[] = {
    {"124 with the '/'", 124, true, nullptr},
    {"124 once the '/' is added", 123, false, nullptr},
    {"125 with the '/'", 125, true, nullptr},
    {"125 once the '/' is added", 124, false, nullptr},
    {"126 with the '/'", 126, true, "playqvxt: data directory too long to start the game from (126 characters)"},
    {"126 once the '/' is added", 125, false,
     "playqvxt: data directory too long to start the game from (126 characters)"},
    {"a buffer one under full with the '/'", 253, true,
     "playqvxt: data directory too long to start the game from (253 characters)"},
    {"a buffer full once the '/' is added", 254, false,
     "playqvxt: data directory too long to start the game from (255 characters)"},
    {"a buffer one past full once the '/' is added", 255, false, "playqvxt: data directory too long (255 characters)"},
    {"255 with the '/'", 255, true, "playqvxt: data directory too long (255 characters)"},
};
static void PrintTo(const data_dir_case &c, std::ostream *os) { *os << c.what; }

class LauncherDataDir : public Launcher, public ::testing::WithParamInterface<data_dir_case> {};

TEST_P(LauncherDataDir, IsUsedUpToItsLimitsAndRefusedPastThem)
{
    const data_dir_case &c = GetParam();
    /* dir/, then a run of 'd' cut into names of at most 100 characters. */
    std::string given = dir + "/";
    // The subtraction is unsigned, so c.len has to exceed the prefix, which is far shorter than
    // the smallest length of 123. For 254 without the '/', a prefix of 26 characters leaves 228:
    // two runs of 100 letters with a '/' after each, then 26 letters.
    size_t body = c.len - given.size() - (c.slash ? 1 : 0);
    for (size_t i = 0; i < body; i++)
        given += i % 101 == 100 ? '/' : 'd';
    if (c.slash)
        given += "/";
    ASSERT_EQ(given.size(), c.len);
    std::string path = c.slash ? given : given + "/";
    if (c.log == nullptr) {
        std::string mk = "mkdir -p '" + path + "'";
        ASSERT_EQ(system(mk.c_str()), 0);
        write_daemon("kill -USR1 $PPID", path.substr(0, path.size() - 1));
    }
    pid_t pid = start_launcher({given}, "/");
    int status = serve_until_exit(pid, 10000);
    // The test on pid matters because kill with -1 signals every process the user may signal.
    if (status == -1 && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(exited_zero(status)) << status;
    std::string out = host_take_output(LINE);
    if (c.log == nullptr) {
        std::ifstream f(path + "started");
        ASSERT_TRUE(f.good()) << "the daemon was not started";
        std::stringstream got;
        got << f.rdbuf();
        EXPECT_EQ(got.str(), path + "qvxt " + path + "\n");
        EXPECT_EQ(out.find("Cannot load"), std::string::npos);
    } else {
        EXPECT_NE(out.find("Cannot load QUORVIX Trivia!\r\r"), std::string::npos);
        EXPECT_NE(std::find(logged.begin(), logged.end(), c.log), logged.end()) << testing::PrintToString(logged);
    }
}

// Test names may hold letters, digits and underscores, so the row's index is used and not its
// description.
INSTANTIATE_TEST_SUITE_P(Lengths, LauncherDataDir, ::testing::ValuesIn(data_dir_cases),
                         [](const ::testing::TestParamInfo<data_dir_case> &i) { return "dir" + std::to_string(i.index); });

using RosterMark = BbsWithDataDir;

/* Account names around the 31 characters a player's name holds. */
TEST_F(RosterMark, AnAccountNameIsCutToTheRoomOfAPlayersName)
{
    struct {
        size_t len;
        size_t kept;
    } cases[] = {{30, 30}, {31, 31}, {32, 31}};
    local_init();
    admit(1, "Ann");
    char line[BUF_SIZE];
    for (auto &c : cases) {
        SCOPED_TRACE(c.len);
        std::string name;
        for (size_t i = 0; i < c.len; i++)
            name += static_cast<char>('a' + i % 26);
        mark_playing(2, name.c_str());
        memset(&player[2], 0, sizeof player[2]);
        who = 0;
        EXPECT_EQ(getstring(line), 0);
        EXPECT_EQ(std::string(player[2].name), name.substr(0, c.kept));
        EXPECT_NE(output(1).find(name.substr(0, c.kept) + "\x1b[33m just materialized."), std::string::npos);
        player[2].name[0] = 0;
        user[2].name[0] = 0;
        settle();
    }
}

/* Task names of another line whose state is 6, and whether each makes that
 * line a playing line. The TCB name has 10 bytes. */
struct door_name {
    const char *what;
    std::string bytes;
    bool plays;
};
// A std::string built with a length keeps the NUL in the middle, where the plain literal would
// stop at 8 bytes. The name of ten characters fills the field without a NUL, so a comparison
// cannot count on finding one.
static const door_name door_names[] = {
    {"the mark", "Q-TRIVIA", true},
    {"the mark in lower case", "q-trivia", true},
    {"the mark in mixed case", "Q-tRiViA", true},
    {"the mark, its end, then other bytes", std::string("Q-TRIVIA\0X", 10), true},
    {"the mark and a letter", "Q-TRIVIAS", false},
    {"the mark and a blank", "Q-TRIVIA ", false},
    {"the mark and two letters, no end", "Q-TRIVIAXY", false},
    {"the mark cut short by one", "Q-TRIVI", false},
    {"the mark's first letter", "Q", false},
    {"an empty name", "", false},
};

static void PrintTo(const door_name &n, std::ostream *os) { *os << n.what; }

/* Write name into line's TCB name, the rest of the field NUL. */
static void set_task_name(int line, const std::string &name)
{
    // name may hold at most TCB_NAME_SIZE bytes, since nothing here cuts it. Clearing first keeps
    // the tail of a longer earlier name from remaining behind a shorter one.
    memset(segment()->user[line].name, 0, TCB_NAME_SIZE);
    memcpy(segment()->user[line].name, name.data(), name.size());
}

class LauncherMark : public Launcher, public ::testing::WithParamInterface<door_name> {};

TEST_P(LauncherMark, AnotherLineIsAGameInProgressOnlyWhenItsNameIsTheWholeMark)
{
    const door_name &n = GetParam();
    write_daemon("kill -USR1 $PPID");
    segment()->user[5].state = STATE_DOOR;
    set_task_name(5, n.bytes);
    pid_t pid = start_launcher({dir}, "/");
    // With a game in progress no daemon starts, so the test has to wake the launcher itself;
    // otherwise the script does. Both ways end in the wait below.
    if (n.plays) {
        serve_for(3000);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the launcher should be waiting for the game";
        EXPECT_EQ(started(), "") << "a game was already in progress";
        if (pid > 0)
            kill(pid, SIGUSR1);
    }
    int status = serve_until_exit(pid, 8000);
    if (status == -1 && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(exited_zero(status)) << "the launcher still waits";
    if (!n.plays) {
        EXPECT_NE(started(), "") << "no game was in progress, so the daemon starts";
    }
    EXPECT_STREQ(segment()->user[LINE].name, "Q-TRIVIA");
}

INSTANTIATE_TEST_SUITE_P(DoorNames, LauncherMark, ::testing::ValuesIn(door_names),
                         [](const ::testing::TestParamInfo<door_name> &i) { return "name" + std::to_string(i.index); });

TEST_F(RosterMark, TheDaemonServesALineOnlyWhenItsNameIsTheWholeMark)
{
    local_init();
    admit(1, "Ann");
    char line[BUF_SIZE];
    for (const door_name &n : door_names) {
        SCOPED_TRACE(n.what);
        /* A caller waiting with this name is admitted only if it plays. */
        mark_playing(2, "Bob");
        // mark_playing makes the line one that plays, as the second half shows, so the name under
        // test goes in after it.
        set_task_name(2, n.bytes);
        memset(&player[2], 0, sizeof player[2]);
        who = 0;
        EXPECT_EQ(getstring(line), 0);
        EXPECT_EQ(std::string(player[2].name), n.plays ? "Bob" : "");
        settle();

        /* A player whose line takes this name stays only if it plays. */
        mark_playing(2, "Bob");
        who = 0;
        EXPECT_EQ(getstring(line), 0);
        // Bob has to be in the game before the name changes; otherwise an empty name below would
        // not show that he was removed.
        ASSERT_EQ(std::string(player[2].name), "Bob");
        set_task_name(2, n.bytes);
        who = 0;
        EXPECT_EQ(getstring(line), 0);
        EXPECT_EQ(std::string(player[2].name), n.plays ? "Bob" : "");
        settle();
        player[2].name[0] = 0;
    }
}
