/*
 * qvxt-door.cpp - the game as a door of other BBS software on this
 * machine. The BBS runs qvxt-door for its caller, with the caller's
 * connection as an open socket named in its DOOR32.SYS or as qvxt-door's
 * standard input and output; qvxt-door hands the caller to the running
 * host over its doors socket (doors_proto.h) and waits until the visit is
 * over. It never shuts the caller's socket down: the BBS takes its caller
 * back on the same connection.
 *
 * Exit status 0 after a visit, however it ended (the game left, the time
 * up, the caller or the host gone); 1 when there was none, with one line
 * on standard error that says why, and on the caller's screen where the
 * connection can be written.
 */
#include "qvxt-door.h"

#include "base/install.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "base/write_all.h"
#include "transport/doors_proto.h"
#include "transport/tty.h"
#include "transport/unix_sock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <initializer_list>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/* The fixed places of an installed host; the build sets them. */
#ifndef QVXT_STATE_DIR
#define QVXT_STATE_DIR "/var/lib/vantord"
#endif
#ifndef QVXT_CONFIG_FILE
#define QVXT_CONFIG_FILE "/etc/vantord.conf"
#endif
#ifndef QVXT_BIN_REL
#define QVXT_BIN_REL "bin"
#endif

/* The door a caller goes to unless --door names another: the game's menu
 * key. */
static const char DEFAULT_DOOR[] = "T";

/* How long the host may take to let the caller in or say why not. */
constexpr int ANSWER_MS = 10000;

/* How long a line for the caller may wait for room on its socket. */
constexpr int TELL_MS = 1000;

/* Where the caller is: on a socket of the BBS's, or on our standard input
 * and output; neither until it is known. */
struct caller {
    int sock = -1;
    int stdio = 0;
};

static void usage(FILE *to)
{
    fprintf(to,
            "usage: qvxt-door --door32 FILE [options]\n"
            "       qvxt-door --stdio --name NAME [options]\n"
            "  --door32 FILE      the caller as the BBS's DOOR32.SYS names it: on the socket handle of\n"
            "                     line 2 (comm type 2, telnet), or on standard input and output (0, 1)\n"
            "  --stdio            the caller on standard input and output (a terminal or pipes)\n"
            "  --name NAME        with --stdio: the caller's name at the BBS\n"
            "  --minutes N        with --stdio: the minutes the caller has left (default: no limit)\n"
            "  --tag TAG          the BBS's tag: the caller plays as NAME@TAG (default: the host's\n"
            "                     --local-tag)\n"
            "  --door CODE        the door the caller goes to, by its menu key or code (default: %s)\n"
            "  --size COLSxROWS   the caller's screen (default: 80x24)\n"
            "  --state DIR        the host's state directory, whose doors.sock it reaches (default:\n"
            "                     the installed host's, else ./vantord-state)\n"
            "  --help             print this text and exit\n",
            DEFAULT_DOOR);
}

/* Send all of p on the caller's socket, waiting for room up to TELL_MS
 * (the socket's flags are the BBS's: it may not block). */
static void send_all(int fd, const std::string &p)
{
    size_t off = 0;
    while (off < p.size()) {
        ssize_t n = ::send(fd, p.data() + off, p.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        struct pollfd pf = {fd, POLLOUT, 0};
        if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || poll(&pf, 1, TELL_MS) <= 0)
            return;
    }
}

/* One line on the caller's screen, where the caller can be written to. A
 * telnet caller's 0xFF bytes are doubled. */
static void tell_caller(const caller &to, const std::string &text)
{
    std::string line = "\r\n[" + text + "]\r\n";
    if (to.stdio) {
        write_all(STDOUT_FILENO, line.data(), line.size());
        return;
    }
    if (to.sock == -1)
        return;
    std::string escaped;
    for (char ch : line) {
        escaped += ch;
        if (ch == '\xff')
            escaped += ch;
    }
    send_all(to.sock, escaped);
}

/* Nonzero when standard error is the caller's own terminal, as it is for
 * BBS software that runs its doors on a pty whole. */
static int errors_on_callers_screen(const caller &to)
{
    struct stat out, err;
    return to.stdio && isatty(STDERR_FILENO) && fstat(STDOUT_FILENO, &out) == 0 &&
           fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

/* There is no visit: the reason on standard error, and to the caller in
 * its own words (the caller alone when both are one screen). Returns the
 * exit status. */
static int no_visit(const caller &to, const std::string &why, const std::string &told)
{
    if (!errors_on_callers_screen(to) || told.empty())
        fprintf(stderr, "qvxt-door: %s\n", why.c_str());
    tell_caller(to, told);
    return 1;
}

/* Why handle is not the caller's connection (an open stream socket), or
 * null when it is. */
static const char *socket_problem(long handle)
{
    struct stat st;
    int type = 0;
    socklen_t len = sizeof type;
    if (handle > INT32_MAX || fstat(static_cast<int>(handle), &st) != 0)
        return "is not open";
    if (!S_ISSOCK(st.st_mode))
        return "is not a socket";
    if (getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return "is not a stream socket";
    return nullptr;
}

/* The host's state directory when --state gives none: the running host's
 * of this user, as its record says; else, for a qvxt-door installed in the
 * bin directory beside the host, the installed host's, as its options
 * file may set it; else the host's own default. Returns it, or an empty
 * text with why. */
static std::string default_state(std::string *why)
{
    std::string running;
    pid_t pid;
    if (runtime_lookup(&running, &pid) == 0)
        return running;
    std::string exe = program_path();
    std::string bin = "/" + std::string(QVXT_BIN_REL) + "/qvxt-door";
    if (exe.size() > bin.size() && exe.compare(exe.size() - bin.size(), bin.size(), bin) == 0 &&
        access((installed_doors_dir(exe.substr(0, exe.size() - bin.size())) + "/playqvxt").c_str(), X_OK) == 0) {
        options_set_default("state", QVXT_STATE_DIR);
        options_set_default("config", QVXT_CONFIG_FILE);
    }
    host_options o;
    char name[] = "qvxt-door";
    char *argv[] = {name, nullptr};
    if (options_parse(1, argv, &o, why) != 0)
        return "";
    return o.state_dir;
}

/* Connect to the host's doors socket, and make sure the host holds it: the
 * owner of the state directory, or root. Returns the socket, or -1 with
 * why (and *absent set when no host is running). */
static int reach_host(const std::string &state, std::string *why, int *absent)
{
    std::string path = doors_socket_path(state);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    *absent = 0;
    if (path.size() >= sizeof a.sun_path) {
        *why = "the doors socket's path is too long: " + path;
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd == -1 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int err = errno;
        *absent = err == ENOENT || err == ECONNREFUSED;
        if (*absent)
            *why = "no host is running with the doors socket " + path;
        else if (err == EACCES)
            *why = path + ": permission denied: this user is neither the host's user, root, nor of its group";
        else
            *why = "cannot reach the doors socket " + path + ": " + strerror(err);
        if (fd != -1)
            close(fd);
        return -1;
    }
    unsigned uid;
    switch (unix_holder(fd, state, &uid)) {
    case HOLDER_TRUSTED:
        return fd;
    case HOLDER_UNKNOWN:
        *why = "cannot tell who holds the doors socket " + path;
        break;
    case HOLDER_OPEN_DIR:
        *why = "the state directory " + state + " may be written by others: the caller is not handed to " + path;
        break;
    case HOLDER_STRANGER:
        *why = path + " is held by uid " + std::to_string(uid) + ", which is neither root nor the owner of " + state +
               ": the caller is not handed to it";
        break;
    }
    close(fd);
    return -1;
}

/* One packet from the host into buf (of DOOR_PACKET_MAX + 1 bytes), as
 * door_recv reads it; a descriptor that comes with it is none of ours and
 * is closed. */
static ssize_t from_host(int host, char *buf, int flags)
{
    int passed;
    ssize_t n = door_recv(host, buf, DOOR_PACKET_MAX + 1, &passed, flags);
    if (passed != -1)
        close(passed);
    return n;
}

/* The host's answer to the hello, waited for up to wait_ms: 0 for a
 * visit that has begun, or -1 with the host's reason (for the caller in
 * *told; empty when the host gave none). */
static int await_answer(int host, int wait_ms, std::string *why, std::string *told)
{
    struct pollfd pf = {host, POLLIN, 0};
    int ready;
    while ((ready = poll(&pf, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    char buf[DOOR_PACKET_MAX + 1];
    ssize_t n = -1;
    /* A host that closes on a hello it has not read resets the connection,
     * and the reset comes before its answer. */
    for (int tries = 0; ready > 0 && tries < 2; tries++)
        if ((n = from_host(host, buf, MSG_DONTWAIT)) >= 0 || errno != ECONNRESET)
            break;
    if (n > 0 && buf[0] == DOOR_WELCOME)
        return 0;
    told->clear();
    if (n > 0 && buf[0] == DOOR_REFUSED) {
        *told = std::string(buf + 1, static_cast<size_t>(n) - 1);
        *why = "the host turned the caller away: " + *told;
    } else {
        *why = ready == 0 ? "the host did not answer within " + std::to_string(wait_ms / 1000) + " s"
                          : "the host closed the doors socket without an answer";
    }
    return -1;
}

/* The BBS hangs its door up (SIGHUP, as a terminal's hang-up brings it)
 * or ends it (SIGTERM): either ends the visit. The two are blocked but
 * while the visit's waits wait, so that none comes between a check and a
 * wait. */
static volatile sig_atomic_t hung_up;
static sigset_t waiting_mask;

static void on_hang_up(int) { hung_up = 1; }

static void catch_hang_up()
{
    struct sigaction sa {};
    sa.sa_handler = on_hang_up;
    sigemptyset(&sa.sa_mask);
    sigset_t both;
    sigemptyset(&both);
    for (int sig : {SIGHUP, SIGTERM}) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&both, sig);
    }
    sigprocmask(SIG_BLOCK, &both, &waiting_mask);
}

/* Wait for the descriptors; a hang-up cuts the wait short. Returns
 * nonzero when the visit goes on. */
static int wait_for(struct pollfd *pf, nfds_t n)
{
    while (!hung_up)
        if (ppoll(pf, n, nullptr, &waiting_mask) > 0)
            return 1;
    return 0;
}

/* A caller on its own socket: the host has it now, and the visit is over
 * when the host closes the doors socket (or the caller ended it). */
static void wait_visit(int host)
{
    char buf[DOOR_PACKET_MAX + 1];
    struct pollfd pf = {host, POLLIN, 0};
    while (wait_for(&pf, 1))
        if (from_host(host, buf, 0) <= 0)
            return;
}

/* A caller on standard input and output: its bytes to the host and the
 * host's to it, until either side ends. */
static void relay_visit(int host)
{
    tty_raw();
    char buf[DOOR_PACKET_MAX + 1];
    struct pollfd pf[2] = {{STDIN_FILENO, POLLIN, 0}, {host, POLLIN, 0}};
    while (wait_for(pf, 2)) {
        if (pf[1].revents != 0) {
            ssize_t n = from_host(host, buf, 0);
            if (n <= 0)
                break;
            if (n > 1 && buf[0] == DOOR_DATA && write_all(STDOUT_FILENO, buf + 1, static_cast<size_t>(n) - 1) != 0)
                break;
        }
        if (pf[0].revents != 0) {
            buf[0] = DOOR_DATA;
            ssize_t n = read(STDIN_FILENO, buf + 1, DOOR_PACKET_MAX - 1);
            if (n <= 0 || door_send(host, std::string(buf, static_cast<size_t>(n) + 1), -1) != 0)
                break;
        }
    }
    tty_restore();
}

/* What the command line gives. */
struct door_args {
    std::string door32, name, tag, state, door = DEFAULT_DOOR;
    std::string size = "80x24";
    long minutes = 0;
    int stdio = 0, help = 0;
};

/* Read the command line into a. Returns 0, or -1 with why. */
static int parse_args(int argc, char **argv, door_args *a, std::string *why)
{
    enum { O_DOOR32 = 1, O_STDIO, O_NAME, O_MINUTES, O_TAG, O_DOOR, O_SIZE, O_STATE, O_HELP };
    static const struct option longopts[] = {
        {"door32", required_argument, nullptr, O_DOOR32}, {"stdio", no_argument, nullptr, O_STDIO},
        {"name", required_argument, nullptr, O_NAME},     {"minutes", required_argument, nullptr, O_MINUTES},
        {"tag", required_argument, nullptr, O_TAG},       {"door", required_argument, nullptr, O_DOOR},
        {"size", required_argument, nullptr, O_SIZE},     {"state", required_argument, nullptr, O_STATE},
        {"help", no_argument, nullptr, O_HELP},           {nullptr, 0, nullptr, 0},
    };
    int c, cols, rows;
    char *end;
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":", longopts, nullptr)) != -1) {
        switch (c) {
        case O_DOOR32: a->door32 = optarg; break;
        case O_STDIO: a->stdio = 1; break;
        case O_NAME: a->name = optarg; break;
        case O_TAG: a->tag = optarg; break;
        case O_DOOR: a->door = optarg; break;
        case O_SIZE: a->size = optarg; break;
        case O_STATE: a->state = optarg; break;
        case O_HELP: a->help = 1; break;
        case O_MINUTES:
            a->minutes = strtol(optarg, &end, 10);
            if (end == optarg || *end != 0 || a->minutes < 1 || a->minutes > DOOR32_MINUTES_MAX) {
                *why = "--minutes takes a number from 1 to " + std::to_string(DOOR32_MINUTES_MAX);
                return -1;
            }
            break;
        case ':': *why = std::string(argv[optind - 1]) + " takes a value"; return -1;
        default: *why = std::string("unknown option ") + argv[optind - 1]; return -1;
        }
    }
    if (a->help)
        return 0;
    if (optind < argc)
        *why = std::string("unexpected argument ") + argv[optind];
    else if (a->stdio == !a->door32.empty())
        *why = "give one of --door32 FILE and --stdio";
    else if (a->stdio && a->name.empty())
        *why = "--stdio takes --name NAME";
    else if (!a->stdio && (!a->name.empty() || a->minutes != 0))
        *why = "--name and --minutes go with --stdio: the drop file says those";
    else if (door_size_parse(a->size, &cols, &rows) != 0)
        *why = "--size takes COLSxROWS, each from 1 to " + std::to_string(DOOR_SIZE_MAX);
    return why->empty() ? 0 : -1;
}

/* The caller and the hello from the command line and the drop file.
 * Returns 0, or the exit status. */
static int describe(const door_args &a, caller *who, door_hello *h)
{
    h->tag = a.tag;
    h->door = a.door;
    door_size_parse(a.size, &h->cols, &h->rows);
    if (a.stdio) {
        who->stdio = 1;
        h->name = a.name;
        h->seconds = a.minutes * 60;
        return 0;
    }
    door32_info info;
    std::string why;
    int rc = door32_read(a.door32, &info, &why);
    const char *bad_socket = info.handle >= 0 ? socket_problem(info.handle) : nullptr;
    if (info.comm == COMM_TELNET && info.handle >= 0 && bad_socket == nullptr)
        who->sock = static_cast<int>(info.handle);
    who->stdio = info.comm == COMM_LOCAL || info.comm == COMM_SERIAL;
    if (rc != 0)
        return no_visit(*who, a.door32 + ": " + why, "The game cannot start: the BBS's door file is damaged.");
    if (info.comm == COMM_TELNET && bad_socket != nullptr)
        return no_visit(*who, a.door32 + ": line 2: handle " + std::to_string(info.handle) + " " + bad_socket,
                        "");
    h->on_socket = info.comm == COMM_TELNET;
    h->name = info.name;
    h->bbs = info.bbs;
    h->node = info.node;
    h->seconds = info.seconds;
    h->ansi = info.ansi;
    return 0;
}

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    door_args a;
    std::string why;
    if (parse_args(argc, argv, &a, &why) != 0) {
        fprintf(stderr, "qvxt-door: %s\n", why.c_str());
        usage(stderr);
        return 1;
    }
    if (a.help) {
        usage(stdout);
        return 0;
    }
    caller who;
    door_hello h;
    if (int rc = describe(a, &who, &h))
        return rc;
    std::string state = a.state.empty() ? default_state(&why) : a.state;
    if (state.empty())
        return no_visit(who, "cannot read the host's options: " + why, "The game cannot be reached just now.");
    int absent;
    int host = reach_host(state, &why, &absent);
    if (host == -1)
        return no_visit(who, why,
                        absent ? "The game is not running just now; please try again later."
                               : "The game cannot be reached from this BBS just now.");
    std::string packet, told;
    if (door_hello_encode(h, &packet) != 0)
        return no_visit(who, "the caller's name or the BBS's holds a line end, or they are too long",
                        "The game cannot start: the BBS's door file is damaged.");
    /* A host that turns the caller away at once may have closed before
     * the hello: its reason is still there to read. */
    int sent = door_send(host, packet, h.on_socket ? who.sock : -1);
    int err = errno;
    if (await_answer(host, sent == 0 ? ANSWER_MS : 0, &why, &told) != 0) {
        if (sent != 0 && told.empty())
            why = std::string("cannot hand the caller to the host: ") + strerror(err);
        return no_visit(who, why, told.empty() ? "The game did not answer; please try again later." : told);
    }
    catch_hang_up();
    if (h.on_socket) {
        /* The host has its own copy now; ours is closed, never shut down. */
        close(who.sock);
        wait_visit(host);
    } else {
        relay_visit(host);
    }
    close(host);
    return 0;
}
