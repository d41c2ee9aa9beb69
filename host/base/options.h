/*
 * options.h - vantord's settings. Every option is one row of a table: its
 * name, its argument, its default and its help text. The parser, the
 * defaults and the usage text all come from that table, so nothing is
 * written twice.
 *
 * Layer: base
 */
#ifndef HOST_BASE_OPTIONS_H
#define HOST_BASE_OPTIONS_H

#include "base/netaddr.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/* An address to listen on. */
struct endpoint {
    std::string addr;
    int port;  /* 0: any free port */
    int given; /* set on the command line (or by a default) */
};

/* The most callers that may be logging in at once (--max-logins). */
constexpr int LOGINS_MAX = 256;

struct host_options {
    int nlines;
    endpoint listen;                /* where telnet callers connect */
    endpoint ssh;                   /* where SSH callers connect; off unless given */
    std::vector<std::string> doors; /* "KEY:Title:COMMAND" entries */
    std::vector<std::string> reserve; /* names no caller may register */
    std::string data_dir;           /* the game's data directory; empty: the build's */
    int console;                    /* this terminal is a caller on line 0 */
    int console_line;               /* line 0 waits for an attached console */
    int attach;                     /* attach to the running host's console */
    int stop;                       /* ask the running host to stop */
    std::string log_file;
    std::string config_file;     /* options read before the command line's */
    std::string bbsdir, workdir; /* empty: the current directory, and bbsdir */
    std::string state_dir;       /* where the accounts file lives */
    int64_t grace_ms;            /* how long a door may take to end after its 243 */
    int64_t kill_step_ms;        /* time between SIGHUP, SIGTERM and SIGKILL */
    int max_per_ip;              /* connections from one address */
    int max_login_per_ip;        /* callers logging in at once from one address */
    int max_login_per_net;       /* callers logging in at once from one /24 or /64 network */
    int max_logins;              /* callers logging in at once in all */
    int log_per_ip;              /* connects and refusals from one address logged one by one a minute */
    int64_t login_idle_ms;       /* at the login, the longest wait for a typed line */
    int64_t login_timeout_ms;
    int64_t idle_timeout_ms; /* 0: no idle time-out */
    int64_t dead_peer_ms;    /* a caller's network silent this long is taken as gone; 0: never */
    int64_t fail_delay_ms;   /* the wait after a first failed login; it doubles */
    int64_t lock_window_ms;  /* failed logins of a name counted over this time */
    int64_t lock_time_ms;    /* how long a name stays locked */
    int flood_limit;         /* typed lines a second a caller may send */
    int flood_bytes;         /* typed bytes a second a caller may send */
    int who;                 /* print the running host's lines and exit */
    int fingerprint;         /* print the SSH host key's fingerprint and exit */
    int help;                /* print the usage and exit */
    int crash_before_rename; /* test hook: die by SIGKILL inside an accounts rewrite */
    int crash_before_keys_rename; /* test hook: the same inside an SSH keys rewrite */

    endpoint web;                         /* where browsers connect; off unless given */
    std::vector<std::string> web_origins; /* origins a WebSocket may come from */
    std::vector<std::string> web_names;   /* names browsers reach the web page by */
    int web_max_per_ip, web_max_per_net;  /* web connections open at once from one address, one network */
    std::string web_cert, web_key;        /* TLS for the web transport */
    std::string web_root;                 /* the page's files; empty: the build's web/ */

    endpoint rlogin;                         /* where other BBSes send callers over RLogin; off unless given */
    std::vector<std::string> rlogin_systems; /* "TAG:ADDRESS[/PREFIX]:SECRET[:FLAGS]": who may */
    std::vector<std::string> door_codes;     /* "KEY=CODE": a name a caller's system may ask for a door by */
    std::string local_tag; /* the tag of the callers BBS software on this machine sends without one */
    std::vector<std::string> metrics_from; /* the addresses that may read /metrics */

    std::vector<net_range> proxy_from; /* proxies whose word on the caller's address is believed */
};

/* The settings in force; set once by main before anything else runs. */
const host_options &options();
void options_use(const host_options &o);

/* Give option name a default other than the table's (one that depends on
 * where vantord is installed). Call before options_parse. */
void options_set_default(const char *name, const std::string &value);

/* Fill o with the defaults, then with the options file (--config, given on
 * the command line or by default; a missing default file is no error), then
 * with argv. Returns 0, or -1 with a message for the operator in why (a bad
 * value names the option, and in the file its line, and what it takes). */
int options_parse(int argc, char **argv, host_options *o, std::string *why);

/* Whether the last options_parse found option name on the command line
 * (rather than taking it from a default or the options file). */
int options_given(const char *name);

/* The usage text, one line per option with its default. */
void options_usage(FILE *to);

/* Split "ADDR:PORT" or "[ADDR]:PORT", port 0 to 65535. Returns 0, or -1. */
int parse_endpoint(const char *spec, endpoint *e);

/* The longest door code: a word another system names a door by. */
constexpr size_t DOOR_CODE_MAX = 32;
/* Split a --door-code entry "KEY=CODE" into the menu key (upper case) and
 * the code: the key a letter or digit, the code 1 to DOOR_CODE_MAX
 * printable ASCII characters, no blank and no '/'. Returns 0, or -1. */
int door_code_split(const std::string &entry, char *key, std::string *code);

#endif
