/*
 * door_bbs.cpp - a stand-in for other BBS software that runs the game as a
 * door, as such software does on Linux: it takes one telnet caller,
 * negotiates (WILL ECHO, WILL SGA, DO NAWS), greets it, and runs qvxt-door
 * for it, then writes "Back at the BBS." to the same connection.
 *
 *   door_bbs --door32 QVXT_DOOR DIR NAME MINUTES [ARG...]
 *       writes DIR/DOOR32.SYS naming the caller and its socket's handle
 *       (comm type 2) and runs QVXT_DOOR --door32 DIR/DOOR32.SYS ARG...
 *       with the socket inherited, reading nothing of it meanwhile
 *   door_bbs --stdio QVXT_DOOR DIR NAME MINUTES [ARG...]
 *       runs QVXT_DOOR --stdio --name NAME --minutes MINUTES ARG... on a
 *       pty of its own, the caller's bytes (telnet commands taken out) to
 *       the pty and the pty's to the caller
 *
 * It says "port N" on standard output once it listens, and "door exit
 * status N" when qvxt-door has ended, with "socket flags kept" when the
 * caller's socket is still blocking as it was (a door must not change the
 * BBS's socket); qvxt-door's standard error is its own. It ends when the caller hangs up after "Back at the BBS.", or 10 s
 * after it.
 */
#include "telnet_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

constexpr unsigned char IAC = 255, WILL = 251, DO = 253, OPT_ECHO = 1, OPT_SGA = 3, OPT_NAWS = 31;

/* How long the caller's terminal has to answer the negotiation, and to
 * hang up at the end. */
constexpr int NEGOTIATE_MS = 2000;
constexpr int FAREWELL_MS = 10000;

static void send_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

/* Take one caller on a loopback port of its own. */
static int take_caller()
{
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l == -1 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);
    int fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    return fd;
}

/* Negotiate as a BBS does and read the terminal's answers until it has
 * agreed to both (or the time is up). */
static void negotiate(int fd)
{
    send_all(fd, std::string{char(IAC), char(WILL), char(OPT_ECHO), char(IAC), char(WILL), char(OPT_SGA), char(IAC),
                             char(DO), char(OPT_NAWS)});
    telnet_decoder d;
    int agreed = 0;
    d.on_negotiation = [&](unsigned char verb, unsigned char opt) {
        if (verb == DO && (opt == OPT_ECHO || opt == OPT_SGA))
            agreed++;
    };
    std::string typed;
    for (int waited = 0; agreed < 2 && waited < NEGOTIATE_MS; waited += 50) {
        struct pollfd pf = {fd, POLLIN, 0};
        char buf[512];
        if (poll(&pf, 1, 50) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            d.feed(buf, static_cast<size_t>(n), &typed);
        }
    }
}

static std::vector<char *> argv_of(std::vector<std::string> &words)
{
    std::vector<char *> v;
    for (std::string &w : words)
        v.push_back(&w[0]);
    v.push_back(nullptr);
    return v;
}

/* Run qvxt-door with the caller's socket inherited, named in a DOOR32.SYS.
 * Returns its wait status. */
static int run_door32(int fd, std::vector<std::string> words, const std::string &dir, const std::string &name,
                      const std::string &minutes)
{
    std::string drop = dir + "/DOOR32.SYS";
    std::string text = "2\r\n" + std::to_string(fd) + "\r\n38400\r\nTest BBS 1.0\r\n1\r\n" + name + "\r\n" + name +
                       "\r\n100\r\n" + minutes + "\r\n1\r\n3\r\n";
    FILE *fp = fopen(drop.c_str(), "w");
    if (fp == nullptr || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0)
        return -1;
    words.insert(words.begin() + 1, {"--door32", drop});
    pid_t pid = fork();
    if (pid == 0) {
        fcntl(fd, F_SETFD, 0);
        std::vector<char *> args = argv_of(words);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = -1;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

/* Run qvxt-door on a pty, moving bytes between it and the caller until it
 * has ended. Returns its wait status. */
static int run_stdio(int fd, std::vector<std::string> words, const std::string &name, const std::string &minutes)
{
    words.insert(words.begin() + 1, {"--stdio", "--name", name, "--minutes", minutes});
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    int master;
    int err = dup(STDERR_FILENO);
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        /* Its errors are the BBS's to log, not the caller's to see. */
        dup2(err, STDERR_FILENO);
        std::vector<char *> args = argv_of(words);
        execv(args[0], args.data());
        _exit(127);
    }
    close(err);
    if (pid < 0)
        return -1;
    telnet_decoder d;
    int status = -1;
    char buf[4096];
    while (waitpid(pid, &status, WNOHANG) != pid) {
        struct pollfd pf[2] = {{master, POLLIN, 0}, {fd, POLLIN, 0}};
        poll(pf, 2, 20);
        if (pf[0].revents & POLLIN) {
            ssize_t n = read(master, buf, sizeof buf);
            std::string out;
            for (ssize_t i = 0; i < n; i++) {
                out += buf[i];
                if (static_cast<unsigned char>(buf[i]) == IAC)
                    out += buf[i];
            }
            send_all(fd, out);
        }
        if (pf[1].revents != 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                /* The caller has hung up: so has the door's terminal. */
                close(master);
                waitpid(pid, &status, 0);
                return status;
            }
            std::string typed;
            d.feed(buf, static_cast<size_t>(n), &typed);
            if (write(master, typed.data(), typed.size()) < 0)
                break;
        }
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
        send_all(fd, std::string(buf, static_cast<size_t>(n)));
    close(master);
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 6 || (strcmp(argv[1], "--door32") != 0 && strcmp(argv[1], "--stdio") != 0)) {
        fprintf(stderr, "usage: door_bbs --door32|--stdio QVXT_DOOR DIR NAME MINUTES [ARG...]\n");
        return 2;
    }
    std::vector<std::string> words = {argv[2]};
    for (int i = 6; i < argc; i++)
        words.push_back(argv[i]);
    int fd = take_caller();
    if (fd == -1) {
        perror("door_bbs");
        return 1;
    }
    negotiate(fd);
    send_all(fd, std::string("Welcome to the Test BBS, ") + argv[4] + ".\r\n");
    int status = strcmp(argv[1], "--door32") == 0 ? run_door32(fd, words, argv[3], argv[4], argv[5])
                                                  : run_stdio(fd, words, argv[4], argv[5]);
    printf("door exit status %d\n", status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if ((fcntl(fd, F_GETFL) & O_NONBLOCK) == 0)
        printf("socket flags kept\n");
    fflush(stdout);
    send_all(fd, "\r\nBack at the BBS.\r\n");
    struct pollfd pf = {fd, POLLIN, 0};
    char buf[512];
    for (int waited = 0; waited < FAREWELL_MS; waited += 100)
        if (poll(&pf, 1, 100) > 0 && recv(fd, buf, sizeof buf, 0) <= 0)
            break;
    close(fd);
    return 0;
}
