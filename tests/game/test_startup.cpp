/*
 * test_startup.cpp - the daemon started as the launcher starts it, on the
 * caller's terminal: failed starts that give the line back, and a start that
 * detaches, serves the starting player and ends when they leave.
 */
#include "clock.h"
#include "play_test.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <grp.h>
#include <map>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The starting line, its terminal and its sleeping launcher. The test
 * process adopts the daemon once it has detached, so it can see its status. */
class DaemonStart : public GameWithDataDir {
protected:
    static const int LINE = 2;
    test_pty tty;
    pid_t launcher = -1;
    pid_t daemon = -1; /* the detached daemon, once it is known */
    std::string seen;

    void SetUp() override
    {
        GameWithDataDir::SetUp();
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        tty = open_test_pty();
        mark_playing(LINE, "Quiz Master");
        host_set_terminal(LINE, tty.name.c_str());
        start_launcher();
    }

    /* A stand-in launcher waiting in suspend, its pid in the line's TCB.
     * SIGUSR1 is blocked from before the fork, as the launcher blocks it. */
    void start_launcher()
    {
        sigset_t usr1, old;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, &old);
        launcher = start_child([] { suspend(); });
        sigprocmask(SIG_SETMASK, &old, nullptr);
        user[LINE].pid = launcher;
    }

    void TearDown() override
    {
        for (pid_t p : {launcher, daemon}) {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        close_test_pty(tty);
        GameWithDataDir::TearDown();
    }

    /* Start the daemon as the launcher does, on the line's terminal; prepare
     * runs first in the new process. Returns its pid. */
    pid_t start_daemon(const std::string &dir, void (*prepare)())
    {
        int slave = tty.slave;
        return start_child([slave, dir, prepare] {
            dup2(slave, 0);
            if (prepare != nullptr)
                prepare();
            std::string name = "qvxt", arg = dir;
            char *argv[] = {&name[0], &arg[0], nullptr};
            _exit(qvxt_main(2, argv));
        });
    }

    /* Serve the BBS until the starting line has been shown needle. */
    bool serve_until(const std::string &needle, int timeout_ms = 10000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 5) {
            host_serve_requests();
            seen += output(LINE);
            if (seen.find(needle) != std::string::npos)
                return true;
            usleep(5000);
        }
        return false;
    }

    /* Serve the BBS and reap children until count of them have ended.
     * Returns the wait status of each by pid. */
    std::map<pid_t, int> reap(size_t count, int timeout_ms = 10000)
    {
        std::map<pid_t, int> ended;
        for (int waited = 0; ended.size() < count && waited < timeout_ms; waited += 5) {
            host_serve_requests();
            int status;
            pid_t p;
            while ((p = waitpid(-1, &status, WNOHANG)) > 0)
                ended[p] = status;
            usleep(5000);
        }
        return ended;
    }
};

/* The ordinary user the daemon becomes where a test needs one. */
static const uid_t NOBODY = 65534;

/* Become an ordinary user that keeps group 0, so the 0660 segment and
 * semaphores stay usable. In a user namespace that maps only root the change
 * fails and the process stays root. */
static void become_nobody()
{
    gid_t root_group = 0;
    if (setgroups(1, &root_group) == 0 && setgid(0) == 0 && setuid(NOBODY) == 0)
        prctl(PR_SET_DUMPABLE, 1);
}

/* Become an ordinary user, as above, that may start no process; where the
 * change of user fails the limit bites all the same. */
static void forbid_processes()
{
    become_nobody();
    struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
        _exit(97);
}

/* The exit status in a wait status, -1 for a process that did not exit. */
static int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST_F(DaemonStart, AFailedStartTellsTheLineAndWakesItsLauncher)
{
    const std::string too_long = "/tmp/" + std::string(PATH_MAX - 1 - DATA_NAME_MAX - 5, 'd') + "/";
    ASSERT_EQ(too_long.size(), static_cast<size_t>(PATH_MAX - DATA_NAME_MAX));
    const struct {
        const char *what;
        std::string dir;                /* as given; the fixture's when empty */
        void (*prepare)();
        std::string bank;               /* the question file, none when empty */
        std::string text;               /* to the starting line; $ stands for the data directory */
        bool detached, score_file;
        const char *logged;
    } cases[] = {
        {"no question file", "", nullptr, "", "\rError reading $/qvxt.dat\r", true, true, nullptr},
        {"a question file without questions", "", nullptr, le32(0), "\rError reading $/qvxt.dat\r", true, true,
         nullptr},
        {"a data directory too long", too_long, nullptr, "", "\rError: data directory name too long..\r", false,
         false, "Data directory refused: longer than 4081 characters"},
        {"no process for the daemon", "", forbid_processes, "", "\rError making daemon..\r", false, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(at("qvxt.top"));
        std::filesystem::remove(at("qvxt.dat"));
        if (!c.bank.empty())
            write_file(at("qvxt.dat"), c.bank);
        bbs_log().clear();
        strcpy(user[LINE].name, "Q-TRIVIA");
        seen.clear();
        if (launcher < 0)
            start_launcher();

        pid_t first = start_daemon(c.dir.empty() ? dir : c.dir, c.prepare);
        std::map<pid_t, int> ended = reap(c.detached ? 3 : 2);
        ASSERT_EQ(ended.count(launcher), 1u) << "the launcher is woken";
        EXPECT_EQ(exit_status(ended[launcher]), 0);
        ASSERT_EQ(ended.count(first), 1u);
        if (c.detached) {
            EXPECT_EQ(exit_status(ended[first]), 0) << "the launcher's child exits once the daemon has detached";
            ended.erase(launcher);
            ended.erase(first);
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(exit_status(ended.begin()->second), 1) << "the daemon itself";
        } else {
            EXPECT_EQ(exit_status(ended[first]), 1);
            EXPECT_EQ(ended.size(), 2u) << "nothing was detached";
        }
        launcher = -1;

        std::string text = c.text;
        size_t d = text.find('$');
        if (d != std::string::npos)
            text.replace(d, 1, dir);
        EXPECT_EQ(output(LINE), text);
        EXPECT_EQ(user[LINE].name[0], 0) << "the line is no longer marked";
        EXPECT_EQ(std::filesystem::exists(at("qvxt.top")), c.score_file);
        if (c.score_file) {
            EXPECT_EQ(std::filesystem::file_size(at("qvxt.top")), static_cast<uintmax_t>(TOP_TABLE_SIZE));
        }
        settle();
        if (c.logged != nullptr)
            EXPECT_EQ(bbs_log(), std::vector<std::string>{c.logged});
        else
            EXPECT_TRUE(bbs_log().empty());
    }
}

TEST_F(DaemonStart, AScoreFileThatCannotBeReadIsLeftAloneAndTheStartFails)
{
    std::string saved(TOP_TABLE_SIZE, '\0');
    for (const char *name : {"Ann", "Bob", "Cy"})
        saved += name + std::string(TOP_NAME_SIZE - strlen(name), '\0') + le32(7);
    const struct {
        const char *what;
        bool directory;  /* the score file's name is taken by a directory */
        void (*prepare)();
        const char *why;
    } cases[] = {
        {"a read error", true, nullptr, "Is a directory"},
        {"a file only its owner may write", false, become_nobody, "Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.directory) {
            ASSERT_TRUE(std::filesystem::create_directory(at("qvxt.top")));
        } else {
            std::filesystem::remove(at("qvxt.top"));
            write_file(at("qvxt.top"), saved);
            /* Root reads any file, so the daemon runs as the file's owner,
             * who may write it but not read it. */
            if (chown(at("qvxt.top").c_str(), NOBODY, (gid_t)-1) != 0)
                GTEST_SKIP() << "no other user to run the daemon as";
            ASSERT_EQ(chmod(at("qvxt.top").c_str(), 0200), 0);
            ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        }
        bbs_log().clear();
        strcpy(user[LINE].name, "Q-TRIVIA");
        if (launcher < 0)
            start_launcher();

        pid_t first = start_daemon(dir, c.prepare);
        std::map<pid_t, int> ended = reap(3);
        ASSERT_EQ(ended.count(launcher), 1u) << "the launcher is woken";
        ASSERT_EQ(ended.count(first), 1u);
        ended.erase(launcher);
        ended.erase(first);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(exit_status(ended.begin()->second), 1) << "the daemon refuses to play without its scores";
        launcher = -1;

        EXPECT_EQ(output(LINE), "\rError reading " + dir + "/qvxt.top\r");
        EXPECT_EQ(user[LINE].name[0], 0) << "the line is no longer marked";
        if (c.directory) {
            EXPECT_TRUE(std::filesystem::is_empty(at("qvxt.top")));
            std::filesystem::remove(at("qvxt.top"));
        } else {
            chmod(at("qvxt.top").c_str(), 0600);
            EXPECT_EQ(read_file(at("qvxt.top")), saved) << "every saved score is still there";
        }
        settle();
        EXPECT_EQ(bbs_log(),
                  std::vector<std::string>{"Score file " + dir + "/qvxt.top cannot be read: " + c.why});
    }
}

/* A clock that goes on by a second at every reading, so the first question
 * comes after a few passes. */
static time_t fast_clock()
{
    static time_t t;
    return ++t;
}

TEST_F(DaemonStart, TheDaemonDetachesServesTheStartingPlayerAndEndsWhenTheyLeave)
{
    write_file(at("qvxt.cfg"), "# the game's settings\noperator = Quiz Master\nquestion_key = 0A0b0c0d\n"
                                "colour = red\n");
    const unsigned char key[KEY_SIZE] = {0x0a, 0x0b, 0x0c, 0x0d};
    unsigned char saved[KEY_SIZE];
    memcpy(saved, question_key, KEY_SIZE);
    memcpy(question_key, key, KEY_SIZE);
    write_questions(at("qvxt.dat"), {{"What is six times seven?", "42"}});
    memcpy(question_key, saved, KEY_SIZE);
    write_file(at("qvxt.act"), "hug\nYou hug.\n%s hugs.\n%s hugs you.\nYou hug %s.\n%s hugs %s.\n");
    game_clock_hook = fast_clock;

    long long start = us_now();
    pid_t first = start_daemon(dir, nullptr);
    EXPECT_EQ(exit_status(wait_child(first, 5000)), 0);
    EXPECT_GE(us_now() - start, 900000) << "the launcher's child waits a second before it exits";

    ASSERT_TRUE(serve_until("six times seven")) << seen;
    daemon = host_monitor(LINE);
    ASSERT_GT(daemon, 0) << "the daemon watches the line it admitted";
    EXPECT_EQ(getsid(daemon), daemon) << "in a session of its own";
    size_t table = seen.find(shown("\\r\\r\\e[0;1;33mThe top \\e[31m20\\e[33m scores so far are"));
    size_t score = seen.find(shown("\\r\\r\\e[0;1;33mYour current score is \\e[31m0\\e[33m."));
    size_t alone = seen.find(shown("\\r\\e[0;1;33mYou are in \\e[31mTRIVIA\\e[33m all by yourself.\\e[0m\\r"));
    size_t question = seen.find(shown("\\a\\r\\r\\e[0;1;33mNEXT QUESTION :\\rWhat is six times seven?"));
    EXPECT_EQ(table, 0u) << seen;
    EXPECT_LT(table, score);
    EXPECT_LT(score, alone);
    EXPECT_LT(alone, question);

    host_put_input(LINE, CMD_TYPED_LINE, "allowcheat", 10);
    EXPECT_TRUE(serve_until("cheat now enabled.\r")) << "the operator of the settings file";
    host_put_input(LINE, CMD_TYPED_LINE, "action", 6);
    EXPECT_TRUE(serve_until(shown("\\e[31m\\rhug") + std::string(15, ' ') + shown("\\r\\e[0m")))
        << "the actions are loaded";
    host_put_input(LINE, CMD_TYPED_LINE, "quit", 4);

    std::map<pid_t, int> ended = reap(2);
    ASSERT_EQ(ended.count(daemon), 1u);
    EXPECT_EQ(exit_status(ended[daemon]), 0) << "the last player has gone";
    ASSERT_EQ(ended.count(launcher), 1u);
    EXPECT_EQ(exit_status(ended[launcher]), 0);
    launcher = -1;
    daemon = -1;
    EXPECT_EQ(user[LINE].name[0], 0);
    settle();
    EXPECT_EQ(bbs_log(),
              std::vector<std::string>{dir + "/qvxt.cfg:4: unknown key 'colour'; line ignored"});
    EXPECT_NE(read_file(at("qvxt.top")).find("Quiz Master"), std::string::npos);
}
