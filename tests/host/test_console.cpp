/* The console caller: vantord's own terminal as line 0, in raw mode for as
 * long as it runs, and given back as it was. */
#include "vantord_run.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

/* vantord --console on a pty of the test's own. */
struct console_run {
    pid_t pid = -1;
    int master = -1;
    std::string screen;
    std::string log_path;

    ~console_run()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master != -1)
            close(master);
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- screen ----\n%s\n---- log ----\n%s\n", screen.c_str(), log().c_str());
        unlink(log_path.c_str());
    }

    bool start(const std::vector<std::string> &extra)
    {
        log_path = "/tmp/vantord-console-" + std::to_string(getpid()) + ".log";
        struct winsize ws {};
        ws.ws_col = 100;
        ws.ws_row = 30;
        std::vector<std::string> args{build_path("host/vantord"), "--console", "--listen", "127.0.0.1:0", "--log",
                                      log_path};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            setenv("TERM", "xterm", 1);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid > 0;
    }

    bool wait_screen(const std::string &needle, int timeout_ms = 5000)
    {
        return eventually(
            [&] {
                struct pollfd pf = {master, POLLIN, 0};
                char buf[4096];
                if (poll(&pf, 1, 20) > 0) {
                    ssize_t n = read(master, buf, sizeof buf);
                    if (n > 0)
                        screen.append(buf, static_cast<size_t>(n));
                }
                return screen.find(needle) != std::string::npos;
            },
            timeout_ms);
    }

    std::string log()
    {
        std::ifstream f(log_path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    void type(const std::string &s)
    {
        ssize_t n = write(master, s.data(), s.size());
        (void)n;
    }

    int wait_exit(int timeout_ms)
    {
        int status = -1;
        eventually(
            [&] {
                char buf[4096];
                while (read(master, buf, sizeof buf) > 0) {
                }
                return waitpid(pid, &status, WNOHANG) == pid;
            },
            timeout_ms);
        pid = -1;
        return status;
    }
};

static int cooked(int fd)
{
    struct termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_oflag & OPOST);
}

static std::string local_name()
{
    struct passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "sysop";
}

TEST(Console, TheTerminalIsACallerOnLineZeroAndIsGivenBack)
{
    for (const char *how : {"goodbye", "SIGTERM"}) {
        console_run r;
        ASSERT_TRUE(r.start({}));
        ASSERT_TRUE(r.wait_screen("Hello, " + local_name() + ".")) << how;
        ASSERT_TRUE(r.wait_screen("Your choice: "));
        EXPECT_FALSE(cooked(r.master));
        EXPECT_NE(r.log().find("L0 login: " + local_name() + " (console, 100x30, ansi)"), std::string::npos);

        r.type("w\r");
        EXPECT_TRUE(r.wait_screen("   0  " + local_name()));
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
    int port = 0;
    ASSERT_TRUE(eventually([&] {
        std::string log = r.log();
        size_t at = log.find(" port ");
        if (at != std::string::npos)
            port = atoi(log.c_str() + at + 6);
        return port > 0;
    }));
    tn_client c;
    ASSERT_TRUE(c.connect_to(port));
    EXPECT_TRUE(c.wait_text("line 1.\r\n"));
    ASSERT_TRUE(login(c, "Guest"));
    r.type("w\r");
    EXPECT_TRUE(r.wait_screen("   1  Guest"));
}
