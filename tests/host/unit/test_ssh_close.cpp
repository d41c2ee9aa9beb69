/* The end of an SSH call, seen by a client of the test's own (libssh's
 * client API, so that the test chooses whether it answers): the
 * connection's process sends the exit status and closes the channel, then
 * waits for the client's close before it disconnects, and no longer than
 * its bound when the client never answers. */
#include "transport/ssh_child.h"
#include "transport/ssh_relay.h"
#include "transport/transport.h"

#include "clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* The longest the process may wait for the client's close, and less than
 * its alarm (3 s), which would end it anyway. */
constexpr long long CLOSE_WAIT_MAX_MS = 2800;

/* The host's end of the relay: every login is let in, until the child ends. */
[[noreturn]] static void let_everyone_in(int relay)
{
    char buf[RELAY_PACKET_MAX];
    for (;;) {
        ssize_t n = recv(relay, buf, sizeof buf, 0);
        if (n <= 0)
            _exit(0);
        if (buf[0] == RELAY_AUTH) {
            const char verdict[6] = {RELAY_VERDICT, static_cast<char>(VERDICT_ACCEPT), 0, 0, 0, 0};
            if (send(relay, verdict, sizeof verdict, MSG_NOSIGNAL) != sizeof verdict)
                _exit(1);
        }
    }
}

/* One SSH connection's process on a loopback port, and the host's end of
 * its relay, each a child of the test. */
struct one_connection {
    pid_t child = -1, host = -1;
    int port = 0;

    bool start()
    {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
            return false;
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int sv[2];
        if (bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 1) != 0 ||
            getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            return false;
        port = ntohs(a.sin_port);
        child = fork();
        if (child == 0) {
            close(sv[0]);
            int fd = accept(lfd, nullptr, nullptr);
            close(lfd);
            ssh_child_run(fd, sv[1], key, ssh_times{10000, 10000, 0});
        }
        host = fork();
        if (host == 0) {
            close(sv[1]);
            let_everyone_in(sv[0]);
        }
        close(lfd);
        close(sv[0]);
        close(sv[1]);
        ssh_key_free(key);
        return child > 0 && host > 0;
    }

    ~one_connection()
    {
        for (pid_t p : {child, host})
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
    }
};

/* A client logged in as new with a session and no terminal, as ssh -T. */
static ssh_session session_without_terminal(int port, ssh_channel *chan)
{
    ssh_session s = ssh_new();
    bool no = false;
    unsigned int p = static_cast<unsigned int>(port);
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &p);
    ssh_options_set(s, SSH_OPTIONS_USER, "new");
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_connect(s) != SSH_OK || ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) {
        ssh_free(s);
        return nullptr;
    }
    *chan = ssh_channel_new(s);
    if (*chan == nullptr || ssh_channel_open_session(*chan) != SSH_OK || ssh_channel_request_shell(*chan) != SSH_OK) {
        ssh_free(s);
        return nullptr;
    }
    return s;
}

/* Wait until the server has closed the connection, reading what it still
 * sends (its disconnect) past libssh; how long that took. */
static long long until_disconnected(ssh_session s)
{
    long long start = ms_now();
    int fd = ssh_get_fd(s);
    char buf[256];
    while (ms_now() - start < 10000) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0)
            continue;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
    return ms_now() - start;
}

TEST(SshClose, TheExitStatusThenBothEndsCloseTheChannelWithinTheBound)
{
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the client closes its end" : "the client never closes its end");
        one_connection c;
        ASSERT_TRUE(c.start());
        ssh_channel chan = nullptr;
        ssh_session s = session_without_terminal(c.port, &chan);
        ASSERT_NE(s, nullptr);
        std::string said;
        char buf[256];
        int n;
        while ((n = ssh_channel_read_timeout(chan, buf, sizeof buf, 0, 5000)) > 0)
            said.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(said, "This BBS needs a terminal: connect with ssh -t.\r\n");
        EXPECT_EQ(ssh_channel_get_exit_status(chan), 1);
        EXPECT_TRUE(ssh_channel_is_eof(chan));
        if (answers)
            ssh_channel_close(chan);
        long long took = until_disconnected(s);
        if (answers)
            EXPECT_LT(took, 1000) << "the process did not end on the client's close";
        else {
            EXPECT_GE(took, 1000) << "the process did not wait for the client's close";
            EXPECT_LE(took, CLOSE_WAIT_MAX_MS);
        }
        int status = -1;
        EXPECT_TRUE(eventually([&] { return waitpid(c.child, &status, WNOHANG) == c.child; }));
        c.child = -1;
        EXPECT_TRUE(WIFEXITED(status)) << "ended by " << WTERMSIG(status) << ", not by itself";
        ssh_channel_free(chan);
        ssh_disconnect(s);
        ssh_free(s);
    }
}
