/*
 * main.cpp - vantord: a small BBS host. It owns the shared segment, runs
 * the lines and their doors, moves the text between doors and callers, and
 * lets people in over telnet (and on the console). One thread, one event
 * loop.
 */
#include "vantord.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

host_options opt;
int stopping;

/* The pump's tick while a door runs, and the longest sleep otherwise. */
constexpr int64_t TICK_MS = 10;
constexpr int64_t IDLE_MS = 1000;

/* How long callers have to take their last text when the host stops. */
constexpr int64_t FAREWELL_MS = 2000;

static int listen_fd = -1;
static int epoll_fd = -1;
static int signal_fd = -1;
static int64_t farewell_at;

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void host_shutdown(const char *why)
{
    if (stopping)
        return;
    stopping = 1;
    log_event(LOG_HOST, "shutting down: %s", why);
    if (listen_fd != -1) {
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
        close(listen_fd);
        listen_fd = -1;
    }
    doors_stop_all();
    for (int l = 0; l < numlines; l++)
        if (lines[l].c != nullptr && !lines[l].c->closing)
            out_str(&lines[l], "\r\n\r\nThe BBS is shutting down.\r\n");
}

static void usage(FILE *to)
{
    fprintf(to,
            "usage: vantord [options]\n"
            "  --lines N              lines to run, 1 to 64 (default 8)\n"
            "  --listen ADDR:PORT     where telnet callers connect (default 127.0.0.1:2323; port 0 picks one)\n"
            "  --door 'KEY:Title:COMMAND'  add a menu entry, or replace the one with that key (repeatable)\n"
            "  --data DIR             the game's data directory for the default entry (default: the build's data/)\n"
            "  --console              make this terminal a caller on line 0\n"
            "  --log FILE             also append the log to FILE\n"
            "  --bbsdir DIR           the BBS directory doors see (default: the current directory)\n"
            "  --workdir DIR          where doors make their per-line work areas (default: the BBS directory)\n"
            "  --grace SECONDS        how long a door may take to end after its caller left (default 10)\n"
            "  --kill-step SECONDS    time between SIGHUP, SIGTERM and SIGKILL (default 5)\n"
            "  --state DIR            where the accounts are kept (default ./vantord-state)\n"
            "  --max-per-ip N         connections from one address (default 4)\n"
            "  --login-timeout SECONDS  time to log in (default 120)\n"
            "  --idle-timeout SECONDS   time without typing before a caller is hung up, 0 for none (default 900)\n"
            "  --fail-delay SECONDS   the pause after a failed login; it doubles each time (default 1)\n"
            "  --lock-window SECONDS  10 failed logins of one name within this time lock it (default 900)\n"
            "  --lock-time SECONDS    how long a name stays locked (default 900)\n"
            "  --flood-limit N        typed lines a second a caller may send (default 10)\n"
            "  --who                  print the lines of the running host and exit\n");
}

/* Seconds, fractions allowed, 0 to 86400, as milliseconds; -1 when malformed. */
static int64_t parse_seconds(const char *s)
{
    char *end;
    double v = strtod(s, &end);
    if (end == s || *end != 0 || !(v >= 0) || v > 86400)
        return -1;
    return static_cast<int64_t>(std::llround(v * 1000));
}

/* A whole number in lo..hi; -1 when malformed. */
static int parse_count(const char *s, int lo, int hi)
{
    char *end;
    long v = strtol(s, &end, 10);
    if (end == s || *end != 0 || v < lo || v > hi)
        return -1;
    return static_cast<int>(v);
}

static std::string with_slash(std::string dir)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

struct start_settings {
    std::vector<const char *> door_specs;
    std::string bbsdir, workdir;
    int who;
};

/* The options that take seconds: where each one goes and the least it may be. */
struct seconds_option {
    const char *name;
    int64_t *value;
    int64_t min_ms;
};

static int parse_options(int argc, char **argv, start_settings *st)
{
    enum {
        O_LINES = 1, O_LISTEN, O_DOOR, O_DATA, O_CONSOLE, O_LOG, O_BBSDIR, O_WORKDIR, O_STATE, O_MAX_PER_IP,
        O_FLOOD, O_WHO, O_CRASH_HOOK, O_HELP,
        O_SECONDS /* the options of seconds[] follow, in its order */
    };
    const seconds_option seconds[] = {
        {"grace", &opt.grace_ms, 0},
        {"kill-step", &opt.kill_step_ms, 0},
        {"login-timeout", &opt.login_timeout_ms, 1},
        {"idle-timeout", &opt.idle_timeout_ms, 0},
        {"fail-delay", &opt.fail_delay_ms, 0},
        {"lock-window", &opt.lock_window_ms, 1},
        {"lock-time", &opt.lock_time_ms, 0},
    };
    std::vector<struct option> longopts = {
        {"lines", required_argument, nullptr, O_LINES},     {"listen", required_argument, nullptr, O_LISTEN},
        {"door", required_argument, nullptr, O_DOOR},       {"data", required_argument, nullptr, O_DATA},
        {"console", no_argument, nullptr, O_CONSOLE},       {"log", required_argument, nullptr, O_LOG},
        {"bbsdir", required_argument, nullptr, O_BBSDIR},   {"workdir", required_argument, nullptr, O_WORKDIR},
        {"state", required_argument, nullptr, O_STATE},     {"max-per-ip", required_argument, nullptr, O_MAX_PER_IP},
        {"flood-limit", required_argument, nullptr, O_FLOOD}, {"who", no_argument, nullptr, O_WHO},
        /* A test hook: the host kills itself inside an accounts rewrite, after
         * the new file is synced and before it is renamed into place. */
        {"crash-before-rename", no_argument, nullptr, O_CRASH_HOOK},
        {"help", no_argument, nullptr, O_HELP},
    };
    for (size_t i = 0; i < sizeof seconds / sizeof seconds[0]; i++)
        longopts.push_back({seconds[i].name, required_argument, nullptr, O_SECONDS + static_cast<int>(i)});
    longopts.push_back({nullptr, 0, nullptr, 0});

    opt.nlines = 8;
    opt.listen_addr = "127.0.0.1";
    opt.listen_port = 2323;
    opt.state_dir = "./vantord-state";
    opt.grace_ms = 10000;
    opt.kill_step_ms = 5000;
    opt.max_per_ip = 4;
    opt.login_timeout_ms = 120 * 1000;
    opt.idle_timeout_ms = 15 * 60 * 1000;
    opt.fail_delay_ms = 1000;
    opt.lock_window_ms = 15 * 60 * 1000;
    opt.lock_time_ms = 15 * 60 * 1000;
    opt.flood_limit = 10;
    int o;
    char *end;
    while ((o = getopt_long(argc, argv, "", longopts.data(), nullptr)) != -1) {
        if (o >= O_SECONDS) {
            const seconds_option &so = seconds[o - O_SECONDS];
            int64_t ms = parse_seconds(optarg);
            if (ms < so.min_ms) {
                fprintf(stderr, "vantord: --%s takes seconds, %s to 86400\n", so.name, so.min_ms > 0 ? "above 0" : "0");
                return -1;
            }
            *so.value = ms;
            continue;
        }
        switch (o) {
        case O_LINES:
            opt.nlines = static_cast<int>(strtol(optarg, &end, 10));
            if (*end != 0 || opt.nlines < 1 || opt.nlines > MAX_LINES) {
                fprintf(stderr, "vantord: --lines takes 1 to %d\n", MAX_LINES);
                return -1;
            }
            break;
        case O_LISTEN:
            if (telnet_parse_listen(optarg, &opt.listen_addr, &opt.listen_port) != 0) {
                fprintf(stderr, "vantord: --listen takes ADDR:PORT\n");
                return -1;
            }
            break;
        case O_DOOR:
            st->door_specs.push_back(optarg);
            break;
        case O_DATA:
            opt.data_dir = optarg;
            break;
        case O_CONSOLE:
            opt.console = 1;
            break;
        case O_LOG:
            opt.log_file = optarg;
            break;
        case O_BBSDIR:
            st->bbsdir = optarg;
            break;
        case O_WORKDIR:
            st->workdir = optarg;
            break;
        case O_STATE:
            opt.state_dir = optarg;
            break;
        case O_MAX_PER_IP:
        case O_FLOOD: {
            int n = parse_count(optarg, 1, 100000);
            if (n < 0) {
                fprintf(stderr, "vantord: --%s takes a number from 1 to 100000\n",
                        o == O_FLOOD ? "flood-limit" : "max-per-ip");
                return -1;
            }
            (o == O_FLOOD ? opt.flood_limit : opt.max_per_ip) = n;
            break;
        }
        case O_WHO:
            st->who = 1;
            break;
        case O_CRASH_HOOK:
            opt.crash_before_rename = 1;
            break;
        case O_HELP:
            usage(stdout);
            exit(0);
        default:
            usage(stderr);
            return -1;
        }
    }
    if (optind < argc) {
        usage(stderr);
        return -1;
    }
    return 0;
}

/* The signals the loop takes through its signalfd; nothing else handles them. */
static int open_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGWINCH})
        sigaddset(&set, sig);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    signal(SIGPIPE, SIG_IGN);
    signal_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return signal_fd;
}

static void take_signals()
{
    struct signalfd_siginfo si;
    while (read(signal_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        switch (si.ssi_signo) {
        case SIGCHLD:
            doors_reap();
            break;
        case SIGWINCH:
            if (opt.console && lines[0].c != nullptr && lines[0].c->kind == CALLER_CONSOLE)
                console_resize(lines[0].c);
            break;
        default:
            host_shutdown(strsignal(static_cast<int>(si.ssi_signo)));
            break;
        }
    }
}

/* The nearest moment the loop must wake for, given that it runs now. */
static int poll_timeout(int64_t last_tick)
{
    int64_t now = now_ms();
    int64_t wake = now + IDLE_MS;
    int busy = doors_running();
    for (int l = 0; l < numlines; l++) {
        const line &ln = lines[l];
        if (!ln.typed.empty() || ln.end_task_pending)
            busy = 1;
        if (ln.phase == PHASE_NEGOTIATE)
            wake = std::min(wake, ln.deadline);
        wake = std::min(wake, limits_next(&ln));
        if (ln.kill_at != 0)
            wake = std::min(wake, ln.kill_at);
        if (ln.c != nullptr && ln.c->closing)
            wake = std::min(wake, ln.c->close_at);
        /* Text that could go out now (none is waiting for the socket). */
        if (ln.c != nullptr && !ln.c->gone && ln.c->wire.empty() && !ln.out.holding &&
            (!ln.out.data.empty() || !ln.out.marks.empty()))
            wake = now;
    }
    if (busy)
        wake = std::min(wake, last_tick + TICK_MS);
    if (stopping)
        wake = std::min(wake, farewell_at != 0 ? farewell_at : now + TICK_MS);
    int64_t ms = wake - now;
    return ms < 0 ? 0 : static_cast<int>(ms);
}

/* The end of the negotiation wait, the time-outs and the login pauses. */
static void run_timers()
{
    int64_t now = now_ms();
    for (int l = 0; l < numlines; l++) {
        line *ln = &lines[l];
        if (ln->c == nullptr)
            continue;
        if (ln->phase == PHASE_NEGOTIATE && now >= ln->deadline)
            login_start(ln);
        else
            limits_tick(ln, now);
    }
}

/* Close the connections that have had their last text (or their time), and
 * free every line whose caller has gone. */
static void drop_gone_callers()
{
    int64_t now = now_ms();
    for (int l = 0; l < numlines; l++) {
        caller *c = lines[l].c;
        if (c != nullptr && c->closing && (out_drained(&lines[l]) || now >= c->close_at))
            c->gone = 1;
        if (c != nullptr && c->gone)
            line_caller_gone(&lines[l]);
    }
}

/* During shutdown, once every door has ended: say goodbye to the callers. */
static void shutdown_farewell()
{
    if (doors_running() || farewell_at != 0)
        return;
    farewell_at = now_ms() + FAREWELL_MS;
    for (int l = 0; l < numlines; l++)
        if (lines[l].c != nullptr)
            line_hangup(&lines[l], "the BBS is shutting down");
}

/* The shutdown is over when the doors have ended and the callers have had
 * their last text, or the farewell time is up. */
static int shutdown_done()
{
    if (farewell_at == 0)
        return 0;
    if (now_ms() >= farewell_at)
        return 1;
    for (int l = 0; l < numlines; l++)
        if (lines[l].c != nullptr)
            return 0;
    return 1;
}

/* What an epoll registration stands for: its kind and, for a line's pty,
 * caller or password worker, the line. */
enum watch_kind : uint64_t { W_SIGNAL, W_LISTEN, W_PTY, W_CALLER, W_WORKER };
static uint64_t watch_tag(watch_kind k, int line) { return (static_cast<uint64_t>(k) << 32) | static_cast<uint32_t>(line); }

static void watch_fd(int fd, int op, uint32_t events, uint64_t tag)
{
    struct epoll_event ev {};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(epoll_fd, op, fd, &ev);
}

/* Keep a caller's registrations in step with what it waits for: input
 * unless it is closing or has too many lines waiting, output while encoded
 * text waits for the socket. */
static void watch_caller(line *ln)
{
    caller *c = ln->c;
    uint32_t in = line_wants_input(ln) && !c->closing ? static_cast<uint32_t>(EPOLLIN) : 0;
    uint32_t out = c->wire.empty() ? 0 : static_cast<uint32_t>(EPOLLOUT);
    uint64_t tag = watch_tag(W_CALLER, ln->n);
    if (c->in_fd == c->out_fd) {
        uint32_t want = in | out;
        if (c->watched_in != static_cast<int>(want) + 1)
            watch_fd(c->in_fd, c->watched_in != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, want, tag);
        c->watched_in = static_cast<int>(want) + 1;
        return;
    }
    if (c->watched_in != static_cast<int>(in) + 1)
        watch_fd(c->in_fd, c->watched_in != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, in, tag);
    c->watched_in = static_cast<int>(in) + 1;
    if (c->watched_out != static_cast<int>(out) + 1)
        watch_fd(c->out_fd, c->watched_out != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, out, tag);
    c->watched_out = static_cast<int>(out) + 1;
}

void loop_forget_caller(caller *c)
{
    if (c->watched_in != 0)
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->in_fd, nullptr);
    if (c->watched_out != 0 && c->out_fd != c->in_fd)
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->out_fd, nullptr);
    c->watched_in = c->watched_out = 0;
}

void loop_watch_worker(line *ln) { watch_fd(ln->worker_fd, EPOLL_CTL_ADD, EPOLLIN, watch_tag(W_WORKER, ln->n)); }

void loop_forget_worker(line *ln) { epoll_ctl(epoll_fd, EPOLL_CTL_DEL, ln->worker_fd, nullptr); }

static int open_loop()
{
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd == -1)
        return -1;
    watch_fd(signal_fd, EPOLL_CTL_ADD, EPOLLIN, watch_tag(W_SIGNAL, 0));
    watch_fd(listen_fd, EPOLL_CTL_ADD, EPOLLIN, watch_tag(W_LISTEN, 0));
    for (int l = 0; l < numlines; l++)
        watch_fd(lines[l].master, EPOLL_CTL_ADD, EPOLLIN, watch_tag(W_PTY, l));
    return 0;
}

static void run_loop()
{
    struct epoll_event events[3 * MAX_LINES + 2];
    int64_t last_tick = now_ms();
    for (;;) {
        for (int l = 0; l < numlines; l++)
            if (lines[l].c != nullptr)
                watch_caller(&lines[l]);
        int n = epoll_wait(epoll_fd, events, static_cast<int>(sizeof events / sizeof events[0]),
                           poll_timeout(last_tick));
        if (n < 0 && errno != EINTR) {
            log_event(LOG_HOST, "epoll_wait failed: %s", strerror(errno));
            host_shutdown("the event loop failed");
        }
        for (int i = 0; i < n; i++) {
            line *ln = &lines[static_cast<uint32_t>(events[i].data.u64)];
            uint32_t re = events[i].events;
            switch (static_cast<watch_kind>(events[i].data.u64 >> 32)) {
            case W_SIGNAL:
                take_signals();
                break;
            case W_LISTEN:
                if (listen_fd != -1)
                    telnet_accept(listen_fd);
                break;
            case W_PTY:
                line_read_pty(ln);
                break;
            case W_CALLER:
                if (ln->c != nullptr && (re & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    caller_read(ln->c);
                if (ln->c != nullptr && (re & EPOLLOUT))
                    caller_flush(ln->c);
                break;
            case W_WORKER:
                if (ln->worker_fd != -1)
                    password_worker_read(ln);
                break;
            }
        }
        host_tick();
        last_tick = now_ms();
        lines_queue_pending();
        doors_tick();
        run_timers();
        if (stopping)
            shutdown_farewell();
        for (int l = 0; l < numlines; l++)
            out_flush(&lines[l]);
        drop_gone_callers();
        if (stopping && shutdown_done())
            return;
    }
}

int main(int argc, char **argv)
{
    start_settings st{};
    if (parse_options(argc, argv, &st) != 0)
        return 1;
    if (st.who)
        return who_main();
    doors_default(opt.data_dir);
    for (const char *spec : st.door_specs) {
        std::string why;
        if (doors_add(spec, &why) != 0) {
            fprintf(stderr, "vantord: bad --door '%s': %s\n", spec, why.c_str());
            return 1;
        }
    }
    char cwd[4096];
    if (st.bbsdir.empty())
        st.bbsdir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    st.bbsdir = with_slash(st.bbsdir);
    st.workdir = st.workdir.empty() ? st.bbsdir : with_slash(st.workdir);

    /* The console's screen is the caller's: the log goes to the file only. */
    if (opt.console)
        log_to_stdout(0);
    if (!opt.log_file.empty() && log_open(opt.log_file.c_str()) != 0) {
        fprintf(stderr, "vantord: cannot open the log file %s: %s\n", opt.log_file.c_str(), strerror(errno));
        return 1;
    }
    if (host_running_elsewhere()) {
        fprintf(stderr, "vantord: a BBS is already running on this machine (IPC keys %d and %d); not starting\n",
                SHM_KEY, SEM_KEY);
        return 1;
    }
    if (accounts_open(opt.state_dir) != 0)
        return 1;
    if (open_signals() == -1) {
        fprintf(stderr, "vantord: cannot set up signals: %s\n", strerror(errno));
        return 1;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int port;
    listen_fd = telnet_listen(opt.listen_addr.c_str(), opt.listen_port, &port);
    if (listen_fd == -1)
        return 1;
    if (host_create(opt.nlines, st.workdir.c_str(), st.bbsdir.c_str()) != 0) {
        fprintf(stderr, "vantord: %s\n", host_error());
        return 1;
    }
    if (lines_open(opt.nlines) != 0) {
        host_destroy();
        return 1;
    }
    requests_install();
    if (open_loop() != 0) {
        fprintf(stderr, "vantord: cannot set up the event loop: %s\n", strerror(errno));
        lines_close();
        host_destroy();
        return 1;
    }

    caller *console = nullptr;
    if (opt.console) {
        console = console_open();
        if (console == nullptr) {
            fprintf(stderr, "vantord: --console needs a terminal on standard input and output\n");
            lines_close();
            host_destroy();
            return 1;
        }
    }
    log_event(LOG_HOST, "%s listening on %s port %d with %d lines", HOST_VERSION, opt.listen_addr.c_str(), port,
              opt.nlines);
    for (const door_entry &d : doors)
        log_event(LOG_HOST, "door %c (%s): %s", d.key, d.title.c_str(), d.command.c_str());
    if (console != nullptr) {
        line_attach(&lines[0], console);
        login_accept(&lines[0], SYSOP_NAME);
    }

    run_loop();

    lines_close();
    host_destroy();
    log_event(LOG_HOST, "stopped");
    return 0;
}
