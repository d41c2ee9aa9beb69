/*
 * ssh_child.cpp - an SSH connection's child process, on libssh's server
 * API. Every request of the client comes to one message handler; a login
 * request waits for the host's verdict (and its pause) before the answer,
 * which only this connection notices (ssh_child_login.cpp). Once the caller has a terminal, the
 * loop moves bytes between the channel and the relay, holding what the
 * channel's window does not take yet (and reading no more from the host
 * meanwhile, so a caller who stops reading slows only the host's queue for
 * that line).
 */
#include "transport/ssh_child.h"

#include "base/clock.h"
#include "transport/ssh_child_conn.h"
#include "transport/ssh_relay.h"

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

static void put16(std::string *p, int v)
{
    *p += static_cast<char>(v & 0xff);
    *p += static_cast<char>((v >> 8) & 0xff);
}

void relay_send(child *ch, char type, const char *p, size_t n)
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

void relay_send(child *ch, char type, const std::string &body) { relay_send(ch, type, body.data(), body.size()); }

void set_stop(child *ch, const char *why, const char *farewell)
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
[[noreturn]] void leave(child *ch)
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

/* A request has come: ends the connection when there have been too many
 * in a second, or too many login requests in all. */
void count_request(child *ch, int login)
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
        return child_kbdint(ch, m);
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
    child_login_callbacks(&server_cb);
    server_cb.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&server_cb);
    if (ch->s == nullptr || b == nullptr || ssh_set_server_callbacks(ch->s, &server_cb) != SSH_OK ||
        ssh_bind_options_set(b, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_key_dup(key)) != 0 ||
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
                set_stop(ch, left <= 0 ? "no login within the time" : "no request within the time", "login timed out");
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
            ch->network_gone =
                err == ETIMEDOUT || so_error == ETIMEDOUT || strstr(ssh_get_error(ch->s), "timed out") != nullptr;
            set_stop(ch, ch->network_gone ? "the caller's network went away" : "the caller dropped the connection",
                     nullptr);
        }
    }
}
