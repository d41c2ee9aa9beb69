/*
 * attach_client.cpp - `vantord --attach`, `--stop` and `--who`: the
 * operator's end of the console socket. The terminal is put into raw mode
 * while attached and given back as it was however the client ends.
 */
#include "transport/attach.h"

#include "base/write_all.h"
#include "transport/tty.h"
#include "transport/unix_sock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

static int send_frame(int fd, char type, const char *p, size_t n)
{
    char frame[2 + ATTACH_PAYLOAD_MAX];
    frame[0] = type;
    frame[1] = static_cast<char>(n);
    if (n > 0)
        memcpy(frame + 2, p, n);
    return write_all(fd, frame, 2 + n);
}

/* The terminal's size (80x24 when it is not a terminal) and ANSI flag. */
static void size_payload(char *p)
{
    unsigned w = 80, h = 24;
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        w = ws.ws_col;
        h = ws.ws_row;
    }
    p[0] = static_cast<char>(w & 0xff);
    p[1] = static_cast<char>(w >> 8);
    p[2] = static_cast<char>(h & 0xff);
    p[3] = static_cast<char>(h >> 8);
    const char *term = getenv("TERM");
    p[4] = term != nullptr && term_is_ansi(term);
}

/* Whether the process listening on fd, the console socket at path, may be
 * our host (unix_holder says when). */
static int host_trusted(int fd, const std::string &path, std::string *why)
{
    std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    unsigned uid;
    switch (unix_holder(fd, dir.empty() ? "." : dir, &uid)) {
    case HOLDER_TRUSTED:
        return 1;
    case HOLDER_UNKNOWN:
        *why = "cannot tell who serves the console socket " + path;
        return 0;
    case HOLDER_OPEN_DIR:
        *why = "the directory of the console socket " + path + " may be written by others";
        return 0;
    case HOLDER_STRANGER:
        break;
    }
    *why = "the console socket " + path + " is served by uid " + std::to_string(uid) +
           ", neither root nor its directory's owner: that is no host of ours";
    return 0;
}

/* How a connection to the console socket failed. */
enum connect_failure {
    CF_ABSENT, /* no host listens there */
    CF_DENIED, /* the socket is not ours to use */
    CF_OTHER   /* anything else, said */
};

/* Connect to the console socket at path. Returns the socket, or -1 with
 * *failed set, after saying why (unless quiet, or the failure is one that
 * quiet_absent leaves to the caller: no host there, or not ours to use). */
static int connect_socket(const std::string &path, int quiet, connect_failure *failed, int quiet_absent = 0)
{
    *failed = CF_OTHER;
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        fprintf(stderr, "vantord: the console socket's path is too long: %s\n", path.c_str());
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd != -1 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        std::string why;
        if (host_trusted(fd, path, &why))
            return fd;
        if (!quiet)
            fprintf(stderr, "vantord: %s; nothing was sent to it\n", why.c_str());
        close(fd);
        return -1;
    }
    int err = errno;
    if (fd != -1)
        close(fd);
    if (err == ENOENT || err == ECONNREFUSED)
        *failed = CF_ABSENT;
    else if (err == EACCES)
        *failed = CF_DENIED;
    if (quiet || (quiet_absent && *failed != CF_OTHER))
        return -1;
    if (*failed == CF_ABSENT)
        fprintf(stderr, "vantord: no host is running with the console socket %s\n", path.c_str());
    else if (*failed == CF_DENIED)
        fprintf(stderr, "vantord: only the host's user and root may use the console socket %s\n", path.c_str());
    else
        fprintf(stderr, "vantord: cannot reach the console socket %s: %s\n", path.c_str(), strerror(err));
    return -1;
}

/* The host's first byte: ACK, or NAK and the reason (shown, then -1). */
static int answer(int fd)
{
    char buf[512];
    ssize_t n;
    do
        n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n > 0 && buf[0] == static_cast<char>(ATTACH_ACK)) {
        if (n > 1 && write_all(STDOUT_FILENO, buf + 1, static_cast<size_t>(n - 1)) != 0)
            return -1;
        return 0;
    }
    if (n > 1 && buf[0] == static_cast<char>(ATTACH_NAK))
        fprintf(stderr, "vantord: %.*s", static_cast<int>(n - 1), buf + 1);
    else
        fprintf(stderr, "vantord: the host closed the console socket\n");
    return -1;
}

/* Ask the host to stop and wait until it has gone (it holds the socket
 * open to its end). */
static int stop_host(int fd)
{
    /* A host that refuses at once may have closed before the frame went
     * out: its reason is read all the same. */
    send_frame(fd, AF_STOP, nullptr, 0);
    if (answer(fd) != 0)
        return 1;
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0)
        if (n < 0 && errno != EINTR)
            break;
    return 0;
}

/* Relay keys and size changes to the host, and its screen to the terminal,
 * until either side ends. */
static int relay(int fd, int sigfd)
{
    struct pollfd pf[3] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}, {sigfd, POLLIN, 0}};
    char buf[ATTACH_PAYLOAD_MAX];
    for (;;) {
        if (poll(pf, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (pf[1].revents) {
            char screen[4096];
            ssize_t n = read(fd, screen, sizeof screen);
            if (n <= 0)
                return n == 0 || errno == ECONNRESET ? 0 : 1;
            if (write_all(STDOUT_FILENO, screen, static_cast<size_t>(n)) != 0)
                return 0;
        }
        if (pf[0].revents) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            /* The terminal has gone: leaving closes the socket, and the
             * host takes that as the sysop's leaving. */
            if (n <= 0 && !(n < 0 && errno == EINTR))
                return 0;
            if (n > 0 && send_frame(fd, AF_DATA, buf, static_cast<size_t>(n)) != 0)
                return 0;
        }
        if (pf[2].revents) {
            struct signalfd_siginfo si;
            if (read(sigfd, &si, sizeof si) != static_cast<ssize_t>(sizeof si))
                continue;
            if (si.ssi_signo != SIGWINCH)
                return 0;
            char size[5];
            size_payload(size);
            if (send_frame(fd, AF_SIZE, size, 4) != 0)
                return 0;
        }
    }
}

/* After the console's socket has closed: whether the host still takes
 * connections. It closes a detached console at once, but holds a console
 * open to its exit once it is stopping. */
static int host_goes_on(const std::string &path)
{
    connect_failure failed;
    int fd = connect_socket(path, 1, &failed);
    if (fd == -1)
        return 0;
    close(fd);
    return 1;
}

int attach_main(const std::string &path, int stop)
{
    signal(SIGPIPE, SIG_IGN);
    connect_failure failed;
    int fd = connect_socket(path, 0, &failed);
    if (fd == -1)
        return 1;
    if (stop) {
        int rc = stop_host(fd);
        close(fd);
        return rc;
    }
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGWINCH, SIGHUP, SIGTERM, SIGINT})
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sigfd = signalfd(-1, &set, SFD_CLOEXEC);
    char hello[5];
    size_payload(hello);
    /* Raw before the first screen bytes, which come with the answer. */
    tty_raw();
    if (sigfd != -1)
        send_frame(fd, AF_HELLO, hello, sizeof hello);
    if (sigfd == -1 || answer(fd) != 0) {
        tty_restore();
        close(fd);
        return 1;
    }
    int rc = relay(fd, sigfd);
    tty_restore();
    close(fd);
    close(sigfd);
    if (rc == 0)
        fprintf(stderr, "\r\nvantord: %s\r\n",
                host_goes_on(path) ? "detached; the BBS goes on." : "the BBS has stopped.");
    return rc;
}

int attach_who(const std::string &path)
{
    signal(SIGPIPE, SIG_IGN);
    connect_failure failed;
    int fd = connect_socket(path, 0, &failed, 1);
    if (fd == -1)
        return failed == CF_OTHER ? 1 : 2;
    /* As with a stop, a refusal is read even when the frame did not go. */
    send_frame(fd, AF_WHO, nullptr, 0);
    int rc = answer(fd) != 0 ? 1 : 0;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || write_all(STDOUT_FILENO, buf, static_cast<size_t>(n)) != 0)
            rc = 1;
    }
    close(fd);
    return rc;
}
