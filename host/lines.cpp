/*
 * lines.cpp - the line table. Every line has a pty pair for the host's whole
 * life: doors run on its slave, and what they write there reaches the
 * caller. This file moves a line through its phases and takes the caller's
 * keys to the pager, the editor and whoever reads the typed lines.
 */
#include "vantord.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Carries a caller's line from connection to release and moves bytes both ways. line_attach resets
// a line for a new caller; line_input turns raw bytes into keys and edited lines, which typed_line
// hands to the login, the menu or the running door's input queue; line_read_pty takes pty output
// back towards the caller. line_hangup merely marks the caller as closing, while line_caller_gone
// frees it and either starts ending the door or releases the line. The phase, mirrored in the
// shared segment, decides which route applies. lines_open must run first, since it gives the
// entries their numbers and descriptors.
line lines[MAX_LINES];

/* A caller's typed lines kept while the pools are short; past this many we
 * stop reading from the caller instead of dropping any. */
constexpr size_t TYPED_MAX = 64;

/* How long a caller's last text may take to leave before we hang up anyway. */
constexpr int64_t CLOSE_WAIT_MS = 2000;

// Fills in master, slave and tty only once everything has worked; a failure closes what was opened
// here and leaves the line as it was.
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
    // The path must fit TTY_SIZE with its terminator, so a name of TTY_SIZE characters is already
    // refused and TTY_SIZE - 1 is the longest accepted.
    const char *tty = s == -1 ? nullptr : ttyname(s);
    if (tty == nullptr || strlen(tty) >= static_cast<size_t>(TTY_SIZE)) {
        close(m);
        if (s != -1)
            close(s);
        return -1;
    }
    struct termios t;
    // With ECHO left on, the terminal driver would send bytes written to the master straight back
    // as if a door had printed them.
    if (tcgetattr(s, &t) == 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(s, TCSANOW, &t);
    }
    // line_read_pty reads until nothing is left; on a blocking master that last read would stall
    // the host.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    ln->master = m;
    ln->slave = s;
    ln->tty = tty;
    return 0;
}

// The whole table gets -1 descriptors before the first pty is opened, because lines_close walks
// all MAX_LINES entries after a partial failure and would take a 0 for a real descriptor.
int lines_open(int n)
{
    for (int l = 0; l < MAX_LINES; l++) {
        lines[l].n = l;
        lines[l].master = lines[l].slave = -1;
        lines[l].worker_fd = -1;
    }
    for (int l = 0; l < n; l++) {
        if (open_pty(&lines[l]) != 0) {
            fprintf(stderr, "vantord: cannot open a pty for line %d: %s\n", l, strerror(errno));
            lines_close();
            return -1;
        }
        host_set_terminal(l, lines[l].tty.c_str());
        host_clear_terminal(l);
    }
    return 0;
}

// Resetting the descriptors to -1 and the caller to null makes a second call harmless to
// descriptors that have since been reused.
void lines_close()
{
    for (line &ln : lines) {
        if (ln.c != nullptr) {
            caller_flush(ln.c);
            caller_free(ln.c);
            ln.c = nullptr;
        }
        if (ln.master != -1)
            close(ln.master);
        if (ln.slave != -1)
            close(ln.slave);
        ln.master = ln.slave = -1;
    }
}

// Gives the lowest idle line from first upwards, so a caller of this function can keep lower lines
// out of reach; null means none is free.
line *line_free_slot(int first)
{
    for (int l = first; l < numlines; l++)
        if (lines[l].phase == PHASE_IDLE && lines[l].master != -1)
            return &lines[l];
    return nullptr;
}

void line_set_phase(line *ln, line_phase p)
{
    // Indexed by the phase's number: the entries must stay in the order of line_phase, and a new
    // phase needs its own entry.
    static const int state[] = {0, STATE_LOGIN, STATE_LOGIN, STATE_MENU, STATE_DOOR, STATE_DOOR};
    ln->phase = p;
    segment()->user[ln->n].state = state[p];
}

/* The pty's window size, for doors that ask their terminal. */
static void set_pty_size(line *ln)
{
    if (ln->c == nullptr)
        return;
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(ln->c->width);
    ws.ws_row = static_cast<unsigned short>(ln->c->height);
    ioctl(ln->master, TIOCSWINSZ, &ws);
}

// Whatever the previous caller left behind is cleared here, so a new per-caller field belongs in
// this list too. The caller must be linked first, because set_pty_size does nothing without one.
void line_attach(line *ln, caller *c)
{
    ln->c = c;
    c->ln = ln;
    ln->keys = keyreader{};
    ln->ed = editor{};
    out_clear(ln);
    ln->text_mode = 1;
    ln->username.clear();
    ln->acct = account_new("");
    ln->sysop = 0;
    ln->lstep = LS_NAME;
    ln->login_tries = 0;
    ln->login_fails = 0;
    ln->login_name.clear();
    ln->mstep = MS_MAIN;
    ln->prompt.clear();
    ln->flood.clear();
    ln->flood_notice = 0;
    ln->warned = 0;
    ln->last_key = now_ms();
    ln->typed.clear();
    ln->end_task_pending = 0;
    host_set_terminal(ln->n, ln->tty.c_str());
    segment()->user[ln->n].ansi = c->ansi;
    set_pty_size(ln);
    line_set_phase(ln, PHASE_NEGOTIATE);
    ln->deadline = now_ms() + NEGOTIATE_MS;
}

// The account's own choice wins over what was found out about the terminal; ANSI_AUTO falls back
// to the caller, and without a caller the answer is 0.
int line_ansi(const line *ln)
{
    if (ln->acct.ansi != ANSI_AUTO)
        return ln->acct.ansi == ANSI_ON;
    return ln->c != nullptr && ln->c->ansi;
}

int line_page_length(const line *ln)
{
    if (ln->acct.pagelen != PAGE_SCREEN)
        return ln->acct.pagelen;
    return ln->c != nullptr ? ln->c->height : 0;
}

void line_terminal_changed(line *ln)
{
    caller *c = ln->c;
    if (c == nullptr)
        return;
    bbs_segment *seg = segment();
    seg->user[ln->n].ansi = line_ansi(ln);
    set_pty_size(ln);
    // Login starts early once both the window size and the terminal type are known. One of them
    // alone leaves the line negotiating.
    if (ln->phase == PHASE_NEGOTIATE && c->naws_seen && c->ttype_seen) {
        login_start(ln);
        return;
    }
    if (ln->phase == PHASE_MENU || ln->phase == PHASE_DOOR) {
        // A width of 0 in the account means the terminal's own: 0 with a 132-column caller gives
        // 132, while an account width of 80 stays 80.
        seg->acnt[ln->n].width = ln->acct.width != 0 ? ln->acct.width : c->width;
        seg->acnt[ln->n].linefeed = ln->acct.linefeed;
        /* A running door sets its own page length. */
        if (ln->phase == PHASE_MENU)
            seg->user[ln->n].pagelen = line_page_length(ln);
    }
}

// After the notice the prompt and the half-typed text are drawn again, so the caller can go on
// typing. Masked text comes back as one star per byte: six typed bytes give "******".
void line_notice(line *ln, const std::string &text)
{
    out_str(ln, "\r\n" + text + "\r\n");
    if ((ln->phase != PHASE_LOGIN && ln->phase != PHASE_MENU) || ln->prompt.empty())
        return;
    out_str(ln, ln->prompt);
    if (ln->ed.echo == ECHO_ON)
        out_str(ln, ln->ed.text);
    else if (ln->ed.echo == ECHO_MASKED)
        out_str(ln, std::string(ln->ed.text.size(), '*'));
}

/* Try to put the line's waiting typed lines, then its 243, on its input
 * queue; whatever does not fit waits for the next tick. */
static void queue_pending(line *ln)
{
    // A line leaves typed only after the queue has taken it, so order is kept and nothing is lost
    // when the pools are short. The end-task message waits until typed is empty and so cannot
    // overtake the text.
    while (!ln->typed.empty()) {
        const std::string &t = ln->typed.front();
        if (host_put_input(ln->n, CMD_TYPED_LINE, t.data(), static_cast<int>(t.size())) != 0)
            return;
        ln->typed.pop_front();
    }
    if (ln->end_task_pending && host_put_input(ln->n, CMD_END_TASK, nullptr, 0) == 0)
        ln->end_task_pending = 0;
}

void lines_queue_pending()
{
    for (int l = 0; l < numlines; l++)
        if (!lines[l].typed.empty() || lines[l].end_task_pending)
            queue_pending(&lines[l]);
}

int line_wants_input(const line *ln) { return ln->typed.size() < TYPED_MAX; }

// The flood guard comes before the phase is looked at, so it covers login, menu and door lines
// alike. In the remaining phases the text is dropped.
static void typed_line(line *ln, const std::string &text)
{
    if (!limits_take_line(ln))
        return;
    switch (ln->phase) {
    case PHASE_LOGIN:
        login_line(ln, text);
        break;
    case PHASE_MENU:
        menu_line(ln, text);
        break;
    case PHASE_DOOR:
        ln->typed.push_back(text);
        queue_pending(ln);
        break;
    default:
        break;
    }
}

void line_input(line *ln, const char *p, size_t n)
{
    if (n > 0)
        limits_key(ln);
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        key_kind k = key_read(&ln->keys, ch);
        // Fetched anew for each byte, since handling the one before may have hung up the caller;
        // the rest of the buffer is then discarded.
        caller *c = ln->c;
        if (c == nullptr || c->closing || c->gone)
            return;
        // A CSI sequence from the keyboard shows an ANSI terminal even if negotiation did not. The
        // flag makes this happen once per caller.
        if (ln->keys.saw_csi && !c->ansi) {
            c->ansi = 1;
            line_terminal_changed(ln);
        }
        if (k == KEY_NONE)
            continue;
        // While a page is held, a key does nothing but release it and never reaches the editor.
        if (ln->out.holding) {
            out_release_page(ln);
            continue;
        }
        // The key that ends negotiation is not swallowed: it goes on to the editor as the first
        // key of the login.
        if (ln->phase == PHASE_NEGOTIATE)
            login_start(ln);
        std::string echo, done;
        int finished = editor_key(&ln->ed, k, ch, &echo, &done);
        if (!echo.empty())
            out_str(ln, echo);
        if (finished)
            typed_line(ln, done);
        // The finished line may be a password, so its copy is wiped on each round.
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

// Nothing is closed here; the caller gets up to CLOSE_WAIT_MS for its last text to leave. A
// repeated call is ignored, so the first reason is the one logged and close_at is not pushed back.
void line_hangup(line *ln, const char *why)
{
    caller *c = ln->c;
    if (c == nullptr || c->closing)
        return;
    log_event(ln->n, "hang-up: %s", why);
    c->closing = 1;
    c->close_at = now_ms() + CLOSE_WAIT_MS;
}

// Needs a caller still attached. With a door running the line cannot be freed yet: door_hangup
// begins ending it, and line_door_ended releases the line later.
void line_caller_gone(line *ln)
{
    caller *c = ln->c;
    if (!c->closing)
        log_event(ln->n, "hang-up: %s dropped the connection", c->peer.c_str());
    // Read before caller_free, as c must not be touched afterwards.
    int console = c->kind == CALLER_CONSOLE;
    caller_free(c);
    ln->c = nullptr;
    out_clear(ln);
    if (ln->phase == PHASE_DOOR)
        door_hangup(ln);
    else if (ln->phase != PHASE_LEAVING)
        line_release(ln);
    if (console)
        host_shutdown("the console caller left");
}

void line_release(line *ln)
{
    host_close_line(ln->n);
    host_end_door(ln->n);
    host_clear_terminal(ln->n);
    bbs_segment *seg = segment();
    seg->user[ln->n].pagelen = 0;
    seg->user[ln->n].ansi = 0;
    ln->typed.clear();
    ln->end_task_pending = 0;
    ln->door = nullptr;
    ln->door_pid = 0;
    ln->kill_at = 0;
    ln->username.clear();
    ln->sysop = 0;
    password_worker_drop(ln);
    ln->login_name.clear();
    wipe(&ln->secret);
    ln->ed.text.clear();
    // Comes after the clean-up because PHASE_IDLE is what lets line_free_slot hand the line out
    // again.
    line_set_phase(ln, PHASE_IDLE);
    log_event(ln->n, "line free");
}

void line_door_ended(line *ln)
{
    /* The door's last words reach the caller before the menu does. */
    line_read_pty(ln);
    host_pump_output();
    host_end_door(ln->n);
    // Lines typed for the door must not be left for the next door on this line.
    ln->typed.clear();
    ln->end_task_pending = 0;
    ln->door = nullptr;
    ln->door_pid = 0;
    ln->kill_at = 0;
    ln->ed.echo = ECHO_ON;
    ln->ed.text.clear();
    ln->text_mode = 1;
    // While the host is stopping, the phase goes back but no menu is drawn.
    if (ln->phase == PHASE_DOOR && stopping) {
        line_set_phase(ln, PHASE_MENU);
    } else if (ln->phase == PHASE_DOOR) {
        line_set_phase(ln, PHASE_MENU);
        line_terminal_changed(ln);
        menu_show(ln);
    } else {
        // The phase was not PHASE_DOOR, so there is no caller to take back to the menu.
        line_release(ln);
    }
}

// In the two door phases ln->door must be set, as its title is read; an idle line gives an empty
// string.
std::string line_doing(const line *ln)
{
    switch (ln->phase) {
    case PHASE_NEGOTIATE:
    case PHASE_LOGIN:
        return "logging in";
    case PHASE_MENU:
        return "at the menu";
    case PHASE_DOOR:
        return "in " + ln->door->title;
    case PHASE_LEAVING:
        return "leaving " + ln->door->title;
    case PHASE_IDLE:
        break;
    }
    return "";
}
