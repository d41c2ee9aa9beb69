/* The host's telnet input path: bytes from a caller's socket through the
 * telnet protocol, the key reader and the line editor to the login dialog,
 * in a host built from vantord's own library and driven step by step. */
#include "accounts/accounts.h"
#include "base/children.h"
#include "base/events.h"
#include "base/log.h"
#include "base/options.h"
#include "dialogs/conn_login.h"
#include "dialogs/dialogs.h"
#include "dialogs/who.h"
#include "fuzz.h"
#include "lines/doors.h"
#include "lines/limits.h"
#include "lines/line.h"
#include "lines/requests.h"
#include "loop/loop.h"
#include "transport/listener.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static int port;

/* One pass of the host's loop. */
static void step(int wait_ms)
{
    events_wait(wait_ms);
    host_tick();
    lines_queue_pending();
    children_reap();
    for (int l = 0; l < lines_count(); l++)
        out_flush(line_at(l));
    lines_drop_gone();
}

static int lines_busy()
{
    for (int l = 0; l < lines_count(); l++)
        if (line_at(l)->link.c != nullptr)
            return 1;
    return 0;
}

/* A loopback port that is free now. */
static int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        abort();
    close(fd);
    return ntohs(a.sin_port);
}

/* The host, once: its options as a test's vantord has them, the accounts in
 * the scratch directory, its listeners (telnet on a free loopback port),
 * two lines. */
static void start_host()
{
    std::string state = fuzz_dir() + "telnet-state";
    port = free_port();
    std::string listen = "127.0.0.1:" + std::to_string(port);
    char *argv[] = {const_cast<char *>("vantord"), const_cast<char *>("--state"), state.data(),
                    const_cast<char *>("--listen"), listen.data(),
                    const_cast<char *>("--max-per-ip"), const_cast<char *>("64"),
                    const_cast<char *>("--max-login-per-ip"), const_cast<char *>("64"),
                    const_cast<char *>("--max-logins"), const_cast<char *>("64"),
                    const_cast<char *>("--flood-limit"), const_cast<char *>("100000"), nullptr};
    host_options o;
    std::string why;
    if (options_parse(13, argv, &o, &why) != 0) {
        fprintf(stderr, "fuzz: %s\n", why.c_str());
        abort();
    }
    options_use(o);
    log_to_stdout(0);
    signal(SIGPIPE, SIG_IGN);
    doors_default("");
    if (accounts_open(state, 0, &why) != 0 || events_open() != 0) {
        fprintf(stderr, "fuzz: %s\n", why.c_str());
        abort();
    }
    requests_install();
    dialogs_install();
    fuzz_bbs();
    transport_hooks hooks = {loop_connect, limits_refusal, conn_login, conn_login_dropped, loop_attach, loop_stop,
                             who_here};
    if (lines_open(2, &why) != 0 || listeners_start(hooks, &why) != 0) {
        fprintf(stderr, "fuzz: %s\n", why.c_str());
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int started;
    if (!started) {
        start_host();
        started = 1;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        abort();
    for (int i = 0; i < 50 && !lines_busy(); i++)
        step(1);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(fd, data + sent, size - sent);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
        step(0);
    }
    for (int i = 0; i < 4; i++)
        step(0);
    close(fd);
    for (int i = 0; i < 200 && lines_busy(); i++)
        step(1);
    return 0;
}
