/*
 * ssh_child.cpp - an SSH connection's child process, on libssh's server
 * API. Every request of the client comes to one message handler; a login
 * request waits for the host's verdict (and its pause) before the answer,
 * which only this connection notices. Once the caller has a terminal, the
 * loop moves bytes between the channel and the relay, holding what the
 * channel's window does not take yet (and reading no more from the host
 * meanwhile, so a caller who stops reading slows only the host's queue for
 * that line).
 */
#include "transport/ssh_child.h"

#include "base/clock.h"
#include "transport/ssh_relay.h"
#include "transport/transport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

/* Requests of any kind in one second past which the client is flooding. */
constexpr int BURST_MAX = 64;
constexpr int64_t BURST_MS = 1000;
/* Login requests of any method on one connection. */
constexpr int AUTH_REQUESTS_MAX = 20;
/* A terminal's width and height are kept within this; beyond is no screen. */
constexpr int TERM_SIZE_MAX = 1000;
/* Bytes from the host held for the channel before the child stops reading
 * the relay. */
constexpr size_t OUT_HIGH = 64 * 1024;
/* How long the last text and the goodbye may take to leave. */
constexpr unsigned FAREWELL_S = 3;
/* Within that, how long the client has to close its end of the channel
 * after ours: a client cut off before it has is left to say so (OpenSSH's
 * "closed by remote host", or a broken pipe and 255). */
constexpr int64_t CLOSE_WAIT_MS = 2000;
/* Seconds past the login time after which a child still without a session
 * (stuck in a key exchange, say) is killed by its alarm. */
constexpr unsigned ALARM_SLACK_S = 2;
/* The banners and the key exchange have this long of their own: a silent
 * connection holds a place among the callers logging in no longer. */
constexpr long KEX_S = 10;

static const char NO_TERMINAL[] = "This BBS needs a terminal: connect with ssh -t.\r\n";

struct child {
    ssh_session s;
    ssh_event ev;
    ssh_channel chan;
    struct ssh_channel_callbacks_struct cb;
    int relay;
    int64_t deadline; /* the end of the login time */
    int64_t idle_ms;  /* the longest wait for a request before the session */
    int64_t idle_end;
    int authed, has_pty, started, no_terminal;
    int width, height;
    std::string term;
    std::string kbd_user; /* the name of a keyboard-interactive login under way */
    std::string out;      /* bytes from the host the channel has not taken */
    int relay_watched;
    int host_gone;
    int network_gone; /* the caller's network stopped answering */
    int peer_closed;      /* the client has closed the channel */
    int leaving;          /* leave has begun */
    std::string stop;     /* set by a handler: end the connection, why */
    std::string farewell; /* the disconnect text to send then, if any */
    int64_t burst_start;
    int burst;
    int auth_requests;
};

static void put16(std::string *p, int v)
{
    *p += static_cast<char>(v & 0xff);
    *p += static_cast<char>((v >> 8) & 0xff);
}

/* One packet to the host; blocking, since only this connection waits. */
static void relay_send(child *ch, char type, const char *p, size_t n)
{
    std::string pkt(1, type);
    pkt.append(p, n);
    while (send(ch->relay, pkt.data(), pkt.size(), MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) {
            ch->host_gone = 1;
            return;
        }
    }
}

static void relay_send(child *ch, char type, const std::string &body) { relay_send(ch, type, body.data(), body.size()); }

static void set_stop(child *ch, const char *why, const char *farewell)
{
    if (!ch->stop.empty())
        return;
    ch->stop = why;
    ch->farewell = farewell != nullptr ? farewell : "";
}

/* After our close of the channel: wait, within CLOSE_WAIT_MS, for the
 * client's, so that it ends with the exit status as its own. */
static void wait_peer_close(child *ch)
{
    int64_t end = now_ms() + CLOSE_WAIT_MS;
    for (int64_t left; !ch->peer_closed && ssh_is_connected(ch->s) && (left = end - now_ms()) > 0;)
        if (ssh_event_dopoll(ch->ev, static_cast<int>(left)) == SSH_ERROR)
            break;
}

/* End the connection: the host's last text, the exit status, the close of
 * the channel (answered by the client's, unless the connection is cut with
 * a farewell), the goodbye, then exit. A request that would end it again
 * while it waits for the client ends it at once. */
[[noreturn]] static void leave(child *ch)
{
    if (ch->leaving)
        _exit(0);
    ch->leaving = 1;
    alarm(FAREWELL_S);
    if (!ch->started && !ch->host_gone && !ch->stop.empty())
        relay_send(ch, RELAY_END, ch->stop);
    if (ch->started && !ch->host_gone && ch->network_gone)
        relay_send(ch, RELAY_LOST, "", 0);
    if (ch->chan != nullptr && ssh_channel_is_open(ch->chan)) {
        ssh_set_blocking(ch->s, 1);
        if (ch->no_terminal)
            ch->out = NO_TERMINAL;
        if (!ch->out.empty())
            ssh_channel_write(ch->chan, ch->out.data(), static_cast<uint32_t>(ch->out.size()));
        ssh_channel_request_send_exit_status(ch->chan, ch->no_terminal ? 1 : 0);
        ssh_channel_send_eof(ch->chan);
        ssh_channel_close(ch->chan);
        if (ch->farewell.empty())
            wait_peer_close(ch);
    }
    if (!ch->farewell.empty())
        ssh_session_set_disconnect_message(ch->s, ch->farewell.c_str());
    ssh_disconnect(ch->s);
    _exit(0);
}

/* A request has come: nonzero when the client sends them faster than any
 * real one does. */
static int flooding(child *ch)
{
    int64_t now = now_ms();
    if (now - ch->burst_start >= BURST_MS) {
        ch->burst_start = now;
        ch->burst = 0;
    }
    return ++ch->burst > BURST_MAX;
}

/* Wait for the host's verdict on the login request just sent. Returns the
 * verdict with its pause and text, or 0 when the host has gone or the login
 * time is up (the stop is set then). */
static int await_verdict(child *ch, int64_t *pause, std::string *text)
{
    char buf[RELAY_PACKET_MAX + 1];
    while (!ch->host_gone) {
        int64_t left = ch->deadline - now_ms();
        if (left <= 0) {
            set_stop(ch, "no login within the time", "login timed out");
            return 0;
        }
        struct pollfd pf = {ch->relay, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = recv(ch->relay, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            ch->host_gone = 1;
            break;
        }
        if (buf[0] != RELAY_VERDICT || n < 6)
            continue;
        const unsigned char *u = reinterpret_cast<const unsigned char *>(buf);
        *pause = static_cast<int64_t>(u[2] | u[3] << 8 | u[4] << 16 | static_cast<uint32_t>(u[5]) << 24);
        text->assign(buf + 6, static_cast<size_t>(n - 6));
        return buf[1];
    }
    set_stop(ch, "the host has gone", nullptr);
    return 0;
}

/* Ask the host about a name and password, and wait for its verdict (as
 * await_verdict returns it). */
static int ask_host(child *ch, char method, const std::string &name, const std::string &password, int64_t *pause,
                    std::string *text)
{
    std::string body(1, method);
    body += static_cast<char>(name.size());
    body += name;
    body.append(password, 0, std::min(password.size(), RELAY_PASSWORD_MAX));
    relay_send(ch, RELAY_AUTH, body);
    std::fill(body.begin(), body.end(), '\0');
    return await_verdict(ch, pause, text);
}

/* Wait out the host's pause after a failed login, within the login time. */
static void pause_for(child *ch, int64_t ms)
{
    int64_t end = std::min(now_ms() + ms, ch->deadline);
    for (int64_t left; (left = end - now_ms()) > 0;)
        poll(nullptr, 0, static_cast<int>(left));
}

/* The host's verdict on a login, after its pause. Returns 1 when the
 * caller is let in, 0 for a refusal; a disconnect ends the process here,
 * instead of a refusal (which makes a client ask for the next password). */
static int decide(child *ch, char method, const std::string &name, std::string *password)
{
    int64_t pause = 0;
    std::string text;
    int v = ask_host(ch, method, name, *password, &pause, &text);
    std::fill(password->begin(), password->end(), '\0');
    if (v == VERDICT_ACCEPT) {
        ch->authed = 1;
        return 1;
    }
    if (v == 0)
        leave(ch);
    pause_for(ch, pause);
    ch->idle_end = now_ms() + ch->idle_ms;
    if (v == VERDICT_REJECT)
        return 0;
    set_stop(ch, "the host ended the login", text.c_str());
    leave(ch);
}

/* A request has come: ends the connection when there have been too many
 * in a second, or too many login requests in all. */
static void count_request(child *ch, int login)
{
    ch->idle_end = now_ms() + ch->idle_ms;
    if (flooding(ch)) {
        set_stop(ch, "a flood of requests", "too many requests");
        leave(ch);
    }
    if (login && ++ch->auth_requests > AUTH_REQUESTS_MAX) {
        set_stop(ch, "too many login requests", "too many authentication failures");
        leave(ch);
    }
}

static int on_auth_none(ssh_session, const char *user, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 1);
    std::string name = user != nullptr ? user : "", none;
    if (name.size() > RELAY_NAME_MAX)
        return SSH_AUTH_DENIED;
    return decide(ch, METHOD_NONE, name, &none) ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

static int on_auth_password(ssh_session, const char *user, const char *pass, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 1);
    std::string name = user != nullptr ? user : "", password = pass != nullptr ? pass : "";
    if (name.size() > RELAY_NAME_MAX)
        return SSH_AUTH_DENIED;
    return decide(ch, METHOD_PASSWORD, name, &password) ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

/* A public key offered. Without a signature the client asks whether the
 * key would do; with one, which libssh has checked, it logs in. The host
 * answers from the account's keys; a key it refuses costs no pause and is
 * no failed login, so the client goes on to the password. */
static int on_auth_pubkey(ssh_session, const char *user, struct ssh_key_struct *pubkey, char state, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 1);
    if (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID)
        return SSH_AUTH_DENIED;
    relay_key k;
    k.is_signed = state == SSH_PUBLICKEY_STATE_VALID;
    k.name = user != nullptr ? user : "";
    const char *type = ssh_key_type_to_char(ssh_key_type(pubkey));
    char *b64 = nullptr;
    if (type == nullptr || ssh_pki_export_pubkey_base64(pubkey, &b64) != SSH_OK)
        return SSH_AUTH_DENIED;
    k.type = type;
    k.key = b64;
    ssh_string_free_char(b64);
    std::string body;
    if (relay_key_encode(k, &body) != 0)
        return SSH_AUTH_DENIED;
    relay_send(ch, RELAY_KEY, body);
    int64_t pause = 0;
    std::string text;
    int v = await_verdict(ch, &pause, &text);
    if (v == 0)
        leave(ch);
    if (v != VERDICT_ACCEPT)
        return SSH_AUTH_DENIED;
    if (k.is_signed)
        ch->authed = 1;
    return SSH_AUTH_SUCCESS;
}

/* Keyboard-interactive logins, which libssh leaves to the message handler:
 * one prompt, "Password: ", unless the name needs no password. */
static int on_kbdint(child *ch, ssh_message m)
{
    count_request(ch, 1);
    std::string password;
    if (ssh_message_auth_kbdint_is_response(m)) {
        const char *a = ssh_userauth_kbdint_getnanswers(ch->s) >= 1 ? ssh_userauth_kbdint_getanswer(ch->s, 0) : "";
        password = a != nullptr ? a : "";
        if (!decide(ch, METHOD_PASSWORD, ch->kbd_user, &password))
            return 1;
        ssh_message_auth_reply_success(m, 0);
        return 0;
    }
    const char *u = ssh_message_auth_user(m);
    std::string name = u != nullptr ? u : "";
    if (name.size() > RELAY_NAME_MAX)
        return 1;
    if (decide(ch, METHOD_NONE, name, &password)) {
        ssh_message_auth_reply_success(m, 0);
        return 0;
    }
    ch->kbd_user = name;
    const char *prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
    return 0;
}

/* A size the client gives; 0 (not known) keeps the one before. */
static void set_size(int *field, int v)
{
    if (v > 0)
        *field = std::min(v, TERM_SIZE_MAX);
}

/* The terminal type, with anything but the characters of terminal names
 * taken out. */
static std::string clean_term(const char *t)
{
    std::string out;
    for (const char *p = t != nullptr ? t : ""; *p != 0 && out.size() < RELAY_TERM_MAX; p++)
        if (isalnum(static_cast<unsigned char>(*p)) || strchr("-_.+", *p) != nullptr)
            out += *p;
    return out;
}

static std::string size_body(int w, int h)
{
    std::string b;
    put16(&b, w);
    put16(&b, h);
    return b;
}

static int on_channel_data(ssh_session, ssh_channel, void *data, uint32_t len, int, void *ud)
{
    child *ch = static_cast<child *>(ud);
    /* What is typed before the terminal is open goes nowhere. */
    const char *p = static_cast<const char *>(data);
    for (uint32_t done = 0; ch->started && done < len;) {
        size_t n = std::min(static_cast<size_t>(len - done), RELAY_PACKET_MAX - 1);
        relay_send(ch, RELAY_DATA, p + done, n);
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int>(len);
}

static void on_channel_eof(ssh_session, ssh_channel, void *ud)
{
    set_stop(static_cast<child *>(ud), "the caller closed the channel", nullptr);
}

static void on_channel_close(ssh_session, ssh_channel, void *ud)
{
    child *ch = static_cast<child *>(ud);
    ch->peer_closed = 1;
    set_stop(ch, "the caller closed the channel", nullptr);
}

static int on_pty(ssh_session, ssh_channel, const char *term, int width, int height, int, int, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 0);
    if (ch->started)
        return -1;
    set_size(&ch->width, width);
    set_size(&ch->height, height);
    ch->term = clean_term(term);
    ch->has_pty = 1;
    return 0;
}

static int on_window_change(ssh_session, ssh_channel, int width, int height, int, int, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 0);
    if (!ch->has_pty)
        return -1;
    set_size(&ch->width, width);
    set_size(&ch->height, height);
    if (ch->started)
        relay_send(ch, RELAY_WINDOW, size_body(ch->width, ch->height));
    return 0;
}

static int on_shell(ssh_session, ssh_channel, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 0);
    if (ch->started || ch->no_terminal)
        return -1;
    if (!ch->has_pty) {
        ch->no_terminal = 1;
        set_stop(ch, "no terminal was asked for", nullptr);
        return 0;
    }
    ch->started = 1;
    alarm(0);
    relay_send(ch, RELAY_SESSION, size_body(ch->width, ch->height) + ch->term);
    return 0;
}

/* A command is no different from the shell: the BBS is all there is. */
static int on_exec(ssh_session s, ssh_channel c, const char *, void *ud) { return on_shell(s, c, ud); }

static ssh_channel on_channel_open(ssh_session s, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 0);
    if (!ch->authed || ch->chan != nullptr)
        return nullptr;
    ch->chan = ssh_channel_new(s);
    if (ch->chan == nullptr)
        return nullptr;
    ch->cb = {};
    ch->cb.userdata = ch;
    ch->cb.channel_data_function = on_channel_data;
    ch->cb.channel_eof_function = on_channel_eof;
    ch->cb.channel_close_function = on_channel_close;
    ch->cb.channel_pty_request_function = on_pty;
    ch->cb.channel_pty_window_change_function = on_window_change;
    ch->cb.channel_shell_request_function = on_shell;
    ch->cb.channel_exec_request_function = on_exec;
    ssh_callbacks_init(&ch->cb);
    ssh_set_channel_callbacks(ch->chan, &ch->cb);
    return ch->chan;
}

/* Whatever has no callback of its own: keyboard-interactive logins, and
 * requests we do not serve, which get libssh's refusal when they want an
 * answer and nothing when they do not. */
static int on_message(ssh_session, ssh_message m, void *ud)
{
    child *ch = static_cast<child *>(ud);
    if (!ch->authed && ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_INTERACTIVE)
        return on_kbdint(ch, m);
    count_request(ch, ssh_message_type(m) == SSH_REQUEST_AUTH);
    return 1;
}

static int on_relay(socket_t fd, int, void *ud)
{
    child *ch = static_cast<child *>(ud);
    char buf[RELAY_PACKET_MAX + 1];
    while (ch->out.size() < OUT_HIGH) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            ch->host_gone = 1;
            break;
        }
        if (buf[0] == RELAY_DATA && ch->started)
            ch->out.append(buf + 1, static_cast<size_t>(n - 1));
    }
    return 0;
}

/* Hand the channel what its window takes now. */
static void write_out(child *ch)
{
    while (!ch->out.empty() && ch->chan != nullptr) {
        uint32_t room = ssh_channel_window_size(ch->chan);
        if (room == 0)
            return;
        uint32_t n = static_cast<uint32_t>(std::min(ch->out.size(), static_cast<size_t>(room)));
        int w = ssh_channel_write(ch->chan, ch->out.data(), n);
        if (w < 0) {
            set_stop(ch, "the connection was lost", nullptr);
            return;
        }
        if (w == 0)
            return;
        ch->out.erase(0, static_cast<size_t>(w));
    }
}

/* Read the relay only while the channel keeps up. */
static void watch_relay(child *ch)
{
    int want = ch->out.size() < OUT_HIGH;
    if (want == ch->relay_watched)
        return;
    if (want)
        ssh_event_add_fd(ch->ev, ch->relay, POLLIN, on_relay, ch);
    else
        ssh_event_remove_fd(ch->ev, ch->relay);
    ch->relay_watched = want;
}

void ssh_child_run(int sock, int relay, ssh_key key, const ssh_times &t)
{
    int64_t login_ms = t.login_ms, idle_ms = t.idle_ms;
    /* libssh's own time-out bounds the key exchange, KEX_S or the login
     * time when that is shorter; the alarm is the backstop for anything
     * else that could hang before the session. */
    long timeout_s = static_cast<long>((login_ms + 999) / 1000);
    long kex_s = std::min(KEX_S, timeout_s);
    alarm(static_cast<unsigned>(kex_s) + ALARM_SLACK_S);

    child st{};
    child *ch = &st;
    ch->relay = relay;
    ch->width = 80;
    ch->height = 24;
    ch->deadline = now_ms() + login_ms;
    ch->idle_ms = idle_ms;
    ch->s = ssh_new();
    ssh_bind b = ssh_bind_new();
    ssh_options_set(ch->s, SSH_OPTIONS_TIMEOUT, &kex_s);
    struct ssh_server_callbacks_struct server_cb = {};
    server_cb.userdata = ch;
    server_cb.auth_none_function = on_auth_none;
    server_cb.auth_password_function = on_auth_password;
    server_cb.auth_pubkey_function = on_auth_pubkey;
    server_cb.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&server_cb);
    if (ch->s == nullptr || b == nullptr || ssh_set_server_callbacks(ch->s, &server_cb) != SSH_OK || ssh_bind_options_set(b, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_key_dup(key)) != 0 ||
        ssh_bind_accept_fd(b, ch->s, sock) != SSH_OK) {
        set_stop(ch, "cannot set up the SSH session", nullptr);
        leave(ch);
    }
    if (ssh_handle_key_exchange(ch->s) != SSH_OK) {
        std::string why = std::string("key exchange failed: ") + ssh_get_error(ch->s);
        set_stop(ch, why.c_str(), nullptr);
        leave(ch);
    }
    /* The rest of the login time is the login's. */
    int64_t left_ms = ch->deadline - now_ms();
    alarm(static_cast<unsigned>(std::max<int64_t>(left_ms, 0) / 1000) + ALARM_SLACK_S);
    ssh_options_set(ch->s, SSH_OPTIONS_TIMEOUT, &timeout_s);
    ssh_set_auth_methods(ch->s, SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
    ssh_set_message_callback(ch->s, on_message, ch);
    ssh_set_blocking(ch->s, 0);
    ch->ev = ssh_event_new();
    ssh_event_add_session(ch->ev, ch->s);
    watch_relay(ch);
    ch->idle_end = now_ms() + idle_ms;

    /* A keepalive every eighth of the dead time: the client's answer is
     * what tells a silent caller from one whose network has gone, and one
     * left unanswered ends the connection (its socket allows what it sends
     * seven eighths of that time) within the dead time. */
    int64_t keepalive_ms = t.dead_ms / 8, next_keepalive = now_ms() + keepalive_ms;
    for (;;) {
        if (!ch->stop.empty() || ch->host_gone)
            leave(ch);
        int64_t wait = 1000;
        if (ch->started && keepalive_ms > 0 && now_ms() >= next_keepalive) {
            ssh_send_keepalive(ch->s);
            next_keepalive = now_ms() + keepalive_ms;
        }
        if (!ch->started) {
            int64_t left = ch->deadline - now_ms(), idle = ch->idle_end - now_ms();
            if (left <= 0 || idle <= 0) {
                set_stop(ch, left <= 0 ? "no login within the time" : "no request within the time",
                         "login timed out");
                continue;
            }
            left = std::min(left, idle);
            wait = std::min(wait, left);
        }
        write_out(ch);
        watch_relay(ch);
        if (ssh_event_dopoll(ch->ev, static_cast<int>(wait)) == SSH_ERROR || !ssh_is_connected(ch->s)) {
            int err = errno, so_error = 0;
            socklen_t len = sizeof so_error;
            getsockopt(sock, SOL_SOCKET, SO_ERROR, &so_error, &len);
            ch->network_gone = err == ETIMEDOUT || so_error == ETIMEDOUT ||
                               strstr(ssh_get_error(ch->s), "timed out") != nullptr;
            set_stop(ch, ch->network_gone ? "the caller's network went away" : "the caller dropped the connection",
                     nullptr);
        }
    }
}
