/*
 * lines.cpp - the line table: moves a line through its phases and takes the
 * caller's keys to the pager, the editor and whoever reads the typed lines.
 */
#include "lines/line.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "lines/doors.h"
#include "lines/limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

line_hooks line_hook;

static line lines[MAX_LINES];
static line lobby[LOGINS_MAX];
static int stopping;

/* A caller's typed lines kept while the door has not taken the earlier
 * ones; a line typed past this many is dropped, and the caller told. */
constexpr size_t TYPED_MAX = 32;

/* How long a caller's last text may take to leave before we hang up anyway. */
constexpr int64_t CLOSE_WAIT_MS = 2000;

/* How often a caller who types too far ahead is told so. */
constexpr int64_t BACKLOG_NOTICE_MS = 1000;

/* The most the host keeps for one connection: the text in its pager and
 * what its transport has encoded for it (telnet replies included). The
 * pager drops old text on its own; a connection that still holds more than
 * this reads nothing we send, and is closed. */
constexpr size_t CONN_HELD_MAX = 256 * 1024;

line *line_at(int n) { return &lines[n]; }

int lines_count() { return numlines; }

int line_slots() { return MAX_LINES + LOGINS_MAX; }

line *line_slot(int i) { return i < MAX_LINES ? &lines[i] : &lobby[i - MAX_LINES]; }

/* A slot of the lobby as it is when nobody is in it. */
static void clear_lobby_slot(line *ln)
{
    *ln = line{};
    ln->n = LOG_HOST;
    ln->lobby = 1;
    ln->master = ln->slave = -1;
}

line *lobby_free_slot()
{
    for (line &ln : lobby)
        if (ln.phase == PHASE_IDLE && ln.link.c == nullptr)
            return &ln;
    return nullptr;
}

/* A routine line of the caller's (a hang-up, the line freed): counted
 * against its address's share of the log while its connect was not logged. */
static void log_routine(const line *ln, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void log_routine(const line *ln, const char *fmt, ...)
{
    if (!ln->limits.quiet.empty() && !log_budget(ln->limits.quiet))
        return;
    va_list ap;
    va_start(ap, fmt);
    log_eventv(ln->n, fmt, ap);
    va_end(ap);
}

static int open_pty(line *ln)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m == -1 || grantpt(m) != 0 || unlockpt(m) != 0) {
        if (m != -1)
            close(m);
        return -1;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        close(m);
        return -1;
    }
    /* We keep the slave open ourselves, so the master never reads EIO
     * between doors. */
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char *tty = s == -1 ? nullptr : ttyname(s);
    if (tty == nullptr || strlen(tty) >= static_cast<size_t>(TTY_SIZE)) {
        close(m);
        if (s != -1)
            close(s);
        return -1;
    }
    struct termios t;
    if (tcgetattr(s, &t) == 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(s, TCSANOW, &t);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    ln->master = m;
    ln->slave = s;
    ln->tty = tty;
    return 0;
}

int lines_open(int n, std::string *why)
{
    for (int l = 0; l < MAX_LINES; l++) {
        lines[l] = line{};
        lines[l].n = l;
        lines[l].master = lines[l].slave = -1;
    }
    for (line &ln : lobby)
        clear_lobby_slot(&ln);
    stopping = 0;
    for (int l = 0; l < n; l++) {
        if (open_pty(&lines[l]) != 0) {
            *why = "cannot open a pty for line " + std::to_string(l) + ": " + strerror(errno);
            lines_close();
            return -1;
        }
        host_set_terminal(l, lines[l].tty.c_str());
        host_clear_terminal(l);
    }
    return 0;
}

void lines_close()
{
    for (int i = 0; i < line_slots(); i++) {
        line &ln = *line_slot(i);
        if (ln.link.c != nullptr) {
            ln.link.c->ops->flush(ln.link.c);
            ln.link.c->ops->destroy(ln.link.c);
            ln.link = line_link{};
        }
        if (ln.master != -1)
            close(ln.master);
        if (ln.slave != -1)
            close(ln.slave);
        ln.master = ln.slave = -1;
    }
}

line *line_free_slot(int first)
{
    for (int l = first; l < numlines; l++)
        if (lines[l].phase == PHASE_IDLE && lines[l].master != -1)
            return &lines[l];
    return nullptr;
}

void line_set_phase(line *ln, line_phase p)
{
    static const int state[] = {0, STATE_LOGIN, STATE_LOGIN, STATE_MENU, STATE_DOOR, STATE_DOOR};
    static_assert(sizeof state / sizeof state[0] == PHASE_COUNT, "a TCB state for every phase");
    ln->phase = p;
    if (!ln->lobby)
        segment()->user[ln->n].state = state[p];
}

/* The pty's window size, for doors that ask their terminal. */
static void set_pty_size(line *ln)
{
    if (ln->link.c == nullptr || ln->master == -1)
        return;
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(ln->link.c->width);
    ws.ws_row = static_cast<unsigned short>(ln->link.c->height);
    ioctl(ln->master, TIOCSWINSZ, &ws);
}

static void on_conn_data(conn *c, const char *p, size_t n) { line_input(static_cast<line *>(c->owner), p, n); }

static void on_conn_changed(conn *c) { line_terminal_changed(static_cast<line *>(c->owner)); }

static const conn_events line_conn_events = {on_conn_data, on_conn_changed};

void line_attach(line *ln, conn *c)
{
    ln->link = line_link{};
    ln->link.c = c;
    ln->term = line_term{};
    ln->term.text_mode = 1;
    ln->user = line_user{};
    ln->user.acct = account_new("");
    ln->login = line_login{};
    ln->signup = line_signup{};
    ln->menu = line_menu{};
    ln->limits = line_limits{};
    ln->limits.last_key = now_ms();
    ln->door = line_door{};
    c->owner = ln;
    c->ev = &line_conn_events;
    c->log_line = ln->n;
    if (!ln->lobby) {
        host_set_terminal(ln->n, ln->tty.c_str());
        segment()->user[ln->n].ansi = c->ansi;
    }
    set_pty_size(ln);
    line_set_phase(ln, PHASE_NEGOTIATE);
    ln->login.deadline = now_ms() + NEGOTIATE_MS;
    c->ops->start(c);
}

line *line_free_for_caller() { return line_free_slot(options().console || options().console_line ? 1 : 0); }

line *line_move_from_lobby(line *from)
{
    line *to = line_free_for_caller();
    if (to == nullptr)
        return nullptr;
    conn *c = from->link.c;
    to->link = from->link;
    to->term = std::move(from->term);
    to->user = from->user;
    to->login = line_login{};
    to->signup = line_signup{};
    to->menu = line_menu{};
    to->limits = from->limits;
    to->door = line_door{};
    c->owner = to;
    c->log_line = to->n;
    host_set_terminal(to->n, to->tty.c_str());
    segment()->user[to->n].ansi = c->ansi;
    set_pty_size(to);
    line_set_phase(to, PHASE_LOGIN);
    clear_lobby_slot(from);
    return to;
}

void line_log_in(line *ln, const account &a)
{
    conn *c = ln->link.c;
    /* A caller who logs in is logged in full, whatever its connect was. */
    ln->limits.quiet.clear();
    ln->user.name = a.name;
    ln->user.acct = a;
    ln->user.sysop = c->local;
    ln->term.ed.echo = ECHO_ON;
    host_open_line(ln->n, a.name.c_str(), c->width, c->ansi, a.linefeed);
    line_set_phase(ln, PHASE_MENU);
    ln->limits.last_key = now_ms();
    ln->limits.warned = 0;
    line_terminal_changed(ln);
}

int line_ansi(const line *ln)
{
    if (ln->user.acct.ansi != ANSI_AUTO)
        return ln->user.acct.ansi == ANSI_ON;
    return ln->link.c != nullptr && ln->link.c->ansi;
}

int line_page_length(const line *ln)
{
    if (ln->user.acct.pagelen != PAGE_SCREEN)
        return ln->user.acct.pagelen;
    return ln->link.c != nullptr ? ln->link.c->height : 0;
}

void line_terminal_changed(line *ln)
{
    conn *c = ln->link.c;
    if (c == nullptr)
        return;
    set_pty_size(ln);
    if (ln->phase == PHASE_NEGOTIATE && c->settled) {
        if (line_hook.greet != nullptr)
            line_hook.greet(ln);
        return;
    }
    if (ln->lobby)
        return;
    bbs_segment *seg = segment();
    seg->user[ln->n].ansi = line_ansi(ln);
    if (ln->phase == PHASE_MENU || ln->phase == PHASE_DOOR) {
        seg->acnt[ln->n].width = ln->user.acct.width != 0 ? ln->user.acct.width : c->width;
        seg->acnt[ln->n].linefeed = ln->user.acct.linefeed;
        /* A running door sets its own page length. */
        if (ln->phase == PHASE_MENU)
            seg->user[ln->n].pagelen = line_page_length(ln);
    }
}

void line_prompt(line *ln, const std::string &prompt)
{
    ln->term.prompt = prompt;
    ln->term.ed.limit = 0;
    out_str(ln, prompt);
}

void line_notice(line *ln, const std::string &text)
{
    if ((ln->phase != PHASE_LOGIN && ln->phase != PHASE_MENU) || ln->term.prompt.empty())
        out_str(ln, "\r\n" + text + "\r\n");
    else
        out_prompted(ln, "\r\n" + text + "\r\n" + ln->term.prompt);
}

/* Move the line's input on to its door. A 243 goes first, at once: the
 * task is over, and what the caller typed before it no longer matters.
 * Typed lines go one at a time, the next once the door has taken the one
 * before, so a fast typist's backlog waits here, in the host, rather than
 * in the pools every door shares. Whatever does not fit the pools waits
 * for the next tick. */
static void queue_pending(line *ln)
{
    line_door &d = ln->door;
    if (d.end_task_pending) {
        if (host_put_input(ln->n, CMD_END_TASK, nullptr, 0) == 0) {
            d.end_task_pending = 0;
            d.typed.clear();
        }
        return;
    }
    if (d.typed.empty() || host_input_waiting(ln->n))
        return;
    const std::string &t = d.typed.front();
    if (host_put_input(ln->n, CMD_TYPED_LINE, t.data(), static_cast<int>(t.size())) == 0)
        d.typed.pop_front();
}

void lines_queue_pending()
{
    for (int l = 0; l < numlines; l++)
        if (!lines[l].door.typed.empty() || lines[l].door.end_task_pending)
            queue_pending(&lines[l]);
}

/* A typed line for the door: queued, or kept until the pools have room. */
static void door_line(line *ln, const std::string &text)
{
    if (ln->door.typed.size() >= TYPED_MAX) {
        int64_t now = now_ms();
        if (now - ln->door.backlog_notice >= BACKLOG_NOTICE_MS) {
            ln->door.backlog_notice = now;
            line_notice(ln, "[You are typing faster than the door reads: that line was dropped.]");
            log_event(ln->n, "typed line dropped: %zu lines already wait for the door", TYPED_MAX);
        }
        return;
    }
    ln->door.typed.push_back(text);
    queue_pending(ln);
}

static void typed_line(line *ln, const std::string &text)
{
    /* A prompt that takes hot keys says so again when it is shown again. */
    ln->term.hot = 0;
    /* A line past the usual limit was pasted at a prompt that takes one (a
     * key's): the flood guard counts it as the longest usual line, so that
     * one paste is never taken for a flood. */
    if (!limits_take_line(ln, std::min(text.size(), static_cast<size_t>(MAX_TYPED))))
        return;
    switch (ln->phase) {
    case PHASE_LOGIN:
    case PHASE_MENU:
        if (line_hook.typed != nullptr)
            line_hook.typed(ln, text);
        break;
    case PHASE_DOOR:
        door_line(ln, text);
        break;
    default:
        break;
    }
}

/* Where the line's typed lines are kept for recall: the menus share one
 * history, each door has its own, and the login keeps none. */
static history *recall_of(line *ln)
{
    if (ln->phase == PHASE_MENU)
        return &ln->term.menu_lines;
    if (ln->phase == PHASE_DOOR && ln->door.entry != nullptr)
        return &ln->term.door_lines[ln->door.entry->key];
    return nullptr;
}

void line_input(line *ln, const char *p, size_t n)
{
    if (n > 0)
        limits_key(ln);
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        key_kind k = key_read(&ln->term.keys, ch);
        conn *c = ln->link.c;
        if (c == nullptr || ln->link.closing || c->gone)
            return;
        if (ln->term.keys.saw_csi && !c->ansi) {
            c->ansi = 1;
            line_terminal_changed(ln);
        }
        if (k == KEY_NONE)
            continue;
        line_term &t = ln->term;
        int after_hot = t.hot_enter;
        t.hot_enter = 0;
        if (t.out.holding) {
            out_release_page(ln);
            continue;
        }
        if (ln->phase == PHASE_NEGOTIATE && line_hook.greet != nullptr)
            line_hook.greet(ln);
        if (k == KEY_ENTER && after_hot && t.ed.text.empty())
            continue;
        if (k == KEY_CHAR && t.hot && ln->phase == PHASE_MENU && t.ed.text.empty() && t.ed.echo == ECHO_ON) {
            std::string key(t.keys.ch, static_cast<size_t>(t.keys.ch_len));
            out_echo(ln, key + "\r\n");
            redraw_track(&t.screen, "\r", 1);
            t.hot_enter = 1;
            typed_line(ln, key);
            continue;
        }
        editor_use_history(&t.ed, recall_of(ln));
        std::string echo, done;
        int finished = editor_key(&t.ed, k, &t.keys, &echo, &done);
        if (!echo.empty())
            out_echo(ln, echo);
        if (finished) {
            redraw_track(&t.screen, echo.data(), echo.size());
            typed_line(ln, done);
        }
        wipe(&done);
    }
}

void line_read_pty(line *ln)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(ln->master, buf, sizeof buf);
        if (n > 0) {
            out_text(ln, buf, static_cast<size_t>(n), 0);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

void line_hangup(line *ln, const char *why)
{
    if (ln->link.c == nullptr || ln->link.closing)
        return;
    log_routine(ln, "hang-up: %s", why);
    ln->link.closing = 1;
    ln->link.close_at = now_ms() + CLOSE_WAIT_MS;
}

void line_caller_gone(line *ln)
{
    conn *c = ln->link.c;
    if (!ln->link.closing && c->network_gone)
        log_routine(ln, "hang-up: the caller's network went away (%s)", c->peer.c_str());
    else if (!ln->link.closing)
        log_routine(ln, "hang-up: %s dropped the connection", c->peer.c_str());
    int console = c->local, ends_host = c->ends_host;
    c->ops->destroy(c);
    ln->link = line_link{};
    ln->term.out = outbuf{};
    if (ln->phase == PHASE_DOOR)
        door_hangup(ln);
    else if (ln->phase != PHASE_LEAVING)
        line_release(ln);
    if (console && line_hook.console_left != nullptr)
        line_hook.console_left(ends_host);
}

void lines_drop_gone()
{
    int64_t now = now_ms();
    for (int i = 0; i < line_slots(); i++) {
        line *ln = line_slot(i);
        conn *c = ln->link.c;
        if (c != nullptr && ln->link.closing && (out_drained(ln) || now >= ln->link.close_at))
            c->gone = 1;
        size_t held = c == nullptr ? 0 : ln->term.out.data.size() + c->ops->pending(c);
        if (c != nullptr && !c->gone && held > CONN_HELD_MAX) {
            log_event(ln->n, "hang-up: %s reads nothing: %zu bytes wait for it, more than a connection may hold",
                      c->peer.c_str(), held);
            ln->link.closing = 1;
            c->gone = 1;
        }
        if (c != nullptr && c->gone)
            line_caller_gone(ln);
    }
}

void line_release(line *ln)
{
    password_job_drop(ln->login.job);
    password_job_drop(ln->signup.job);
    wipe(&ln->signup.secret);
    if (ln->lobby) {
        clear_lobby_slot(ln);
        return;
    }
    host_close_line(ln->n);
    host_end_door(ln->n);
    host_clear_terminal(ln->n);
    bbs_segment *seg = segment();
    seg->user[ln->n].pagelen = 0;
    seg->user[ln->n].ansi = 0;
    ln->login = line_login{};
    ln->signup = line_signup{};
    ln->door = line_door{};
    ln->user = line_user{};
    ln->menu = line_menu{};
    ln->term = line_term{};
    line_set_phase(ln, PHASE_IDLE);
    /* Said once the line is free in the segment too, for whoever reads it;
     * the caller's limits go last, since the line's log share is there. */
    log_routine(ln, "line free");
    ln->limits = line_limits{};
}

/* What a caller is told whose door was woken because the process serving
 * it ended. */
static const char WATCH_LOST[] = "[The game stopped unexpectedly; you are back at the menu.]";

void line_door_ended(line *ln)
{
    /* The door's last words reach the caller before the menu does. */
    line_read_pty(ln);
    host_pump_output();
    if (ln->door.watch_lost && ln->phase == PHASE_DOOR && !stopping)
        out_str(ln, std::string("\r\n") + WATCH_LOST + "\r\n");
    host_end_door(ln->n);
    ln->door = line_door{};
    /* What was typed for the door is dropped; the menu starts below it. */
    if (!editor_shown(&ln->term.ed).empty())
        out_echo(ln, "\r\n");
    editor_clear(&ln->term.ed);
    ln->term.ed.echo = ECHO_ON;
    ln->term.screen = screen_model{};
    ln->term.text_mode = 1;
    if (ln->phase == PHASE_DOOR && stopping) {
        line_set_phase(ln, PHASE_MENU);
    } else if (ln->phase == PHASE_DOOR) {
        line_set_phase(ln, PHASE_MENU);
        line_terminal_changed(ln);
        if (line_hook.back_from_door != nullptr)
            line_hook.back_from_door(ln);
    } else {
        line_release(ln);
    }
}

static int no_door(int l) { return lines[l].door.pid == 0; }

void lines_audit() { host_audit(no_door); }

void lines_shutdown()
{
    stopping = 1;
    /* Callers in a door are told first too: its last words follow. */
    for (int i = 0; i < line_slots(); i++)
        if (line_slot(i)->link.c != nullptr && !line_slot(i)->link.closing)
            out_str(line_slot(i), "\r\n\r\nThe BBS is shutting down.\r\n");
    doors_stop_all();
}

int lines_stopping() { return stopping; }

std::string line_doing(const line *ln)
{
    switch (ln->phase) {
    case PHASE_NEGOTIATE:
    case PHASE_LOGIN:
        return "logging in";
    case PHASE_MENU:
        return "at the menu";
    case PHASE_DOOR:
        return "in " + ln->door.entry->title;
    case PHASE_LEAVING:
        return "leaving " + ln->door.entry->title;
    case PHASE_IDLE:
    case PHASE_COUNT:
        break;
    }
    return "";
}
