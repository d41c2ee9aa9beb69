/* A real telnet client (inetutils-telnet), driven through a pty, logs in
 * to vantord and reaches the menu. */
#include "vantord_runner.h"

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts vantord, runs the telnet program as a child on the far side of a pty and plays the person
// at its keyboard. Whatever the client prints gathers in one string, which is searched for each
// prompt before the next answer is typed. The host's log and its shared segment then confirm what
// the screen showed.
static const char TELNET[] = "/usr/bin/telnet";

TEST(TelnetClient, LogsInAndReachesTheMenu)
{
    if (access(TELNET, X_OK) != 0)
        GTEST_FAIL() << TELNET << " is missing: install the Debian package inetutils-telnet";
    vantord_proc v;
    ASSERT_TRUE(v.start({}));

    struct winsize ws {};
    ws.ws_col = 120;
    ws.ws_row = 40;
    int master;
    std::string port = std::to_string(v.port);
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        execl(TELNET, TELNET, "127.0.0.1", port.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. The child has to end here, or it would run on through the
        // rest of the test as a second copy of it.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string screen;
    auto wait_screen = [&](const std::string &needle) {
        return eventually([&] {
            // The poll gives up after 20 ms, so a silent client cannot hold the test in read and
            // eventually can reach its own limit.
            struct pollfd pf = {master, POLLIN, 0};
            char buf[4096];
            if (poll(&pf, 1, 20) > 0) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    screen.append(buf, static_cast<size_t>(n));
            }
            // The search covers everything shown since the start, so a needle already seen earlier
            // would match at once: each wait needs text that is new.
            return screen.find(needle) != std::string::npos;
        });
    };
    auto type = [&](const std::string &s) { return write(master, s.data(), s.size()) == static_cast<ssize_t>(s.size()); };
    EXPECT_TRUE(wait_screen("User name: "));
    ASSERT_TRUE(type("NEW\r"));
    EXPECT_TRUE(wait_screen("Choose a user name"));
    ASSERT_TRUE(type("Real Client\r"));
    EXPECT_TRUE(wait_screen("Choose a password"));
    ASSERT_TRUE(type("real-secret-7\r"));
    EXPECT_TRUE(wait_screen("again: "));
    ASSERT_TRUE(type("real-secret-7\r"));
    EXPECT_TRUE(wait_screen("Your choice: ")) << screen;
    /* The client shows the host's echo only: stars for the password. */
    EXPECT_EQ(screen.find("real-secret"), std::string::npos) << screen;
    // One star for each of the 13 characters of real-secret-7.
    EXPECT_NE(screen.find("*************"), std::string::npos) << screen;
    EXPECT_TRUE(v.wait_log("L0 login: Real Client"));
    // The 120 columns were given to the pty alone, so finding them here means the client reported
    // its window size and the host took it over.
    EXPECT_EQ(segment()->acnt[0].width, 120);
    EXPECT_EQ(segment()->user[0].ansi, 1);
    EXPECT_EQ(segment()->user[0].state, STATE_MENU);

    ASSERT_TRUE(type("g\r"));
    EXPECT_TRUE(wait_screen("Goodbye, Real Client."));
    EXPECT_TRUE(v.wait_log("L0 line free"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
}
