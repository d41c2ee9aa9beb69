/*
 * web_gateway.cpp - the gateway process: libwebsockets serves the page's
 * files and speaks WebSocket with the browsers; each caller is relayed to
 * the host over a socket of its own (web_gateway.h says what travels).
 *
 * The rules a browser meets here: the handshake is taken only on /ws and
 * only from an allowed origin; a text message is typed bytes and nothing
 * else; a binary message is a size or a terminal type; a message above
 * WEB_MAX_MESSAGE, or a binary one the gateway does not know, closes that
 * caller's connection.
 */
#include "transport/web_gateway.h"

#include "base/clock.h"
#include "base/confine.h"
#include "transport/caller_accept.h"
#include "transport/net.h"
#include "transport/web_browsers.h"
#include "transport/web_gateway_io.h"
#include "transport/web_guard.h"
#include "transport/web_http.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <libwebsockets.h>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

/* Past this much output waiting for a browser, the gateway stops reading
 * the caller's socket, so that the host's own limits see a slow caller. */
constexpr size_t BROWSER_BACKLOG = 256 * 1024;
/* Typed packets waiting for the host before the browser is not read. */
constexpr size_t HOST_BACKLOG = 64;
/* A binary message is a few bytes: a size, or a terminal type. */
constexpr size_t MAX_CONTROL = 64;
constexpr int MAX_SIZE = 9999;
/* How long a caller's last text may take once the host has hung up. */
constexpr int FAREWELL_SECS = 5;
/* Two descriptors a browser (its socket and its relay to the host) and a
 * few of lws's own; within this, and this much memory. */
constexpr int GATEWAY_FDS = 4096;
constexpr size_t GATEWAY_MEMORY = 1024u << 20;
/* The suites TLS 1.2 may use: ECDHE key exchange with AES-GCM or
 * ChaCha20-Poly1305, for ECDSA and RSA certificates alike. */
static const char TLS12_CIPHERS[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

/* Where the gateway keeps its two descriptors (keep_descriptors puts them
 * there). */
constexpr int CONTROL_FD = FIRST_KEPT_FD, LISTEN_FD = FIRST_KEPT_FD + 1;

enum : unsigned char { CONTROL_SIZE = 1, CONTROL_TYPE = 2 };

/* One browser's WebSocket, held in lws's per-connection memory. */
struct session {
    struct lws *ws;
    struct lws *relay; /* the caller's socket to the host, in lws's loop */
    int fd;
    std::string *to_browser;
    std::deque<std::string> *to_host;
    std::string *control; /* a binary message as it arrives */
    size_t message;       /* bytes of the message that is arriving */
    int binary;
    int host_left; /* the host closed the caller's socket */
    int open;
    int64_t heard;    /* when the browser last sent anything, a pong included */
    http_reply reply; /* an HTTP answer on its way */
};

static const web_settings *cfg;
int gateway_control = -1;
static int stopping, host_gone, sessions;
static struct lws_vhost *vhost;
static struct lws *listener;
/* Markers for the raw descriptors that are no caller's. */
static int control_mark, listen_mark;
/* A descriptor kept back, to be given up for a moment when there are no
 * others, so that a connection can be accepted and shed rather than left
 * waiting while the listener wakes the loop again and again. */
static int spare_fd = -1;

/* Whether the browser came over TLS: the gateway's own, or its proxy's. */
static int over_https(struct lws *wsi) { return !cfg->cert.empty() || browser_https(wsi); }

/* Queue a packet for the host; the browser is read no further while many
 * wait. Once the host has hung up, what the caller types goes nowhere: the
 * connection stays until the host's last text has gone out behind it. */
static void to_host(struct lws *wsi, session *s, char kind, const char *p, size_t n)
{
    if (s->relay == nullptr)
        return;
    std::string packet = kind + std::string(p, n);
    if (s->to_host->empty()) {
        ssize_t w = ::send(s->fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w == static_cast<ssize_t>(packet.size()) ||
            (w == -1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
    }
    s->to_host->push_back(packet);
    lws_callback_on_writable(s->relay);
    if (s->to_host->size() >= HOST_BACKLOG)
        lws_rx_flow_control(wsi, 0);
}

static int refuse_frame(struct lws *wsi, enum lws_close_status status, const char *why)
{
    lws_close_reason(wsi, status, reinterpret_cast<unsigned char *>(const_cast<char *>(why)), strlen(why));
    return -1;
}

/* A whole binary message: the terminal's size or type. */
static int control_message(struct lws *wsi, session *s)
{
    const std::string &m = *s->control;
    if (m.size() == 5 && static_cast<unsigned char>(m[0]) == CONTROL_SIZE) {
        int w = (static_cast<unsigned char>(m[1]) << 8) | static_cast<unsigned char>(m[2]);
        int h = (static_cast<unsigned char>(m[3]) << 8) | static_cast<unsigned char>(m[4]);
        if (w >= 1 && w <= MAX_SIZE && h >= 1 && h <= MAX_SIZE) {
            to_host(wsi, s, CALLER_SIZE, m.data() + 1, 4);
            return 0;
        }
    } else if (m.size() >= 2 && m.size() <= 41 && static_cast<unsigned char>(m[0]) == CONTROL_TYPE) {
        int printable = 1;
        for (size_t i = 1; i < m.size(); i++)
            printable &= m[i] > ' ' && m[i] < 127;
        if (printable) {
            to_host(wsi, s, CALLER_TYPE, m.data() + 1, m.size() - 1);
            return 0;
        }
    }
    return refuse_frame(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, "unknown control message");
}

static int on_receive(struct lws *wsi, session *s, const char *p, size_t n)
{
    if (s->message == 0)
        s->binary = lws_frame_is_binary(wsi);
    s->message += n;
    size_t rest = lws_remaining_packet_payload(wsi);
    if (s->message + rest > WEB_MAX_MESSAGE) {
        std::string addr, peer = browser_peer(wsi, &addr);
        gw_log("web caller %s closed: a message of more than %zu bytes", peer.c_str(), WEB_MAX_MESSAGE);
        return refuse_frame(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, "message too large");
    }
    int done = rest == 0 && lws_is_final_fragment(wsi);
    int rc = 0;
    if (!s->binary) {
        if (n > 0)
            to_host(wsi, s, CALLER_TYPED, p, n);
    } else {
        if (s->control->size() + n > MAX_CONTROL)
            return refuse_frame(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, "control message too large");
        s->control->append(p, n);
        if (done)
            rc = control_message(wsi, s);
    }
    if (done) {
        s->message = 0;
        s->control->clear();
    }
    return rc;
}

/* A new WebSocket: a socket pair for it, one end to the host, the other
 * watched here. */
static int on_established(struct lws *wsi, session *s)
{
    int sv[2];
    if (host_gone || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    std::string addr, peer = browser_peer(wsi, &addr);
    send_control(GW_CALLER, addr + "\n" + peer, sv[0]);
    close(sv[0]);
    s->to_browser = new std::string;
    s->to_host = new std::deque<std::string>;
    s->control = new std::string;
    s->ws = wsi;
    s->fd = sv[1];
    s->open = 1;
    s->heard = now_ms();
    sessions++;
    lws_adopt_desc_t ad{};
    ad.vh = vhost;
    ad.type = LWS_ADOPT_RAW_FILE_DESC;
    ad.fd.filefd = sv[1];
    ad.vh_prot_name = "vantor";
    ad.opaque = s;
    s->relay = lws_adopt_descriptor_vhost_via_info(&ad);
    if (s->relay == nullptr)
        return -1;
    int one = 1;
    setsockopt(lws_get_socket_fd(wsi), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return 0;
}

static void on_closed(session *s)
{
    if (!s->open)
        return;
    s->open = 0;
    sessions--;
    /* Pings go out every quarter of the dead time; a browser heard from
     * in neither half of it has lost its network. */
    if (s->relay != nullptr && cfg->dead_ms > 0 && now_ms() - s->heard >= cfg->dead_ms / 2) {
        char lost = CALLER_LOST;
        ::send(s->fd, &lost, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (s->relay != nullptr) {
        lws_set_opaque_user_data(s->relay, nullptr);
        lws_set_timeout(s->relay, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
        s->relay = nullptr;
    }
    delete s->to_browser;
    delete s->to_host;
    delete s->control;
}

static int browser_writeable(struct lws *wsi, session *s)
{
    if (!s->open)
        return -1;
    if (s->to_browser->empty())
        return s->host_left ? refuse_frame(wsi, LWS_CLOSE_STATUS_NORMAL, "goodbye") : 0;
    size_t n = std::min(s->to_browser->size(), WEB_MAX_PACKET);
    std::string frame(LWS_PRE, '\0');
    frame.append(*s->to_browser, 0, n);
    if (lws_write(wsi, reinterpret_cast<unsigned char *>(&frame[LWS_PRE]), n, LWS_WRITE_BINARY) < static_cast<int>(n))
        return -1;
    s->to_browser->erase(0, n);
    if (!s->to_browser->empty() || s->host_left)
        lws_callback_on_writable(wsi);
    if (s->relay != nullptr && s->to_browser->size() < BROWSER_BACKLOG / 2)
        lws_rx_flow_control(s->relay, 1);
    return 0;
}

/* The host wrote to a caller's socket, or closed it. */
static int relay_readable(struct lws *relay, session *s)
{
    char buf[WEB_MAX_PACKET + 1];
    ssize_t n = recv(s->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0)
        return -1;
    s->to_browser->append(buf, static_cast<size_t>(n));
    lws_callback_on_writable(s->ws);
    if (s->to_browser->size() > BROWSER_BACKLOG)
        lws_rx_flow_control(relay, 0);
    return 0;
}

/* Take what waits on a caller's socket for the browser. */
static void take_last_text(session *s)
{
    char buf[WEB_MAX_PACKET + 1];
    ssize_t n;
    while ((n = recv(s->fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        s->to_browser->append(buf, static_cast<size_t>(n));
}

static int relay_writeable(session *s)
{
    while (!s->to_host->empty()) {
        const std::string &p = s->to_host->front();
        ssize_t w = ::send(s->fd, p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w == -1 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            lws_callback_on_writable(s->relay);
            return 0;
        }
        if (w == -1)
            return -1;
        s->to_host->pop_front();
    }
    return 0;
}

/* Accept one connection when no descriptor is left, and close it at once.
 * Returns 0 when none was waiting. */
static int shed_one(int listen_fd)
{
    if (spare_fd != -1)
        close(spare_fd);
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd != -1)
        close(fd);
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd != -1;
}

static void accept_browsers()
{
    int listen_fd = lws_get_socket_fd(listener);
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd == -1 && (errno == EMFILE || errno == ENFILE)) {
            if (!shed_one(listen_fd))
                return;
            gw_log_from("-", "web: no descriptor left; a connection was shed");
            send_control(GW_REFUSED, WEB_REFUSED_DESCRIPTORS);
            continue;
        }
        if (fd == -1)
            return;
        std::string addr = address_of(fd), why;
        const char *reason = WEB_REFUSED_ADDRESS;
        if (stopping) {
            close(fd);
            continue;
        }
        /* A listed proxy's connection is counted once a request names its
         * browser. */
        int proxied = caller_from_proxy(addr);
        if (!proxied && !guard_take(addr, &why, &reason)) {
            gw_log_from(addr, "web connection from %s refused: %s", addr.c_str(), why.c_str());
            send_control(GW_REFUSED, reason);
            close(fd);
            continue;
        }
        net_watch_peer(fd, cfg->dead_ms);
        lws_sock_file_fd_type d;
        d.sockfd = fd;
        struct lws *wsi =
            lws_adopt_descriptor_vhost(vhost,
                                       static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP |
                                                                      (cfg->cert.empty() ? 0 : LWS_ADOPT_ALLOW_SSL)),
                                       d, nullptr, nullptr);
        if (wsi == nullptr && !proxied)
            guard_release(addr);
        else if (wsi != nullptr)
            browser_add(wsi, addr, proxied);
    }
}

static void control_readable()
{
    static std::string packet(WEB_MAX_BOARD + 1, '\0');
    ssize_t n = recv(gateway_control, &packet[0], packet.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n > 0 && packet[0] != GW_STOP) {
        http_keep(packet[0], packet.data() + 1, static_cast<size_t>(n - 1));
        return;
    }
    if (n <= 0)
        host_gone = 1;
    if (!stopping && listener != nullptr) {
        stopping = 1;
        lws_set_timeout(listener, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    }
}

/* A raw descriptor's events: the caller sockets, the listener, the host. */
static int on_raw(struct lws *wsi, enum lws_callback_reasons reason)
{
    void *who = lws_get_opaque_user_data(wsi);
    if (who == &listen_mark) {
        if (reason == LWS_CALLBACK_RAW_RX_FILE)
            accept_browsers();
        else if (reason == LWS_CALLBACK_RAW_CLOSE_FILE)
            listener = nullptr;
        return 0;
    }
    if (who == &control_mark) {
        if (reason == LWS_CALLBACK_RAW_RX_FILE)
            control_readable();
        return host_gone ? -1 : 0;
    }
    session *s = static_cast<session *>(who);
    if (s == nullptr)
        return reason == LWS_CALLBACK_RAW_CLOSE_FILE ? 0 : -1;
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
        return relay_readable(wsi, s);
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
        return relay_writeable(s);
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        /* The host hung up: the last text goes out, then the close. lws
         * closes on the hang-up without a last read, so what the host wrote
         * just before it is taken here. */
        take_last_text(s);
        s->relay = nullptr;
        s->host_left = 1;
        lws_callback_on_writable(s->ws);
        lws_set_timeout(s->ws, PENDING_TIMEOUT_CLOSE_SEND, FAREWELL_SECS);
        return 0;
    default:
        return 0;
    }
}

static int callback(struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in, size_t len)
{
    session *s = static_cast<session *>(user);
    switch (reason) {
    case LWS_CALLBACK_HTTP: {
        if (!browser_name(wsi))
            return -1;
        std::string addr, peer = browser_peer(wsi, &addr), host = request_header(wsi, WSI_TOKEN_HOST);
        if (!guard_host_allowed(host)) {
            gw_log_from(addr, "web request from %s refused: the host '%s' is not this server's", peer.c_str(),
                        host.c_str());
            return lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr) || lws_http_transaction_completed(wsi);
        }
        return http_answer(wsi, &s->reply, static_cast<const char *>(in), host, over_https(wsi), addr);
    }
    case LWS_CALLBACK_HTTP_WRITEABLE:
        return http_more(wsi, &s->reply);
    case LWS_CALLBACK_CLOSED_HTTP:
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        if (s != nullptr)
            http_drop(&s->reply);
        return 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        if (stopping || host_gone || !browser_name(wsi))
            return 1;
        std::string addr, peer = browser_peer(wsi, &addr);
        if (request_header(wsi, WSI_TOKEN_GET_URI) != "/ws") {
            gw_log_from(addr, "web handshake from %s refused: not on /ws", peer.c_str());
            return 1;
        }
        std::string host = request_header(wsi, WSI_TOKEN_HOST);
        if (!guard_host_allowed(host)) {
            gw_log_from(addr, "web handshake from %s refused: the host '%s' is not this server's", peer.c_str(),
                        host.c_str());
            return 1;
        }
        if (!guard_origin_allowed(request_header(wsi, WSI_TOKEN_ORIGIN), host, over_https(wsi))) {
            gw_log_from(addr, "web handshake from %s refused: origin '%s' is not allowed", peer.c_str(),
                        request_header(wsi, WSI_TOKEN_ORIGIN).c_str());
            return 1;
        }
        return 0;
    }
    case LWS_CALLBACK_ESTABLISHED:
        return on_established(wsi, s);
    case LWS_CALLBACK_RECEIVE:
        s->heard = now_ms();
        return on_receive(wsi, s, static_cast<const char *>(in), len);
    case LWS_CALLBACK_RECEIVE_PONG:
        s->heard = now_ms();
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return browser_writeable(wsi, s);
    case LWS_CALLBACK_CLOSED:
        on_closed(s);
        return 0;
    case LWS_CALLBACK_RAW_RX_FILE:
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        return on_raw(wsi, reason);
    case LWS_CALLBACK_WSI_DESTROY:
        browser_forget(wsi);
        return 0;
    default:
        return 0;
    }
}

static const struct lws_protocols protocols[] = {
    {"vantor", callback, sizeof(session), 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

static struct lws *adopt_raw(int fd, void *mark)
{
    lws_adopt_desc_t ad{};
    ad.vh = vhost;
    ad.type = LWS_ADOPT_RAW_FILE_DESC;
    ad.fd.filefd = fd;
    ad.vh_prot_name = "vantor";
    ad.opaque = mark;
    return lws_adopt_descriptor_vhost_via_info(&ad);
}

void web_gateway_run(const web_settings &s, int control_fd, int listen_fd)
{
    /* Nothing of the host but the two sockets: the log file and whatever
     * else it had open stay behind. */
    int keep[] = {control_fd, listen_fd};
    if (keep_descriptors(keep, 2) != 0)
        _exit(1);
    cfg = &s;
    gateway_control = CONTROL_FD;
    signal(SIGPIPE, SIG_IGN);
    /* The host decides when the gateway ends: it goes when the host's
     * socket closes and its callers have had their last text. */
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    lws_set_log_level(LLL_ERR, lws_emit);

    struct lws_context_creation_info info {};
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = protocols;
    info.gid = static_cast<gid_t>(-1);
    info.uid = static_cast<uid_t>(-1);
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8 | LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    /* An idle WebSocket is pinged every quarter of the dead time and hung
     * up when it has answered nothing for the whole of it. */
    lws_retry_bo_t idle{};
    if (s.dead_ms > 0) {
        idle.secs_since_valid_ping = static_cast<uint16_t>(std::max<int64_t>(1, s.dead_ms / 4000));
        idle.secs_since_valid_hangup = static_cast<uint16_t>(std::max<int64_t>(2, s.dead_ms / 1000));
        info.retry_and_idle_policy = &idle;
    }
    if (!s.cert.empty()) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = s.cert.c_str();
        info.ssl_private_key_filepath = s.key.c_str();
        /* TLS 1.2 and 1.3 only, and for 1.2 only forward-secret AEAD
         * suites; 1.3's are the library's own, all of them AEAD. */
        info.ssl_options_set = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_CIPHER_SERVER_PREFERENCE;
        info.ssl_cipher_list = TLS12_CIPHERS;
        /* HTTP/1.1 alone: a WebSocket is then always an upgraded
         * connection of its own, with its own socket and headers. */
        info.alpn = "http/1.1";
    }
    struct lws_context *ctx = lws_create_context(&info);
    if (ctx != nullptr)
        vhost = lws_create_vhost(ctx, &info);
    if (ctx == nullptr || vhost == nullptr) {
        send_control(GW_FAILED, s.cert.empty() ? "the web server did not start"
                                               : "the web server did not start (are --web-cert and --web-key a "
                                                 "certificate and its key?)");
        _exit(1);
    }
    http_load_pages(cfg->root, gw_log, gw_log_from);
    struct sockaddr_storage bound;
    socklen_t bound_len = sizeof bound;
    int port = getsockname(LISTEN_FD, reinterpret_cast<struct sockaddr *>(&bound), &bound_len) == 0
                   ? ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6 *>(&bound)->sin6_port
                                                       : reinterpret_cast<struct sockaddr_in *>(&bound)->sin_port)
                   : s.port;
    guard_init(s, port);
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string why;
    if (confine_process(confinement{GATEWAY_FDS, GATEWAY_MEMORY}, &why) != 0) {
        send_control(GW_FAILED, why);
        _exit(1);
    }
    listener = adopt_raw(LISTEN_FD, &listen_mark);
    if (listener == nullptr || adopt_raw(CONTROL_FD, &control_mark) == nullptr) {
        send_control(GW_FAILED, "the web server cannot watch its sockets");
        _exit(1);
    }
    send_control(GW_READY, "");
    while (!host_gone || sessions > 0)
        if (lws_service(ctx, 0) < 0)
            break;
    lws_context_destroy(ctx);
    _exit(0);
}
