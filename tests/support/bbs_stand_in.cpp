/*
 * bbs_stand_in.cpp - the stand-in BBS as a process of the test.
 */
#include "bbs_stand_in.h"

#include "program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the door helper as a child process and follows it through one pipe. start comes first,
// since it sets pid and out; the waits then append what arrives to said and search all of it, so
// earlier output still matches. The destructor kills and reaps a started child.
bbs_stand_in::~bbs_stand_in()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out != -1)
        close(out);
    if (::testing::Test::HasFailure())
        fprintf(stderr, "---- the stand-in BBS said ----\n%s\n", said.c_str());
}

bool bbs_stand_in::start(const std::string &how, const std::string &name, int minutes,
                         const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {build_path("tests/host/helpers/door_bbs"), how, build_path("tools/qvxt-door"),
                                     dir.path, name, std::to_string(minutes)};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = spawn_program(argv, &out);
    if (pid <= 0 || !wait_said("port "))
        return false;
    // The 5 skips "port ", so "port 4023" gives 4023. Without digits atoi gives 0, which start
    // reports as failure.
    port = atoi(said.c_str() + said.find("port ") + 5);
    return port > 0;
}

bool bbs_stand_in::wait_said(const std::string &needle, int timeout_ms)
{
    return read_until(out, &said, needle, timeout_ms);
}

int bbs_stand_in::door_status(int timeout_ms)
{
    static const char ended[] = "door exit status ";
    if (!wait_said(ended, timeout_ms))
        return -1;
    // sizeof counts the closing NUL, hence the - 1.
    return atoi(said.c_str() + said.find(ended) + sizeof ended - 1);
}
