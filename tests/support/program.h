/*
 * program.h - running programs from the tests: one way to start a program
 * with its arguments (never through a shell), its standard input given and
 * its output captured.
 */
#ifndef TESTS_SUPPORT_PROGRAM_H
#define TESTS_SUPPORT_PROGRAM_H

#include <string>
#include <sys/types.h>
#include <vector>

struct program_result {
    int status; /* the wait status, -1 when it could not run or was killed at the time-out */
    std::string out, err;
    /* Why the program never ran: "chdir: ...", "change of user: ..." or
     * "exec: ..." with the system's reason; empty when it ran. A test tells
     * a failure of its own set-up from the program's by this. */
    std::string unrun;
    bool exited_with(int code) const;
};

struct program_options {
    std::string cwd;              /* empty: the test's own */
    std::string input;            /* its standard input; otherwise /dev/null */
    int stdin_fd = -1;            /* or this descriptor (a pty's slave, say) as its standard input */
    std::vector<std::string> env; /* NAME=VALUE set for it */
    bool merge_err = false;       /* standard error into out */
    int timeout_ms = 60000;       /* killed past this */
    uid_t uid = 0;                /* nonzero: run as this user, with gid as its group */
    gid_t gid = 0;
    std::vector<gid_t> groups;    /* and these as its supplementary groups (none unless given) */
};

/* Run argv[0] (searched on the PATH when it holds no '/') and wait. */
program_result run_program(const std::vector<std::string> &argv, const program_options &o = {});

/* Start argv[0] with standard output and error on one pipe whose reading
 * end goes to *out (non-blocking). Returns the pid, or -1. */
pid_t spawn_program(const std::vector<std::string> &argv, int *out, const program_options &o = {});

/* Read what a spawned program writes on out into *text until it holds
 * needle, or timeout_ms has passed. Returns whether it holds it. */
bool read_until(int out, std::string *text, const std::string &needle, int timeout_ms);

#endif
