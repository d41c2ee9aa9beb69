/*
 * vantord.h - the BBS host: its lines, callers, doors and the pieces that
 * move text between them. Declarations are grouped by the file that
 * defines them.
 */
#ifndef HOST_VANTORD_H
#define HOST_VANTORD_H

#include "core.h"

#include <cstdint>
#include <deque>
#include <string>
#include <sys/types.h>
#include <vector>

struct telnet_t;
struct line;
struct caller;

/* The longest line a caller can type. */
constexpr int MAX_TYPED = 999;

/* How long a new caller's terminal has to answer the negotiation. */
constexpr int64_t NEGOTIATE_MS = 3000;

/* main.cpp */

/* The host's settings, from the command line. */
struct host_options {
    int nlines;
    std::string listen_addr;
    int listen_port;
    std::string log_file;
    std::string data_dir;
    std::string state_dir; /* where the accounts file lives */
    int console;
    int64_t grace_ms;     /* how long a door may take to end after its 243 */
    int64_t kill_step_ms; /* time between SIGHUP, SIGTERM and SIGKILL */
    int max_per_ip;       /* connections from one address */
    int64_t login_timeout_ms;
    int64_t idle_timeout_ms; /* 0: no idle time-out */
    int64_t fail_delay_ms;   /* the wait after a first failed login; it doubles */
    int64_t lock_window_ms;  /* failed logins of a name counted over this time */
    int64_t lock_time_ms;    /* how long a name stays locked */
    int flood_limit;         /* typed lines a second a caller may send */
    int crash_before_rename; /* test hook: die by SIGKILL inside an accounts rewrite */
};
extern host_options opt;

/* Monotonic time in milliseconds. */
int64_t now_ms();
/* Nonzero once the host has begun to shut down. */
extern int stopping;
/* Begin the shutdown: no new callers, doors told to end, then exit. */
void host_shutdown(const char *why);
/* Take a caller's descriptors out of the event loop before they close. */
void loop_forget_caller(caller *c);
/* Watch, or stop watching, the pipe of a line's password worker. */
void loop_watch_worker(line *ln);
void loop_forget_worker(line *ln);

/* who.cpp */

/* vantord --who: print the line table of the running host from its segment,
 * attached read-only. Returns the exit status. */
int who_main();

/* log.cpp */

/* The line number of an event that concerns no line. */
constexpr int LOG_HOST = -1;

/* Also append every log line to path. Returns 0, or -1 with errno set. */
int log_open(const char *path);
/* Stop (0) or go on (1) writing log lines to standard output. */
void log_to_stdout(int on);
/* One event: "YYYY-MM-DD HH:MM:SS L<line> <text>". Control bytes in the
 * text are shown escaped, so no door can drive the operator's terminal. */
void log_event(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* editor.cpp */

/* What a byte from the caller completes. */
enum key_kind {
    KEY_NONE,  /* nothing yet: inside an escape sequence, or a swallowed line end */
    KEY_CHAR,  /* a printable ASCII character */
    KEY_ERASE, /* BS or DEL */
    KEY_KILL,  /* Ctrl-U */
    KEY_ENTER, /* the end of a line */
    KEY_OTHER  /* another control character or a whole escape sequence */
};

/* Splits the caller's bytes into keys: escape sequences as one key, and
 * CR LF, CR NUL, bare CR and bare LF each as one line end. */
struct keyreader {
    int state;
    int after_cr;
    int saw_csi; /* set once a CSI came from the caller */
};
key_kind key_read(keyreader *k, unsigned char c);

enum echo_mode { ECHO_ON, ECHO_OFF, ECHO_MASKED };

/* The line being typed. */
struct editor {
    std::string text;
    echo_mode echo;
};
/* Apply one key; what the caller should see goes to echo. Returns 1 when a
 * line is finished: it is then in done, and the editor is empty again. */
int editor_key(editor *e, key_kind k, unsigned char c, std::string *echo, std::string *done);

/* caller.cpp, telnet.cpp, console.cpp */

enum caller_kind { CALLER_TELNET, CALLER_CONSOLE };

/* Whoever is connected to a line: a telnet client or the console. */
struct caller {
    caller_kind kind;
    int in_fd, out_fd;
    std::string peer; /* ADDR:PORT, or "console" */
    std::string addr; /* the remote address alone */
    telnet_t *tn;
    std::string wire; /* encoded bytes waiting for out_fd */
    int cr_out;       /* the last byte written was a CR */
    int width, height, ansi;
    int naws_seen, ttype_seen; /* negotiation settled, either way */
    int refusal_scan;          /* where the refusal watch is in an IAC WONT */
    int watched_in, watched_out; /* registered events + 1, 0 = not registered */
    int gone;                  /* the connection is lost */
    int closing;               /* close once wire is empty, or at close_at */
    int64_t close_at;
    line *ln;
};

/* Encode bytes for the caller (telnet: IAC doubled and, in text mode, a
 * bare CR sent as CR NUL) behind what is already waiting. */
void caller_write(caller *c, const char *p, size_t n, int text_mode);
/* Write what is waiting; marks the caller gone when the peer is. */
void caller_flush(caller *c);
/* Read what the caller sent and feed it to its line. */
void caller_read(caller *c);
/* Close the connection and free the caller. */
void caller_free(caller *c);

/* Split "ADDR:PORT" (or "[ADDR]:PORT"). Returns 0, or -1 when malformed. */
int telnet_parse_listen(const char *spec, std::string *addr, int *port);
/* Bind the listening socket. Returns the fd, or -1 with a message printed. */
int telnet_listen(const char *addr, int port, int *bound_port);
/* Accept one connection and start the negotiation. Null when none came. */
caller *telnet_accept(int listen_fd);
void telnet_read(caller *c);
void telnet_encode(caller *c, const char *p, size_t n);
void telnet_close(caller *c);

/* Make the terminal on standard input and output a caller. Null on failure. */
caller *console_open();
/* Put the terminal back as it was; safe to call more than once. */
void console_restore();
/* Re-read the terminal size after SIGWINCH. */
void console_resize(caller *c);

/* output.cpp */

/* Text waiting for a caller, with the places where a page ends. */
struct outbuf {
    std::string data;
    std::deque<size_t> marks; /* offsets into data where a page ends */
    int holding;              /* "-- more --" is shown, waiting for a key */
};

/* The most text a line keeps for a slow caller. */
constexpr size_t OUTBUF_MAX = 64 * 1024;

/* Add text for the line's caller; a page end is kept only when the caller
 * pages. Drops the oldest text past OUTBUF_MAX, with a log line. */
void out_text(line *ln, const char *p, size_t n, int page_end);
void out_str(line *ln, const std::string &s);
void out_printf(line *ln, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Hand waiting text to the caller, as far as the socket and the pager let it. */
void out_flush(line *ln);
/* A key while "-- more --" is shown: take the prompt away and go on. */
void out_release_page(line *ln);
/* Nothing of the line's text is left in the host. */
int out_drained(const line *ln);
void out_clear(line *ln);

/* accounts.cpp */

/* User names are one name in any letter case. */
int same_name(const std::string &a, const std::string &b);
struct name_less {
    bool operator()(const std::string &a, const std::string &b) const;
};

enum ansi_pref { ANSI_AUTO, ANSI_ON, ANSI_OFF };

/* Page length settings besides a number of lines. */
constexpr int PAGE_OFF = 0;
constexpr int PAGE_SCREEN = -1;
constexpr int PAGE_MIN = 5, PAGE_MAX = 255;
/* A width override: 0 (the terminal's) or WIDTH_MIN to WIDTH_MAX columns. */
constexpr int WIDTH_MIN = 20, WIDTH_MAX = 255;

/* What the host keeps of a caller between visits (the password hash stays
 * inside accounts.cpp). */
struct account {
    std::string name;
    int64_t created, last_login; /* Unix time */
    int width;                   /* 0: the terminal's */
    ansi_pref ansi;
    char linefeed; /* 'y': a line feed follows every carriage return */
    int pagelen;   /* lines per page, PAGE_OFF or PAGE_SCREEN */
};

/* The hash of an account that cannot log in with a password (the console's). */
extern const char NO_PASSWORD[];

/* Make the state directory when it is missing (mode 0700), lock it against a
 * second host, and read the accounts file; damaged lines are logged and
 * skipped, and the file is copied beside itself before it is ever rewritten.
 * Returns 0, or -1 with the reason printed. */
int accounts_open(const std::string &dir);
/* An account with the defaults, not stored. */
account account_new(const std::string &name);
/* The account of a name in any letter case, or null. */
const account *account_find(const std::string &name);
/* The password hash of a name's account, or null. */
const char *account_hash(const std::string &name);
/* Store a new account and rewrite the file. Returns 0; 1 when the name is
 * taken in any case; -1 when the file could not be written (nothing is
 * stored, and the log says why). */
int account_create(const account &a, const std::string &hash);
/* Store an account's times and preferences and rewrite the file. Returns 0,
 * or -1 when the file could not be written (kept in memory; logged). */
int account_save(const account &a);

/* passwords.cpp */

/* The worker's answers: a new hash, or whether a password matched. */
struct worker_answer {
    int ok;
    std::string hash;
};
/* Check a password against a hash, or make a hash with a fresh yescrypt
 * salt, in a short-lived child process, so crypt's deliberate slowness never
 * holds up the event loop. The answer reaches login_worker_done. Returns 0,
 * or -1 with errno set. */
int password_check_start(line *ln, const std::string &password, const char *hash);
int password_hash_start(line *ln, const std::string &password);
/* The worker's pipe is readable. */
void password_worker_read(line *ln);
/* Forget the line's worker; it ends by itself and is reaped quietly. */
void password_worker_drop(line *ln);
/* Nonzero when pid was a password worker (the reaper says nothing of it). */
int password_worker_reaped(pid_t pid);
/* Overwrite a secret before its memory is given back. */
void wipe(std::string *s);

/* login.cpp */

/* Where a caller is in the login and registration dialog. */
enum login_step {
    LS_NAME,         /* "User name: " */
    LS_PASSWORD,     /* "Password: " */
    LS_CHECK,        /* the worker checks the password */
    LS_PAUSE,        /* the wait after a failed login */
    LS_NEW_NAME,     /* registering: the name */
    LS_NEW_PASSWORD, /* the password */
    LS_NEW_AGAIN,    /* the password once more */
    LS_HASH          /* the worker makes the hash */
};

/* The name of the console caller, a reserved word nobody can register. */
extern const char SYSOP_NAME[];

/* Greet a new caller once the terminal negotiation has settled. */
void login_start(line *ln);
/* A line typed at the login prompt. */
void login_line(line *ln, const std::string &text);
/* The reason a user name is refused, or null when it is fine. */
const char *login_name_problem(const std::string &name);
/* Log the console caller in as the sysop, without a password. */
void login_accept(line *ln, const std::string &name);
/* A password worker has answered. */
void login_worker_done(line *ln, const worker_answer &a);
/* The pause after a failed login is over. */
void login_pause_over(line *ln);

/* limits.cpp */

/* Nonzero when one more caller may connect from addr. */
int limits_allow(const std::string &addr);
/* A key from the caller: the idle clock starts again. */
void limits_key(line *ln);
/* A finished typed line: 1 when it may go on, 0 when the flood guard drops
 * it (the caller is told, once a second). */
int limits_take_line(line *ln);
/* The login and idle time-outs and their warnings, and the login pause. */
void limits_tick(line *ln, int64_t now);
/* The next moment limits_tick has something to do for the line. */
int64_t limits_next(const line *ln);

/* menu.cpp */

/* Which menu or question a caller past the login is at. */
enum menu_step {
    MS_MAIN,
    MS_SETTINGS,
    MS_WIDTH,      /* settings: the width asked */
    MS_PAGELEN,    /* settings: the page length asked */
    MS_OPERATOR,   /* the sysop's tools */
    MS_OP_LINE,    /* the sysop's tools: which line */
    MS_OP_MESSAGE  /* the sysop's tools: the message */
};

void menu_show(line *ln);
void menu_line(line *ln, const std::string &text);
/* Show a prompt and remember it, so a notice can show it again. */
void menu_prompt(line *ln, const std::string &prompt);
/* The menu key in a typed line, upper case: 0 for a blank line, -1 for more
 * than one character. */
int menu_key(const std::string &text);

/* sysop.cpp */

/* The sysop's tools: list the lines, send a message, hang a line up. */
void sysop_show(line *ln);
void sysop_line(line *ln, const std::string &text);

/* doors.cpp */

struct door_entry {
    char key;
    std::string title;
    std::string command;
};
extern std::vector<door_entry> doors;

/* Set up the default entry from the binary's place and the data directory. */
void doors_default(const std::string &data_dir);
/* Add or replace an entry from "KEY:Title:COMMAND". Returns 0, or -1 with
 * the reason in why. */
int doors_add(const char *spec, std::string *why);
const door_entry *door_find(char key);
/* Run a door on the caller's line. Returns 0, or -1 when it could not start
 * (the caller has been told why). */
int door_start(line *ln, const door_entry *d);
/* Reap every child that has ended: doors and orphans we adopted. */
void doors_reap();
/* The caller left while a door runs: send its 243 and start the schedule. */
void door_hangup(line *ln);
/* Shutdown: every running door gets its 243 and the same schedule. */
void doors_stop_all();
/* Move the hang-up schedules on. */
void doors_tick();
/* Nonzero while any door runs. */
int doors_running();

/* lines.cpp */

enum line_phase {
    PHASE_IDLE,      /* nobody on the line */
    PHASE_NEGOTIATE, /* connected, waiting for the terminal's answers */
    PHASE_LOGIN,
    PHASE_MENU,
    PHASE_DOOR,
    PHASE_LEAVING /* the caller is gone and the door has not ended yet */
};

struct line {
    int n;
    int master, slave;
    std::string tty;
    line_phase phase;
    caller *c;
    keyreader keys;
    editor ed;
    outbuf out;
    int text_mode;
    std::string username;
    account acct;
    int sysop; /* the console caller */
    /* login */
    login_step lstep;
    int login_tries;   /* unknown or refused names and passwords */
    int login_fails;   /* wrong passwords on this connection */
    std::string login_name; /* the name being logged in, or reserved while registering */
    std::string secret;     /* the first password typed while registering */
    int64_t deadline;  /* end of the negotiation wait or of the login time */
    int64_t pause_end; /* end of the pause after a failed login */
    int worker_fd;     /* the password worker's pipe, -1 for none */
    std::string worker_out;
    int worker_job;
    /* menu */
    menu_step mstep;
    int op_action; /* the sysop tool asking for a line */
    int op_target; /* the line the sysop's message goes to, -1 for all */
    std::string prompt; /* the prompt shown last */
    /* limits */
    int64_t last_key;
    int warned;                     /* the time-out warning has been given */
    std::deque<int64_t> flood;      /* when the last typed lines came */
    int64_t flood_notice;           /* when the flood notice was last given */
    /* door */
    pid_t door_pid;
    const door_entry *door;
    int kill_step;
    int64_t kill_at;
    std::deque<std::string> typed; /* lines waiting for room in the pools */
    int end_task_pending;
};

extern line lines[MAX_LINES];

/* Open a pty pair for every line and fill the terminal table. Returns 0, or
 * -1 with a message printed. */
int lines_open(int n);
void lines_close();
/* The lowest free line from first up, or null. */
line *line_free_slot(int first);
/* A caller has connected to a free line. */
void line_attach(line *ln, caller *c);
/* Set the phase and the TCB state that goes with it. */
void line_set_phase(line *ln, line_phase p);
/* Bytes the caller typed. */
void line_input(line *ln, const char *p, size_t n);
/* Read what doors wrote to the line's pty. */
void line_read_pty(line *ln);
/* End the caller's connection once its text has gone out (or after a short
 * wait). */
void line_hangup(line *ln, const char *why);
/* The connection is lost: free the line or start the door's hang-up. */
void line_caller_gone(line *ln);
/* Take the line back to idle; the door, if any, has ended. */
void line_release(line *ln);
/* Queue the typed lines and 243s that waited for room in the pools. */
void lines_queue_pending();
/* A door's end: back to the menu, or free when the caller is gone. */
void line_door_ended(line *ln);
/* The screen size or terminal type changed, or the caller's preferences. */
void line_terminal_changed(line *ln);
/* What the caller's settings make of the terminal: ANSI on or off, and the
 * page length (0: no paging). */
int line_ansi(const line *ln);
int line_page_length(const line *ln);
/* Tell the caller something between prompts, then show the prompt again. */
void line_notice(line *ln, const std::string &text);
/* What the caller on the line is doing, for "Who's online". */
std::string line_doing(const line *ln);
/* Nonzero while the host may read more of the caller's typing. */
int line_wants_input(const line *ln);

/* requests.cpp */

/* Connect the core's hooks to the lines. */
void requests_install();

#endif
