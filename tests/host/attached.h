/*
 * attached.h - vantord --attach on a pty of the test's own: the sysop's
 * console of a running host, for the host's process tests.
 */
#ifndef TESTS_HOST_ATTACHED_H
#define TESTS_HOST_ATTACHED_H

#include "files.h"
#include "pty_program.h"

#include <string>

struct attached : pty_program {
    /* Attach to the host whose state directory is state, on an 80x24 pty. */
    bool start(const std::string &state)
    {
        return pty_program::start({build_path("host/vantord"), "--attach", "--state", state}, 80, 24);
    }
};

#endif
