/*
 * line.h - the line table. Every line has a pty pair for the host's whole
 * life: doors run on its slave, and what they write there reaches the
 * caller. A line is made of one part per concern; each part is reset with
 * `= {}` in one place.
 *
 * Layer: lines
 */
#ifndef HOST_LINES_LINE_H
#define HOST_LINES_LINE_H

#include "accounts/accounts.h"
#include "accounts/passwords.h"
#include "core/core.h"
#include "terminal/editor.h"
#include "terminal/keys.h"
#include "terminal/pager.h"
#include "terminal/redraw.h"
#include "transport/transport.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <sys/types.h>

struct door_entry;

/* How long a new caller's terminal has to answer the negotiation. */
constexpr int64_t NEGOTIATE_MS = 3000;

enum line_phase {
    PHASE_IDLE,      /* nobody on the line */
    PHASE_NEGOTIATE, /* connected, waiting for the terminal's answers */
    PHASE_LOGIN,
    PHASE_MENU,
    PHASE_DOOR,
    PHASE_LEAVING, /* the caller is gone and the door has not ended yet */
    PHASE_COUNT
};

/* Where a caller is in each dialog: the dialogs define the steps
 * (dialogs/steps.h); the line only holds them, and a part reset with `= {}`
 * is at its dialog's first step. */
enum login_step : int;
enum menu_step : int;
enum signup_step : int;
struct signup_owner;

/* The connection, as the line holds it. */
struct line_link {
    conn *c;
    int closing;      /* close once the text is out, or at close_at */
    int64_t close_at;
};

/* What the caller types and sees. */
struct line_term {
    keyreader keys;
    editor ed;
    outbuf out;
    int text_mode;      /* off while a door asks for binary output */
    std::string prompt; /* the prompt shown last, shown again after a notice */
    screen_model screen; /* where output goes on, around the typed text */
    int hot;            /* the prompt takes one key as a whole line */
    int hot_enter;      /* a hot key was the last key: an Enter after it is its own */
    /* The lines typed for recall: the menus' and each door's, by its key. */
    history menu_lines;
    std::map<char, history> door_lines;
};

/* Who is logged in on the line. */
struct line_user {
    std::string name; /* empty until the login */
    account acct;
    int sysop; /* the console caller */
};

struct line_login {
    login_step step;
    int tries;         /* unknown or refused names and passwords */
    int fails;         /* wrong passwords on this connection */
    std::string name;  /* the name being logged in */
    int64_t deadline;  /* end of the negotiation wait or of the login time */
    int64_t started;   /* when the login prompt was first shown */
    int64_t pause_end; /* end of the pause after a failed login */
    password_job *job; /* the password check at work, or null */
};

/* An account being made: by a caller registering, or by the sysop. */
struct line_signup {
    signup_step step;
    const signup_owner *owner; /* the dialog the steps lead back to */
    std::string name;          /* held for this line from the password on */
    std::string secret;        /* the first password typed */
    password_job *job;         /* the hash being made, or null */
};

struct line_menu {
    menu_step step;
    int op_action; /* the sysop tool asking for a line */
    int op_target; /* the line the sysop's message goes to, -1 for all */
};

struct line_limits {
    int64_t last_key;
    int64_t last_line; /* when the last typed line was taken */
    int warned;                /* the time-out warning has been given */
    struct typed {
        int64_t at;
        size_t bytes;
    };
    std::deque<typed> flood;   /* the typed lines of the last second */
    size_t flood_bytes;        /* their bytes */
    int64_t flood_notice;      /* when the flood notice was last given */
    /* While the caller's connect was not logged (its address had had its
     * share of the log), the address whose share the caller's routine lines
     * (hang-ups, the line freed) count against; empty once it logs in. */
    std::string quiet;
};

struct line_door {
    pid_t pid;
    const door_entry *entry;
    int kill_step;
    int64_t kill_at;
    std::deque<std::string> typed; /* lines waiting for room in the pools */
    int end_task_pending;
    int64_t backlog_notice; /* when a dropped typed line was last told of */
    int watch_lost;         /* the process serving the door's game has ended */
};

struct line {
    int n;             /* the line's number, LOG_HOST for a slot of the lobby */
    int lobby;         /* a slot of the lobby: no pty, nothing in the segment */
    int master, slave; /* the pty */
    std::string tty;
    line_phase phase;
    line_link link;
    line_term term;
    line_user user;
    line_login login;
    line_signup signup;
    line_menu menu;
    line_limits limits;
    line_door door;
};

/* What the line table asks of the dialogs above it. Set before any caller
 * comes; every hook may be null. */
struct line_hooks {
    /* The negotiation is over (or has timed out): greet the caller. */
    void (*greet)(line *ln);
    /* A line typed at the login or at the menu. */
    void (*typed)(line *ln, const std::string &text);
    /* A door has ended and its caller is still there: show the menu. */
    void (*back_from_door)(line *ln);
    /* The console caller has left; ends_host when the sysop chose to stop
     * the BBS. */
    void (*console_left)(int ends_host);
};
extern line_hooks line_hook;

/* lines.cpp */

/* Open a pty pair for every line and fill the terminal table. Returns 0, or
 * -1 with the reason in why. */
int lines_open(int n, std::string *why);
void lines_close();
/* Line n of the table, and the number of lines in use. */
line *line_at(int n);
int lines_count();
/* The lowest free line from first up, or null. */
line *line_free_slot(int first);

/* Callers log in before they take a line: until then each waits in a slot
 * of the lobby, which is a line in all but its number, its pty and its
 * place in the segment. Only logged-in callers hold lines, so strangers at
 * the login can never make the BBS busy. */

/* Every slot a caller may be in, the lines' and the lobby's: slot i. */
int line_slots();
line *line_slot(int i);
/* A free slot of the lobby, or null. */
line *lobby_free_slot();
/* The line a caller who has logged in would take now, or null when every
 * line a caller may take is busy (line 0 waits for the sysop with
 * --console and --console-line). */
line *line_free_for_caller();
/* A caller in the lobby has logged in: move it, with what it sees and has
 * typed, to the line line_free_for_caller gives. Returns that line, or null
 * when none is free (the caller stays in the lobby). */
line *line_move_from_lobby(line *from);
/* A caller has connected to a free line or slot of the lobby: it starts
 * talking. */
void line_attach(line *ln, conn *c);
/* Set the phase and the TCB state that goes with it. */
void line_set_phase(line *ln, line_phase p);
/* Put the logged-in caller on the line with the account (the TCB and the
 * account record filled) and show nothing yet. */
void line_log_in(line *ln, const account &a);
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
/* Show a prompt and remember it, so a notice can show it again. The line
 * typed at it takes MAX_TYPED bytes, unless the caller sets term.ed.limit
 * after this. */
void line_prompt(line *ln, const std::string &prompt);
/* What the caller on the line is doing, for "Who's online". */
std::string line_doing(const line *ln);
/* Close the connections that have had their last text (or their time), and
 * free every line whose caller has gone. */
void lines_drop_gone();
/* The host's pool audit, with the lines that have no door as its idle
 * lines. */
void lines_audit();
/* Begin the host's shutdown on the lines: every caller is told, and then
 * every door gets its 243. Once it has begun, a door's end no longer brings
 * the menu back. */
void lines_shutdown();
int lines_stopping();

/* output.cpp */

/* Add text for the line's caller; a page end is kept only when the caller
 * pages. Drops the oldest text past the pager's cap, with a log line. */
void out_text(line *ln, const char *p, size_t n, int page_end);
void out_str(line *ln, const std::string &s);
void out_printf(line *ln, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The same for text that ends in a prompt: what the caller had typed comes
 * back right after it rather than on a line of its own. */
void out_prompted(line *ln, const std::string &s);
/* The echo of the caller's keys, which is part of the typed text. */
void out_echo(line *ln, const std::string &s);
/* Hand waiting text to the caller, as far as the connection and the pager
 * let it. */
void out_flush(line *ln);
/* A key while "-- more --" is shown: take the prompt away and go on. */
void out_release_page(line *ln);
/* Nothing of the line's text is left in the host. */
int out_drained(const line *ln);
/* Text that could go out now: nothing waits for the connection. */
int out_ready(const line *ln);

#endif
