/*
 * bbs_stand_in.h - the stand-in for other BBS software that runs the game
 * as a door (tests/host/helpers/door_bbs.cpp) as a process of the test: it
 * takes one telnet caller and runs qvxt-door for it, through DOOR32.SYS
 * and the caller's socket or on a pty of its own.
 */
#ifndef TESTS_SUPPORT_BBS_STAND_IN_H
#define TESTS_SUPPORT_BBS_STAND_IN_H

#include "files.h"

#include <string>
#include <sys/types.h>
#include <vector>

class bbs_stand_in {
  public:
    /* Kills it when it still runs; prints what it said when the test has
     * failed. */
    ~bbs_stand_in();
    /* Start it: how it runs the door ("--door32" or "--stdio"), the
     * caller's name at the BBS, the minutes it has left and qvxt-door's
     * further arguments; wait until it listens. */
    bool start(const std::string &how, const std::string &name, int minutes, const std::vector<std::string> &args);
    /* Wait until what it (and qvxt-door on its standard error) said holds
     * needle. */
    bool wait_said(const std::string &needle, int timeout_ms = 5000);
    /* qvxt-door's exit status once it has ended, or -1 after timeout_ms. */
    int door_status(int timeout_ms = 10000);

    pid_t pid = -1;
    int port = 0;
    std::string said;

  private:
    scratch_dir dir;
    int out = -1;
};

#endif
