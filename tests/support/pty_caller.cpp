/*
 * pty_caller.cpp - a client program on a pty, as a caller.
 */
#include "pty_caller.h"

#include "pty_program.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

pty_caller::~pty_caller()
{
    kill_now();
    if (::testing::Test::HasFailure())
        fprintf(stderr, "---- the caller's screen ----\n%s\n", text.c_str());
}

bool pty_caller::start(const std::vector<std::string> &argv, int cols, int rows)
{
    pid = pty_spawn(argv, cols, rows, &fd);
    if (pid <= 0)
        return false;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    on_tty = 1;
    answer = 0; /* the program answers whatever it is asked itself */
    return true;
}

int pty_caller::wait_exit(int timeout_ms) { return pty_wait_exit(&pid, [&] { pump(10); }, timeout_ms); }

void pty_caller::kill_now()
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}
