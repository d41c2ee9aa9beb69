/*
 * bbs.h - fixtures shared by the tests: a BBS made by the host core, child
 * processes, and pseudo-terminals.
 */
#ifndef TESTS_BBS_H
#define TESTS_BBS_H

#include "core.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>

/* A formatted, running BBS with 8 lines, owned by this test process. At the
 * end of each test it checks that nothing is left behind in the segment
 * (expect_nothing_left). */
class BbsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

/* The result of a child process: its wait status and what it printed. */
struct child_result {
    int status;
    std::string out;
    std::string err;
    int exited_with(int code) const;
};

/* Run fn in a forked child with stdout and stderr captured; the child exits 0
 * when fn returns. Waits for it. */
child_result run_child(const std::function<void()> &fn);

/* Fork a child that runs fn; returns its pid without waiting. */
pid_t start_child(const std::function<void()> &fn);

/* Wait for a child; returns its wait status, or -1 after timeout_ms (the
 * child is then killed). */
int wait_child(pid_t pid, int timeout_ms);

/* A pseudo-terminal pair. */
struct test_pty {
    int master;
    int slave;
    std::string name;
};
test_pty open_test_pty();
void close_test_pty(test_pty &p);

/* A child process that plays the BBS: it runs host_tick every few
 * milliseconds until it is stopped. Output blocks it takes are dropped. */
pid_t start_host_service();
void stop_host_service(pid_t pid);

/* Free counts of the pools, and whether every queue is empty. */
int free_mdbs();
int free_bufs();
int queues_empty();

/* Take every MDB off queue q; returns (command, line, value, extra, text) rows. */
struct queued_msg {
    int command, line, value, extra;
    std::string text;
};
std::vector<queued_msg> drain_queue(int q);

#endif
