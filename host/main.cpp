/*
 * main.cpp - vantord: a small BBS host. It owns the shared segment, runs
 * the lines and their doors, moves the text between doors and callers, and
 * lets people in over telnet, SSH and from web browsers (and on the
 * console). One thread, one event loop (and the web transport's gateway
 * process). This file only wires the layers together.
 */
#include "accounts/accounts.h"
#include "accounts/names.h"
#include "base/events.h"
#include "base/install.h"
#include "base/log.h"
#include "base/options.h"
#include "base/ownership.h"
#include "base/runtime.h"
#include "core/core.h"
#include "dialogs/conn_login.h"
#include "dialogs/dialogs.h"
#include "dialogs/who.h"
#include "lines/doors.h"
#include "lines/limits.h"
#include "lines/line.h"
#include "lines/requests.h"
#include "loop/loop.h"
#include "loop/stats.h"
#include "transport/attach.h"
#include "transport/listener.h"
#include "transport/ssh_key.h"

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

/* The fixed places of an installed vantord; the build sets them. */
#ifndef QVXT_STATE_DIR
#define QVXT_STATE_DIR "/var/lib/vantord"
#endif
#ifndef QVXT_CONFIG_FILE
#define QVXT_CONFIG_FILE "/etc/vantord.conf"
#endif

/* A word of a door command line, quoted when it holds a blank. */
static std::string door_word(const std::string &w)
{
    return w.find(' ') == std::string::npos ? w : "'" + w + "'";
}

/* What main has set up so far, so that every way out undoes exactly that. */
struct started {
    int segment, lines;
};

static int fail(const started &s, const std::string &why)
{
    fprintf(stderr, "vantord: %s\n", why.c_str());
    listeners_close();
    if (s.lines)
        lines_close();
    if (s.segment)
        host_destroy();
    return 1;
}

/* vantord --fingerprint: the host key's fingerprint. Only a start makes a
 * key: with none yet, it says so. */
static int print_fingerprint(const std::string &state_dir)
{
    std::string why;
    ssh_key key = ssh_key_read(state_dir, &why);
    if (key == nullptr) {
        fprintf(stderr, "vantord: %s\n", why.c_str());
        return 1;
    }
    printf("%s\n", ssh_key_line(key).c_str());
    ssh_key_free(key);
    return 0;
}

int main(int argc, char **argv)
{
    host_options o;
    std::string why;
    std::string prefix = installed_prefix();
    if (!prefix.empty()) {
        options_set_default("state", QVXT_STATE_DIR);
        options_set_default("config", QVXT_CONFIG_FILE);
    }
    if (options_parse(argc, argv, &o, &why) != 0) {
        fprintf(stderr, "vantord: %s\n", why.c_str());
        options_usage(stderr);
        return 1;
    }
    if (o.help) {
        options_usage(stdout);
        return 0;
    }
    if (o.who || o.fingerprint || o.attach || o.stop) {
        /* The commands for the running host: without --state, the state
         * directory its record names (the default when none runs). */
        std::string running;
        pid_t running_pid;
        if (runtime_lookup(&running, &running_pid) != 0)
            running.clear();
        std::string state = options_given("state") || running.empty() ? o.state_dir : running;
        if (o.who)
            return who_main(attach_socket_path(state), running);
        if (o.fingerprint)
            return print_fingerprint(state);
        return attach_main(attach_socket_path(state), o.stop);
    }
    char cwd[4096];
    if (o.bbsdir.empty() && !prefix.empty())
        o.bbsdir = o.state_dir;
    if (o.bbsdir.empty())
        o.bbsdir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    if (o.data_dir.empty() && !prefix.empty())
        o.data_dir = with_slash(o.state_dir) + "qvxt/";
    if (o.web_root.empty() && !prefix.empty())
        o.web_root = installed_share_dir(prefix) + "/web/";
    if (!o.data_dir.empty())
        o.data_dir = with_slash(o.data_dir);
    o.bbsdir = with_slash(o.bbsdir);
    o.workdir = o.workdir.empty() ? o.bbsdir : with_slash(o.workdir);
    options_use(o);
    log_set_budget(o.log_per_ip);

    started s{};
    for (const std::string &name : o.reserve)
        if (const char *problem = name_problem(name))
            return fail(s, "bad --reserve '" + name + "': " + problem);
    doors_default(o.data_dir);
    if (!prefix.empty()) {
        std::string game = "T:" + doors_list().front().title + ":" + door_word(installed_doors_dir(prefix) + "/playqvxt") +
                           " " + door_word(o.data_dir);
        if (doors_add(game.c_str(), &why) != 0)
            return fail(s, "the installed game's entry: " + why);
    }
    for (const std::string &spec : o.doors)
        if (doors_add(spec.c_str(), &why) != 0)
            return fail(s, "bad --door '" + spec + "': " + why);
    /* The console's screen is the caller's: the log goes to the file only. */
    if (o.console)
        log_to_stdout(0);
    if (!o.log_file.empty() && log_open(o.log_file, &why) != 0)
        return fail(s, why);
    if (host_running_elsewhere())
        return fail(s, "a BBS is already running on this machine (IPC keys " + std::to_string(SHM_KEY) + " and " +
                           std::to_string(SEM_KEY) + "); not starting");
    if (state_dir_check(o.state_dir, &why) != 0)
        return fail(s, why);
    /* The processes that speak to strangers start before the host opens
     * anything they must not hold. */
    if (listeners_prepare(&why) != 0)
        return fail(s, why);
    if (accounts_open(o.state_dir, o.crash_before_rename, &why) != 0)
        return fail(s, why);
    if (!prefix.empty() && prepare_data_dir(prefix, o.data_dir, &why) != 0)
        return fail(s, why);
    if (events_open() != 0 || loop_open_signals() != 0)
        return fail(s, std::string("cannot set up the event loop: ") + strerror(errno));
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    requests_install();
    dialogs_install();
    if (host_create(o.nlines, o.workdir.c_str(), o.bbsdir.c_str()) != 0)
        return fail(s, host_error());
    s.segment = 1;
    if (lines_open(o.nlines, &why) != 0)
        return fail(s, why);
    s.lines = 1;
    transport_hooks hooks = {loop_connect, stats_refusal, conn_login, conn_login_dropped, loop_attach, loop_stop,
                             who_here};
    if (listeners_start(hooks, &why) != 0)
        return fail(s, why);
    /* Recorded before the host says it listens: whoever reads that finds
     * it with the commands that take no --state. */
    if (runtime_record(o.state_dir, &why) != 0)
        log_event(LOG_HOST, "the commands without --state will not find this host: %s", why.c_str());
    listeners_announce();
    for (const door_entry &d : doors_list())
        log_event(LOG_HOST, "door %c (%s): %s", d.key, d.title.c_str(), d.command.c_str());

    loop_run();

    runtime_forget();
    lines_close();
    host_destroy();
    log_event(LOG_HOST, "stopped");
    listeners_close();
    return 0;
}
