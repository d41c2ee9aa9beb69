/* Two rooms behind HAProxy, as the operator's guide sets them up: Debian's
 * haproxy in TCP mode with one public telnet port and one SSH port,
 * `balance first` with each room's maxconn its lines, and send-proxy-v2
 * to the rooms, which list it with --proxy-from. Each room is a vantord
 * in an IPC namespace of its own with 2 lines; the callers come from
 * loopback addresses of their own. */
#include "program.h"
#include "ssh_client.h"

#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* A free loopback port, for the proxy's frontends. */
static int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

/* Whether a socket listens on the loopback port, as /proc/net/tcp shows;
 * the test asks there, since a connection to the proxy would be a caller. */
static bool listening(int port)
{
    std::ifstream tcp("/proc/net/tcp");
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    std::string line;
    while (std::getline(tcp, line))
        if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

/* haproxy in the foreground, as a child of the test. */
struct haproxy_proc {
    pid_t pid = -1;
    int out = -1;
    scratch_dir dir;
    std::string text;

    ~haproxy_proc()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out != -1)
            close(out);
    }
    bool start(const std::string &config)
    {
        if (!write_file(dir.file("haproxy.cfg"), config))
            return false;
        program_options o;
        o.merge_err = true;
        if (!run_program({"haproxy", "-c", "-q", "-f", dir.file("haproxy.cfg")}, o).exited_with(0))
            return false;
        pid = spawn_program({"haproxy", "-db", "-f", dir.file("haproxy.cfg")}, &out);
        return pid > 0;
    }
    /* Its output so far, for a failure's message. */
    std::string said()
    {
        char buf[4096];
        ssize_t n;
        while (out != -1 && (n = read(out, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
};

class Haproxy : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!run_program({"sh", "-c", "command -v haproxy"}).exited_with(0))
            GTEST_SKIP() << "haproxy is not installed here (scripts/deps installs it)";
    }
    /* Rooms A and B, then the proxy in front of their telnet and SSH ports. */
    bool start_all()
    {
        for (vantord_proc *room : {&a, &b}) {
            room->own_ipc = true;
            if (!room->start({"--lines", "2", "--max-per-ip", "1", "--proxy-from", "127.0.0.1", "--ssh",
                              "127.0.0.1:0", "--door", echo_door_entry()}))
                return false;
        }
        telnet = free_port();
        ssh = free_port();
        std::string config = "global\n"
                             "    maxconn 100\n"
                             "defaults\n"
                             "    mode tcp\n"
                             "    timeout connect 5s\n"
                             "    timeout client 60s\n"
                             "    timeout server 60s\n"
                             "    timeout queue 30s\n"
                             "frontend telnet\n"
                             "    bind 127.0.0.1:" + std::to_string(telnet) + "\n"
                             "    default_backend rooms_telnet\n"
                             "frontend ssh\n"
                             "    bind 127.0.0.1:" + std::to_string(ssh) + "\n"
                             "    default_backend rooms_ssh\n"
                             "backend rooms_telnet\n"
                             "    balance first\n"
                             "    server a 127.0.0.1:" + std::to_string(a.port) + " maxconn 2 send-proxy-v2\n"
                             "    server b 127.0.0.1:" + std::to_string(b.port) + " maxconn 2 send-proxy-v2\n"
                             "backend rooms_ssh\n"
                             "    server a 127.0.0.1:" + std::to_string(ssh_port_of(a)) + " send-proxy-v2\n";
        return telnet > 0 && ssh > 0 && proxy.start(config) &&
               eventually([&] { return listening(telnet) && listening(ssh); });
    }
    void TearDown() override
    {
        if (HasFailure())
            fprintf(stderr, "---- haproxy ----\n%s---- end ----\n", proxy.said().c_str());
    }
    /* A caller from source through the public telnet port, at the login. */
    bool call(tn_client &c, const std::string &source)
    {
        return c.connect_from(source, telnet) && c.wait_text("User name: ");
    }
    vantord_proc a, b;
    haproxy_proc proxy;
    int telnet = 0, ssh = 0;
};

TEST_F(Haproxy, CallersFillOneRoomThenTheNextAndEachRoomSeesTheirOwnAddresses)
{
    ASSERT_TRUE(start_all());
    const char *const source[] = {"127.0.30.1", "127.0.30.2", "127.0.30.3", "127.0.30.4", "127.0.30.5"};
    tn_client callers[5];
    vantord_proc *const room_of[] = {&a, &a, &b, &b};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(source[i]);
        ASSERT_TRUE(call(callers[i], source[i]));
        EXPECT_TRUE(room_of[i]->wait_log(std::string("connect from ") + source[i] + ":"));
    }
    for (vantord_proc *room : {&a, &b})
        EXPECT_EQ(room->log().find("connect from 127.0.0.1"), std::string::npos)
            << "a room saw the proxy's address as a caller's";

    /* Both rooms are full: the fifth waits in the proxy's queue, and comes
     * into room A once a caller there leaves. */
    tn_client fifth;
    ASSERT_TRUE(fifth.connect_from(source[4], telnet));
    EXPECT_FALSE(fifth.wait_text("User name: ", 1500)) << "a fifth caller reached a full room";
    size_t a_from = a.mark();
    callers[1].close_now();
    EXPECT_TRUE(fifth.wait_text("User name: ", 10000));
    EXPECT_TRUE(a.wait_log(std::string("connect from ") + source[4] + ":", 5000, a_from));

    /* A caller already in room B calls again once B has room: the proxy
     * sends it there, and B's cap of one connection an address refuses it. */
    size_t b_from = b.mark();
    callers[3].close_now();
    ASSERT_TRUE(b.wait_log("line free", 5000, b_from));
    tn_client again;
    ASSERT_TRUE(again.connect_from(source[2], telnet));
    EXPECT_TRUE(again.wait_closed(5000));
    EXPECT_TRUE(b.wait_log(std::string("connection from ") + source[2] + ":", 5000, b_from));
    EXPECT_NE(b.log().find("refused: 1 connections from 127.0.30.3 already", b_from), std::string::npos);
}

TEST_F(Haproxy, AnSshCallerThroughTheProxyLogsInWithItsOwnAddress)
{
    ASSERT_TRUE(start_all());
    ssh_settings s;
    s.extra = {"BindAddress=127.0.30.6"};
    ssh_client c;
    ASSERT_TRUE(ssh_register(c, ssh, "Sam Proxied", TEST_PASSWORD, s)) << c.text;
    EXPECT_TRUE(a.wait_log("ssh connect from 127.0.30.6:"));
    EXPECT_TRUE(a.wait_log("login: Sam Proxied"));
    EXPECT_EQ(a.log().find("ssh connect from 127.0.0.1"), std::string::npos);
}
