/*
 * ws_client.cpp - the client side of the WebSocket protocol, and the relay
 * that makes a tn_client a web caller.
 */
#include "ws_client.h"

#include "clock.h"
#include "tcp_connect.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Opens a WebSocket to the host, builds and parses its frames, and lets a plain-byte caller use it
// through a relay process. ws_open() does the HTTP upgrade and returns a bare socket; ws_frame()
// then makes what is sent, and a ws_reader cuts received bytes back into frames. ws_connect()
// joins these: it opens the socket, sends the terminal's type and size, and forks relay(), which
// copies between that socket and a socketpair whose other end becomes c.fd. After that the
// caller's process no longer holds the WebSocket, so closing c.fd is what ends the call from its
// side.
static const char WS_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string page_origin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

static std::string base64(const unsigned char *p, size_t n)
{
    // Four characters for every three bytes begun, and one for the NUL that EVP_EncodeBlock writes
    // but does not count: 16 bytes need 4 * 6 + 1 = 25, and 24 are kept.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), p, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    return out;
}

static bool send_all(int fd, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // send may take only part of the bytes, hence off. MSG_NOSIGNAL turns a write to a closed
        // connection into an error return, where SIGPIPE would kill the test.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

static std::string header_value(const std::string &response, const std::string &name)
{
    // Header names match in any case, so the search runs on a lower-case copy and name must be
    // given in lower case. The value is cut from response itself, because base64 depends on case;
    // both strings have the same length, so positions agree.
    std::string lower = response;
    for (char &ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "";
    // Step over the line break before the name, the name and its colon: 2 + size + 1.
    at += name.size() + 3;
    size_t end = response.find("\r\n", at);
    std::string v = response.substr(at, end - at);
    while (!v.empty() && v.front() == ' ')
        v.erase(0, 1);
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

int ws_open(int port, const std::string &origin, std::string *response, const std::string &path,
            const std::string &source, const std::string &host)
{
    response->clear();
    int fd = tcp_connect(port, source);
    if (fd == -1)
        return -1;
    int one = 1;
    // Send small frames at once; otherwise Nagle's algorithm may hold one back until the frame
    // before it is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    unsigned char nonce[16];
    std::random_device rd;
    for (unsigned char &b : nonce)
        b = static_cast<unsigned char>(rd());
    std::string key = base64(nonce, sizeof nonce);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: " +
                      (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                      "\r\nSec-WebSocket-Version: 13\r\n" + (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
                      "\r\n";
    if (!send_all(fd, req)) {
        close(fd);
        return -1;
    }
    /* Read the answer's head a byte at a time, so that no frame after it is
     * taken along. */
    long long end = ms_now() + 5000;
    while (response->find("\r\n\r\n") == std::string::npos && ms_now() < end) {
        struct pollfd pf = {fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop see its deadline although the socket blocks.
        if (poll(&pf, 1, 100) <= 0)
            continue;
        char ch;
        if (recv(fd, &ch, 1, 0) != 1)
            break;
        *response += ch;
    }
    // The protocol's proof that the host read this very key: SHA-1 over the key's text and a fixed
    // GUID, in base64. The 20-byte digest gives 28 characters.
    std::string want = key + WS_GUID;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(want.data()), want.size(), digest);
    // An empty or short response simply compares unequal here, so a host that hung up without a
    // word ends in -1 as well.
    if (response->compare(0, 12, "HTTP/1.1 101") != 0 ||
        header_value(*response, "sec-websocket-accept") != base64(digest, sizeof digest)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ws_frame(int opcode, const std::string &payload, bool fin)
{
    std::string f;
    // The top bit marks the last frame of a message: a whole text message begins with 0x81, one to
    // be continued with 0x01.
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    size_t n = payload.size();
    // Lengths up to 125 fit in the second byte; 126 and 127 there announce two or eight length
    // bytes, high byte first. A payload of 300 gives 0xFE 0x01 0x2C. The 0x80 says that a mask
    // follows.
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 255);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 255);
    }
    static std::mt19937 rng(std::random_device{}());
    unsigned char mask[4];
    // The protocol has a client mask each frame with a new key. The key travels in clear before
    // the payload, and the header itself is not masked.
    for (unsigned char &b : mask)
        b = static_cast<unsigned char>(rng());
    f.append(reinterpret_cast<char *>(mask), 4);
    for (size_t i = 0; i < n; i++)
        f += static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
    return f;
}

bool ws_reader::next(int *opcode, std::string *payload)
{
    // Nothing is taken from buf until a whole frame is there, so after false the caller feeds more
    // bytes and asks again. Each length form checks that its own bytes have come before reading
    // them.
    if (buf.size() < 2)
        return false;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(buf.data());
    size_t len = b[1] & 0x7f, head = 2;
    if (len == 126) {
        if (buf.size() < 4)
            return false;
        len = (static_cast<size_t>(b[2]) << 8) | b[3];
        head = 4;
    } else if (len == 127) {
        if (buf.size() < 10)
            return false;
        len = 0;
        for (int i = 2; i < 10; i++)
            len = (len << 8) | b[i];
        head = 10;
    }
    if (b[1] & 0x80)
        head += 4; /* a server never masks; pass over a mask all the same */
    if (buf.size() < head + len)
        return false;
    *opcode = b[0] & 0x0f;
    *payload = buf.substr(head, len);
    // b points into buf and is of no use after this; opcode and payload have been copied out
    // before.
    buf.erase(0, head + len);
    return true;
}

int ws_wait_close(int fd, int timeout_ms)
{
    ws_reader r;
    long long end = ms_now() + timeout_ms;
    while (ms_now() < end) {
        int op;
        std::string payload;
        // One recv can bring several frames, so empty the reader before polling: poll knows
        // nothing of bytes already taken from the socket.
        while (r.next(&op, &payload))
            if (op == WS_CLOSE)
                return payload.size() >= 2
                           ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1])
                           : 0;
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return 0;
        r.feed(buf, static_cast<size_t>(n));
    }
    return -1;
}

/* The relay: plain bytes from the caller's side go out as text messages,
 * the host's messages come back as plain bytes; either side's end ends it. */
[[noreturn]] static void relay(int ws, int plain)
{
    // This runs in a forked copy of the test and leaves only through _exit, so the test's exit
    // handlers and static destructors do not run a second time.
    ws_reader r;
    struct pollfd pf[2] = {{ws, POLLIN, 0}, {plain, POLLIN, 0}};
    for (;;) {
        if (poll(pf, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        char buf[8192];
        // Any event counts, not only POLLIN: after a hang-up or an error recv returns 0 or less,
        // and the relay ends instead of spinning.
        if (pf[1].revents) {
            ssize_t n = recv(plain, buf, sizeof buf, 0);
            if (n <= 0) {
                // The caller has closed its end: tell the host with status 1000, the normal
                // closure.
                send_all(ws, ws_frame(WS_CLOSE, std::string("\x03\xe8", 2)));
                _exit(0);
            }
            if (!send_all(ws, ws_frame(WS_TEXT, std::string(buf, static_cast<size_t>(n)))))
                _exit(0);
        }
        if (pf[0].revents) {
            ssize_t n = recv(ws, buf, sizeof buf, 0);
            if (n <= 0)
                _exit(0);
            r.feed(buf, static_cast<size_t>(n));
            int op;
            std::string payload;
            while (r.next(&op, &payload)) {
                if (op == WS_CLOSE)
                    _exit(0);
                // A pong has to carry the ping's own payload back. The caller never sees either.
                if (op == WS_PING)
                    send_all(ws, ws_frame(WS_PONG, payload));
                else if ((op == WS_BINARY || op == WS_TEXT) && !send_all(plain, payload))
                    _exit(0);
            }
        }
    }
}

bool ws_connect(tn_client &c, int port, const std::string &source)
{
    std::string response;
    int ws = ws_open(port, page_origin(port), &response, "/ws", source);
    if (ws == -1)
        return false;
    // The first byte tells the host which message this is, 2 for the type and 1 for the size. The
    // hex escape ends at the x of xterm, which is no hex digit.
    std::string type = "\x02xterm-256color";
    // Width and height take two bytes each, high byte first: a width of 300 is sent as 1 and 44.
    std::string size = {'\x01', static_cast<char>(c.width >> 8), static_cast<char>(c.width & 255),
                        static_cast<char>(c.height >> 8), static_cast<char>(c.height & 255)};
    int sv[2];
    if (!send_all(ws, ws_frame(WS_BINARY, type) + ws_frame(WS_BINARY, size)) ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        close(ws);
        return false;
    }
    /* The relay is a grandchild, left to end by itself when either side
     * closes, so that nobody needs to wait for it. */
    pid_t pid = fork();
    if (pid == 0) {
        // The relay must not keep a copy of the caller's end, or its recv on sv[1] would never
        // report that the caller has closed.
        close(sv[0]);
        if (fork() == 0)
            relay(ws, sv[1]);
        _exit(0);
    }
    // Drop the relay's two descriptors here, so that its end closes the connection to the host and
    // shows as end of file on c.fd.
    close(ws);
    close(sv[1]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    if (pid < 0) {
        close(sv[0]);
        return false;
    }
    c.fd = sv[0];
    // Only the caller's end is made non-blocking. sv[1] has flags of its own and stays blocking,
    // which send_all() in the relay relies on, since it takes EAGAIN for a failure.
    fcntl(c.fd, F_SETFL, O_NONBLOCK);
    return true;
}
