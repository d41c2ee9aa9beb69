/*
 * pty_program.cpp - a program on a pty of the test's own.
 */
#include "pty_program.h"

#include "clock.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program on a pseudo-terminal and collects its output in screen. After start has set pid
// and master, the waiting methods repeat pump until their condition holds or time runs out.
// Spawning and waiting for the exit are free functions, so a caller with its own descriptor and
// way of reading can use them too. The destructor kills and reaps a child that still runs.
pty_program::~pty_program()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master != -1)
        close(master);
    if (::testing::Test::HasFailure())
        fprintf(stderr, "---- screen ----\n%s\n", screen.c_str());
}

pid_t pty_spawn(const std::vector<std::string> &argv, int cols, int rows, int *master)
{
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = forkpty(master, nullptr, nullptr, &ws);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search the PATH, so argv[0] must be a path. It returns only on failure;
        // _exit then ends the child without running the test process's exit handlers.
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

bool pty_program::start(const std::vector<std::string> &argv, int cols, int rows)
{
    pid = pty_spawn(argv, cols, rows, &master);
    return pid > 0;
}

void pty_program::pump(int ms)
{
    struct pollfd pf = {master, POLLIN, 0};
    char buf[4096];
    // start leaves the master blocking, so read is called only after poll reports something. One
    // call takes at most 4096 bytes; the waits call again for more.
    if (poll(&pf, 1, ms) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            screen.append(buf, static_cast<size_t>(n));
    }
}

bool pty_program::wait_screen(const std::string &needle, int timeout_ms)
{
    return eventually(
        [&] {
            pump(20);
            return screen.find(needle) != std::string::npos;
        },
        timeout_ms);
}

void pty_program::type(const std::string &s)
{
    ssize_t n = write(master, s.data(), s.size());
    (void)n;
}

bool pty_program::step(const std::string &keys, const std::string &shown, int timeout_ms)
{
    // Taken before typing, so text already collected cannot match: with 100 bytes in screen, the
    // search starts at offset 100.
    size_t from = screen.size();
    type(keys);
    return eventually(
        [&] {
            pump(20);
            return screen.find(shown, from) != std::string::npos;
        },
        timeout_ms);
}

int pty_wait_exit(pid_t *pid, const std::function<void()> &pump, int timeout_ms)
{
    int status = -1;
    bool ended = eventually(
        [&] {
            // Reading goes on while waiting, because a program blocked on a full terminal could
            // not reach its end.
            pump();
            return *pid > 0 && waitpid(*pid, &status, WNOHANG) == *pid;
        },
        timeout_ms);
    // On a time-out *pid is kept, so the owner can still kill the program. Once reaped it becomes
    // -1, which keeps the destructor from signalling a pid the system may have reused.
    if (!ended)
        return -1;
    *pid = -1;
    return status;
}

int pty_program::wait_exit(int timeout_ms)
{
    return pty_wait_exit(&pid, [&] {
        if (master != -1)
            pump(10);
    }, timeout_ms);
}
