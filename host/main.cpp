/*
 * main.cpp - vantord: a small BBS host. It owns the shared segment, runs
 * the lines and their doors, moves the text between doors and callers, and
 * lets people in over telnet (and on the console). One thread, one event
 * loop. This file only wires the layers together.
 */
#include "accounts/accounts.h"
#include "accounts/names.h"
#include "base/events.h"
#include "base/log.h"
#include "base/options.h"
#include "core/core.h"
#include "dialogs/dialogs.h"
#include "dialogs/login.h"
#include "dialogs/who.h"
#include "lines/doors.h"
#include "lines/line.h"
#include "lines/requests.h"
#include "loop/loop.h"
#include "transport/attach.h"
#include "transport/console.h"
#include "transport/telnet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

static std::string with_slash(std::string dir)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

/* What main has set up so far, so that every way out undoes exactly that. */
struct started {
    int segment, lines;
};

static int fail(const started &s, const std::string &why)
{
    fprintf(stderr, "vantord: %s\n", why.c_str());
    attach_close();
    if (s.lines)
        lines_close();
    if (s.segment)
        host_destroy();
    return 1;
}

int main(int argc, char **argv)
{
    host_options o;
    std::string why;
    if (options_parse(argc, argv, &o, &why) != 0) {
        fprintf(stderr, "vantord: %s\n", why.c_str());
        options_usage(stderr);
        return 1;
    }
    if (o.help) {
        options_usage(stdout);
        return 0;
    }
    if (o.who)
        return who_main();
    if (o.attach || o.stop)
        return attach_main(attach_socket_path(o.state_dir), o.stop);
    char cwd[4096];
    if (o.bbsdir.empty())
        o.bbsdir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    o.bbsdir = with_slash(o.bbsdir);
    o.workdir = o.workdir.empty() ? o.bbsdir : with_slash(o.workdir);
    options_use(o);

    started s{};
    for (const std::string &name : o.reserve)
        if (const char *problem = name_problem(name))
            return fail(s, "bad --reserve '" + name + "': " + problem);
    doors_default(o.data_dir);
    for (const std::string &spec : o.doors)
        if (doors_add(spec.c_str(), &why) != 0)
            return fail(s, "bad --door '" + spec + "': " + why);
    /* The console's screen is the caller's: the log goes to the file only. */
    if (o.console)
        log_to_stdout(0);
    if (!o.log_file.empty() && log_open(o.log_file.c_str()) != 0)
        return fail(s, "cannot open the log file " + o.log_file + ": " + strerror(errno));
    if (host_running_elsewhere())
        return fail(s, "a BBS is already running on this machine (IPC keys " + std::to_string(SHM_KEY) + " and " +
                           std::to_string(SEM_KEY) + "); not starting");
    if (accounts_open(o.state_dir, o.crash_before_rename, &why) != 0)
        return fail(s, why);
    if (events_open() != 0 || loop_open_signals() != 0)
        return fail(s, std::string("cannot set up the event loop: ") + strerror(errno));
    if (attach_listen(attach_socket_path(o.state_dir), attach_hooks{loop_attach, loop_stop}, &why) != 0)
        return fail(s, why);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int port;
    if (telnet_listen(o.listen.addr, o.listen.port, loop_connect, &port, &why) != 0)
        return fail(s, why);
    requests_install();
    dialogs_install();
    if (host_create(o.nlines, o.workdir.c_str(), o.bbsdir.c_str()) != 0)
        return fail(s, host_error());
    s.segment = 1;
    if (lines_open(o.nlines, &why) != 0)
        return fail(s, why);
    s.lines = 1;

    conn *console = nullptr;
    if (o.console && (console = console_open()) == nullptr)
        return fail(s, "--console needs a terminal on standard input and output");
    log_event(LOG_HOST, "%s listening on %s port %d with %d lines", HOST_VERSION, o.listen.addr.c_str(), port,
              o.nlines);
    for (const door_entry &d : doors_list())
        log_event(LOG_HOST, "door %c (%s): %s", d.key, d.title.c_str(), d.command.c_str());
    if (console != nullptr) {
        loop_set_console(console);
        line_attach(line_at(0), console);
        login_accept(line_at(0), SYSOP_NAME);
    }

    loop_run();

    lines_close();
    host_destroy();
    log_event(LOG_HOST, "stopped");
    attach_close();
    return 0;
}
