/*
 * vantord_runner.h - vantord as a real process for tests and benchmarks,
 * with its log read as it runs, and the login helpers its callers use.
 */
#ifndef TESTS_SUPPORT_VANTORD_RUNNER_H
#define TESTS_SUPPORT_VANTORD_RUNNER_H

#include "bbs.h"
#include "clock.h"
#include "files.h"
#include "telnet_client.h"

#include <string>
#include <sys/types.h>
#include <vector>

/* The door entry for the test door, "E:Echo:<path>". */
std::string echo_door_entry();

/* vantord running as a child of the test, with its standard output and
 * error read into log(). The log is printed when the test fails. */
class vantord_proc {
public:
    ~vantord_proc();
    /* Start it with args, on a free loopback port, with short hang-up times,
     * a flood limit and per-address and login caps no test reaches, and a state
     * directory of its own, unless args say otherwise; wait until it
     * listens, then attach its segment (unless it has an IPC namespace of
     * its own). */
    bool start(const std::vector<std::string> &args);
    /* Wait until the log holds needle at or after from. */
    bool wait_log(const std::string &needle, int timeout_ms = 5000, size_t from = 0);
    /* Wait until one log line at or after from holds both a and b. */
    bool wait_log_line(const std::string &a, const std::string &b, size_t from = 0, int timeout_ms = 5000);
    /* Where the log ends now. */
    size_t mark();
    /* The port of the listener whose log line begins with head, such as
     * "SSH listening on "; 0 when it has none. */
    int listener_port(const std::string &head);
    const std::string &log() { return text; }
    /* SIGTERM and wait; returns the wait status, -1 after timeout_ms. */
    int stop(int timeout_ms = 15000);
    /* Wait for it to end by itself; returns the wait status or -1. */
    int wait_exit(int timeout_ms);

    pid_t pid = -1;
    int port = 0;
    std::string state; /* the state directory it was given */
    /* Set before start: it runs in an IPC namespace of its own (unshare
     * --ipc), so that a test can run several hosts, each at the BBS's keys;
     * the test then has no segment of it to attach. */
    bool own_ipc = false;

private:
    void read_more(int timeout_ms);
    scratch_dir scratch;
    int out = -1;
    int status = -1;
    std::string text;
};

/* The password the fixtures register every name with. */
extern const char TEST_PASSWORD[];

/* Wait for the login prompt, log in as name with TEST_PASSWORD (registering
 * the name first when it has no account) and wait for the menu. */
bool login(tn_client &c, const std::string &name);
/* At the user name prompt: register name with password and wait for the menu. */
bool register_name(tn_client &c, const std::string &name, const std::string &password);
/* An account for name with TEST_PASSWORD: a telnet call to port from
 * source (empty: the kernel's choice of address) that logs in, registering
 * the name when it has no account, and says goodbye. True once the host
 * has hung up. */
bool account_by_telnet(int port, const std::string &name, const std::string &source = "");
/* Pick a menu entry and wait for the echo door's greeting. */
bool enter_echo_door(tn_client &c);

/* The segment of the vantord under test: its pools free and its queues empty
 * once it has settled. */
void expect_pools_clean();

#endif
