/*
 * loop.cpp - the event loop. One thread: the events registry waits on every
 * descriptor, and between waits the loop pumps the segment, queues typed
 * lines, moves the door schedules and the time-outs on, and hands waiting
 * text to the callers.
 */
#include "loop/loop.h"

#include "accounts/names.h"
#include "base/children.h"
#include "base/clock.h"
#include "base/events.h"
#include "base/log.h"
#include "base/options.h"
#include "dialogs/login.h"
#include "lines/doors.h"
#include "lines/limits.h"
#include "lines/line.h"
#include "loop/stats.h"
#include "transport/board.h"
#include "transport/listener.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

/* The pump's tick while a door runs, and the longest sleep otherwise. The
 * tick is fast while text flows (a queue held something in the last
 * FLOW_MS) or the pools run short, so a busy room drains at once; a door
 * that sends nothing costs a slow tick only. */
constexpr int64_t FAST_TICK_MS = 1;
constexpr int64_t TICK_MS = 10;
constexpr int64_t FLOW_MS = 100;
constexpr int64_t IDLE_MS = 1000;

/* How often the pools are audited. */
constexpr int64_t AUDIT_MS = 10000;

/* How often the pid watches are checked while any line is watched. */
constexpr int64_t WATCH_MS = 500;

/* How long callers have to take their last text when the host stops. */
constexpr int64_t FAREWELL_MS = 2000;

static const char BUSY[] = "\r\nAll lines are busy; please try again later.\r\n";
static const char LOBBY_FULL[] = "\r\nToo many callers are logging in just now; please try again in a minute.\r\n";

static int stopping;
static int64_t last_flow; /* when a tick last moved an MDB */
static int64_t farewell_at;
static int64_t next_watch_check;
static int64_t next_audit;

void host_shutdown(const char *why)
{
    if (stopping)
        return;
    stopping = 1;
    log_event(LOG_HOST, "shutting down: %s", why);
    listeners_stop();
    lines_shutdown();
}

/* The console caller has left, from the host's own terminal or an attached
 * one alike: the host stops when the sysop chose that at Goodbye, and goes
 * on otherwise. */
static void on_console_left(int ends_host)
{
    if (ends_host)
        host_shutdown("the sysop stopped the BBS at the console");
    else
        log_event(LOG_HOST, "the sysop detached; the host goes on");
}

void loop_connect(conn *c)
{
    const char *told;
    const char *why = c->vouched_by.empty() ? stats_refusal(c->addr, &told) : nullptr;
    int loud = c->local || log_budget(c->addr);
    if (why != nullptr) {
        if (loud)
            log_event(LOG_HOST, "connection from %s refused: %s", c->peer.c_str(), why);
        conn_refuse(c, told);
        return;
    }
    /* A caller its transport has let in already (over SSH with a password or
     * a key, a board's, the sysop) takes a line at once; any other logs in
     * first, in the lobby. Only logged-in callers hold lines: when they
     * hold every one, a caller who would log in is told so now. */
    int let_in = !c->auth_user.empty() || !c->vouched_by.empty() || c->local;
    line *ln = line_free_for_caller() == nullptr ? nullptr : let_in ? line_free_for_caller() : lobby_free_slot();
    if (ln == nullptr) {
        int busy = line_free_for_caller() == nullptr;
        board_count_refusal(busy ? "lines_busy" : "logins_at_once");
        if (loud)
            log_event(LOG_HOST, "connection from %s refused: %s", c->peer.c_str(),
                      busy ? "all lines are busy" : "the lobby is full");
        conn_refuse(c, busy ? BUSY : LOBBY_FULL);
        return;
    }
    if (loud)
        log_event(ln->n, "connect from %s", c->peer.c_str());
    line_attach(ln, c);
    if (!loud)
        ln->limits.quiet = c->addr;
}

const char *loop_attach(conn *c)
{
    line *ln = line_at(0);
    if (stopping)
        return "The BBS is shutting down.";
    if (ln->phase != PHASE_IDLE)
        return ln->user.sysop ? "The console is in use." : "A caller is on line 0 (--console-line keeps it for the console).";
    line_attach(ln, c);
    login_accept(ln, SYSOP_NAME);
    return nullptr;
}

void loop_stop(unsigned uid)
{
    log_event(LOG_HOST, "the operator (uid %u) asked the host to stop", uid);
    host_shutdown("asked to stop on the console socket");
}

static void on_child(int) { children_reap(); }

static void on_stop_signal(int sig) { host_shutdown(strsignal(sig)); }

int loop_open_signals()
{
    signal(SIGPIPE, SIG_IGN);
    line_hook.console_left = on_console_left;
    if (events_on_signal(SIGCHLD, on_child) != 0)
        return -1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (events_on_signal(sig, on_stop_signal) != 0)
            return -1;
    return 0;
}

static void on_pty(int, uint32_t, void *ctx) { line_read_pty(static_cast<line *>(ctx)); }

/* Nonzero while the pools are short: a quarter or less is free. */
static int pools_short()
{
    const bbs_segment *seg = segment();
    return seg->nfree_mdbs <= NUM_MDBS / 4 || seg->nfree_bufs <= NUM_BUFS / 4;
}

/* The nearest moment the loop must wake for, given that it runs now. */
static int poll_timeout(int64_t last_tick)
{
    int64_t now = now_ms();
    int64_t wake = now + IDLE_MS;
    int busy = doors_running();
    wake = std::min(wake, doors_next());
    for (int i = 0; i < line_slots(); i++) {
        const line *ln = line_slot(i);
        if (!ln->door.typed.empty() || ln->door.end_task_pending)
            busy = 1;
        if (ln->phase == PHASE_NEGOTIATE)
            wake = std::min(wake, ln->login.deadline);
        wake = std::min(wake, limits_next(ln));
        wake = std::min(wake, login_next(ln));
        if (ln->link.c != nullptr && ln->link.closing)
            wake = std::min(wake, ln->link.close_at);
        if (out_ready(ln))
            wake = now;
    }
    wake = std::min(wake, next_audit);
    wake = std::min(wake, log_budget_next());
    wake = std::min(wake, stats_next());
    if (host_watching())
        wake = std::min(wake, next_watch_check);
    if (busy)
        wake = std::min(wake, last_tick + (now - last_flow < FLOW_MS || pools_short() ? FAST_TICK_MS : TICK_MS));
    if (stopping)
        wake = std::min(wake, farewell_at != 0 ? farewell_at : now + TICK_MS);
    int64_t ms = wake - now;
    return ms < 0 ? 0 : static_cast<int>(ms);
}

/* The end of the negotiation wait, the time-outs and the login pauses. */
static void run_timers()
{
    int64_t now = now_ms();
    for (int i = 0; i < line_slots(); i++) {
        line *ln = line_slot(i);
        if (ln->link.c == nullptr)
            continue;
        if (ln->phase == PHASE_NEGOTIATE && now >= ln->login.deadline) {
            login_start(ln);
            continue;
        }
        limits_tick(ln, now);
        login_tick(ln, now);
    }
}

/* During shutdown, once every door has ended: say goodbye to the callers. */
static void shutdown_farewell()
{
    if (doors_running() || farewell_at != 0)
        return;
    farewell_at = now_ms() + FAREWELL_MS;
    for (int i = 0; i < line_slots(); i++)
        if (line_slot(i)->link.c != nullptr)
            line_hangup(line_slot(i), "the BBS is shutting down");
}

/* The shutdown is over when the doors have ended and the callers have had
 * their last text, or the farewell time is up. */
static int shutdown_done()
{
    if (farewell_at == 0)
        return 0;
    if (now_ms() >= farewell_at)
        return 1;
    for (int i = 0; i < line_slots(); i++)
        if (line_slot(i)->link.c != nullptr)
            return 0;
    return 1;
}

void loop_run()
{
    for (int l = 0; l < lines_count(); l++)
        events_add(line_at(l)->master, EPOLLIN, on_pty, line_at(l));
    int64_t last_tick = now_ms();
    next_audit = last_tick + AUDIT_MS;
    for (;;) {
        if (events_wait(poll_timeout(last_tick)) < 0 && errno != EINTR) {
            log_event(LOG_HOST, "epoll_wait failed: %s", strerror(errno));
            host_shutdown("the event loop failed");
        }
        int moved = host_tick();
        last_tick = now_ms();
        if (moved > 0)
            last_flow = last_tick;
        lines_queue_pending();
        if (last_tick >= next_watch_check) {
            host_check_watches();
            next_watch_check = last_tick + WATCH_MS;
        }
        if (last_tick >= next_audit) {
            lines_audit();
            next_audit = last_tick + AUDIT_MS;
        }
        doors_tick();
        run_timers();
        stats_tick(last_tick);
        if (last_tick >= log_budget_next())
            log_budget_flush();
        if (stopping)
            shutdown_farewell();
        for (int i = 0; i < line_slots(); i++)
            out_flush(line_slot(i));
        lines_drop_gone();
        if (stopping && shutdown_done())
            return;
    }
}
