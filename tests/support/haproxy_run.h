/*
 * haproxy_run.h - Debian's haproxy as a child of a test, in front of the
 * hosts it starts, on ports the test picks.
 */
#ifndef TESTS_SUPPORT_HAPROXY_RUN_H
#define TESTS_SUPPORT_HAPROXY_RUN_H

#include "files.h"

#include <string>
#include <sys/types.h>
#include <vector>

/* Whether haproxy is installed here (scripts/deps installs it). */
bool have_haproxy();

/* A free loopback port, for a frontend of the proxy. */
int free_port();

/* haproxy in the foreground, killed with the object. */
class haproxy_proc {
  public:
    ~haproxy_proc();
    /* Check config with haproxy -c, start it, and wait until every port in
     * ports listens (asked of /proc/net/tcp, since a connection to the
     * proxy would be a caller). */
    bool start(const std::string &config, const std::vector<int> &ports);
    /* What it has said so far, for a failure's message. */
    std::string said();

    pid_t pid = -1;

  private:
    int out = -1;
    std::string text;
    scratch_dir dir;
};

#endif
