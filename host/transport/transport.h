/*
 * transport.h - one caller's connection, whatever carries it: bytes in and
 * out, the terminal's size and type, the peer's address, and closing. The
 * layers above never know how the bytes travel; every way in (telnet, the
 * console, and any other) fills in a conn and its operations.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_TRANSPORT_H
#define HOST_TRANSPORT_TRANSPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

struct conn;

/* A login that a transport takes itself, before its caller has a line
 * (SSH asks for the name and password in its own protocol). A key is first
 * offered to learn whether it would do (LOGIN_KEY_PROBE), then with the
 * signature the transport has checked (LOGIN_KEY). A vouched login is a
 * caller whom another system sends and vouches for, with no password: the
 * name is the caller's there, and c->vouched_by names the system. */
enum login_method { LOGIN_NONE, LOGIN_PASSWORD, LOGIN_KEY_PROBE, LOGIN_KEY, LOGIN_VOUCHED };
struct login_request {
    login_method method;
    std::string name;
    std::string secret;   /* the password; wiped once it has been used */
    std::string key_type; /* a key's type ("ssh-ed25519", ...) */
    std::string key;      /* and its blob in base64 */
};

/* A system that vouches for its callers is known by its tag: 1 to
 * BOARD_TAG_MAX letters (A to Z, either case) or digits. */
constexpr size_t BOARD_TAG_MAX = 10;
/* The host's answer to a login request. */
enum login_verdict { VERDICT_ACCEPT = 1, VERDICT_REJECT, VERDICT_DISCONNECT };

/* What a connection tells its owner. Every event may be left null. */
struct conn_events {
    /* Bytes the caller typed, as they are. */
    void (*data)(conn *c, const char *p, size_t n);
    /* The terminal's size or type changed, or its negotiation settled. */
    void (*changed)(conn *c);
};

struct conn_ops {
    /* Begin: the opening negotiation, and watching for the peer's bytes. */
    void (*start)(conn *c);
    /* Encode bytes for the peer behind what already waits. In text mode a
     * carriage return is a line end of the terminal's. */
    void (*write)(conn *c, const char *p, size_t n, int text_mode);
    /* Write what waits, as far as the peer takes it now; sets gone when
     * the peer has gone. */
    void (*flush)(conn *c);
    /* Encoded bytes that have not been written yet. */
    size_t (*pending)(const conn *c);
    /* Close the connection and free it. */
    void (*destroy)(conn *c);
    /* Answer a login request: let the caller in (with c->auth_user or
     * c->auth_new set), refuse it after pause_ms, or end the connection
     * after pause_ms with text as the reason; to a LOGIN_KEY_PROBE, an
     * accept says that the key would do. Null for a transport that takes
     * no logins itself. */
    void (*answer)(conn *c, login_verdict v, int64_t pause_ms, const std::string &text);
};

struct conn {
    const conn_ops *ops;
    const char *kind; /* "telnet", "console", ... for the log */
    std::string peer; /* ADDR:PORT, or "console" */
    std::string addr; /* the remote address alone */
    int width, height;
    std::string term; /* the terminal type the caller gave, when it gave one */
    int ansi;         /* the terminal takes ANSI sequences */
    int settled;      /* the terminal has told its size and type, or will not */
    int local;        /* the operator's own terminal */
    int ends_host;    /* the sysop chose to stop the BBS: the console's leaving ends the host */
    int gone;         /* the connection is lost */
    int network_gone; /* it was lost because the caller's network stopped answering */
    /* A transport that checks the caller's password itself (SSH) names the
     * account here, or sets auth_new for a caller who registers: the login
     * then asks for neither. */
    std::string auth_user;
    std::string auth_key; /* the fingerprint of the key it logged in with */
    int auth_new;
    /* A caller another system vouches for: that system's tag (empty for
     * every other caller), the door the caller asks for by its code (empty
     * for the menu), and whether the connection ends when that door does
     * (the system takes its caller back) rather than showing the menu. */
    std::string vouched_by;
    std::string door_code;
    int leave_after_door;
    int log_line;     /* the line number its log lines carry */
    void *owner;      /* whoever took the connection */
    const conn_events *ev;
};

/* A new connection: fill the fields every transport shares. */
void conn_init(conn *c, const conn_ops *ops, const char *kind);

/* Hand typed bytes, or a change of the terminal, to the owner. */
void conn_deliver(conn *c, const char *p, size_t n);
void conn_changed(conn *c);

/* Write what waits in wire to fd, as far as fd takes it now, and take it
 * out of wire. A socket is written with send, so that a peer that has gone
 * never raises SIGPIPE. Returns 0, or -1 when the peer has gone. */
int conn_send_wire(int fd, std::string *wire, int is_socket);

/* The connection is lost with err, the errno of the read or write that
 * failed: ETIMEDOUT means the caller's network went away. */
void conn_lost(conn *c, int err);

/* Turn away a connection that was never started: the text, then close and
 * free it. */
void conn_refuse(conn *c, const char *text);

/* Whether a terminal of this type takes ANSI sequences ("" when the client
 * named none). */
int term_is_ansi(const std::string &type);

/* Why tag is not a system's tag, or null when it is one. */
const char *board_tag_problem(const std::string &tag);

#endif
