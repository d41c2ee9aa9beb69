/*
 * vantord_run.h - fixtures for the host's tests: vantord as a real process
 * and telnet clients on real sockets.
 */
#ifndef TESTS_VANTORD_RUN_H
#define TESTS_VANTORD_RUN_H

#include "bbs.h"

#include <string>
#include <sys/types.h>
#include <vector>

/* A directory of the test's own under /tmp, removed with all it holds. */
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    std::string path;
};

/* The whole of a file, or an empty string when it cannot be read. */
std::string read_file(const std::string &path);

/* A path inside the build tree (QVXT_BUILD_DIR). */
std::string build_path(const std::string &rel);
/* The door entry for the test door, "E:Echo:<path>". */
std::string echo_door_entry();

/* vantord running as a child of the test, with its standard output and
 * error read into log(). The log is printed when the test fails. */
class vantord_proc {
public:
    ~vantord_proc();
    /* Start it with args, on a free loopback port, with short hang-up times,
     * a flood limit and a per-address cap no test reaches, and a state
     * directory of its own, unless args say otherwise; wait until it
     * listens, then attach its segment. */
    bool start(const std::vector<std::string> &args);
    /* Wait until the log holds needle at or after from. */
    bool wait_log(const std::string &needle, int timeout_ms = 5000, size_t from = 0);
    /* Where the log ends now. */
    size_t mark();
    const std::string &log() { return text; }
    /* SIGTERM and wait; returns the wait status, -1 after timeout_ms. */
    int stop(int timeout_ms = 15000);
    /* Wait for it to end by itself; returns the wait status or -1. */
    int wait_exit(int timeout_ms);

    pid_t pid = -1;
    int port = 0;
    std::string state; /* the state directory it was given */

private:
    void read_more(int timeout_ms);
    scratch_dir scratch;
    int out = -1;
    int status = -1;
    std::string text;
};

/* A telnet client that answers the host's negotiation like a terminal:
 * WILL NAWS with the size below, WILL TTYPE with the type below, DO ECHO and
 * DO SGA. */
class tn_client {
public:
    ~tn_client();
    bool connect_to(int port);
    /* Bytes as they are: telnet commands in them are not escaped. */
    void send(const std::string &bytes);
    /* Wait until the text (telnet commands taken out) holds needle after the
     * cursor; the cursor then moves past it. */
    bool wait_text(const std::string &needle, int timeout_ms = 5000);
    /* The same for whichever needle comes first; returns its index, or -1. */
    int wait_first(const std::vector<std::string> &needles, int timeout_ms = 5000);
    /* Read for timeout_ms and return the text that came after the cursor. */
    std::string text_for(int timeout_ms);
    /* Wait until the host closes the connection. */
    bool wait_closed(int timeout_ms = 5000);
    /* Read whatever arrives within timeout_ms. */
    void pump(int timeout_ms);
    void close_now();

    int answer = 1;
    int refuse = 0; /* answer every DO with WONT */
    int width = 80, height = 24;
    std::string ttype = "XTERM";

    int fd = -1;
    int closed = 0;
    std::string raw;  /* every byte received */
    std::string text; /* the data bytes */
    size_t cursor = 0;

private:
    void take(const char *p, size_t n);
    int state = 0;
    std::string sb;
};

/* The password the fixtures register every name with. */
extern const char TEST_PASSWORD[];

/* Wait for the login prompt, log in as name with TEST_PASSWORD (registering
 * the name first when it has no account) and wait for the menu. */
bool login(tn_client &c, const std::string &name);
/* At the user name prompt: register name with password and wait for the menu. */
bool register_name(tn_client &c, const std::string &name, const std::string &password);
/* Pick a menu entry and wait for the echo door's greeting. */
bool enter_echo_door(tn_client &c);

/* The segment of the vantord under test: its pools free and its queues empty
 * once it has settled. */
void expect_pools_clean();

/* Wait until cond holds or timeout_ms has passed; returns cond's last value. */
bool eventually(const std::function<bool()> &cond, int timeout_ms = 5000);

#endif
