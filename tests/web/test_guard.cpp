/* The web gateway in front of strangers: an address (or a network) that
 * opens connections by the thousand holds no more than its cap, a page
 * reached by a name that is not this server's cannot open a WebSocket, and
 * a gateway out of descriptors sheds connections rather than spinning. */
#include "tcp_connect.h"
#include "web_run.h"

#include <sstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

/* Descriptors enough for n more; false when the hard limit is too low. */
static bool room_for(size_t n)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_max < n + 256)
        return false;
    r.rlim_cur = r.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

struct held {
    std::vector<int> fds;
    ~held()
    {
        for (int fd : fds)
            close(fd);
    }
};

/* The gateway: the one process under vantord that is a fork of it. */
static pid_t gateway_of(vantord_proc &v)
{
    for (const proc_entry &e : processes_under(v.pid))
        if (e.ppid == v.pid && e.comm == "vantord")
            return e.pid;
    return -1;
}

/* The process's user and system time so far, in clock ticks. */
static long cpu_ticks(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(at + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; i++) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15) {
            stime = std::stol(f);
            break;
        }
    }
    return utime + stime;
}

TEST(WebGuard, ThousandsOfIdleConnectionsFromOneAddressLeaveTheRoomToOthers)
{
    constexpr size_t IDLE = 1100;
    if (!room_for(IDLE))
        GTEST_SKIP() << "this test needs descriptors for " << IDLE << " connections";
    vantord_proc v;
    game_dir d;
    int port = start_web_bbs(v, d, 4, {"--web-max-per-ip", "16", "--web-max-per-net", "64", "--log-per-ip", "5"});
    ASSERT_GT(port, 0) << v.log();
    size_t from = v.mark();
    held idle;
    for (size_t i = 0; i < IDLE; i++) {
        int fd = tcp_connect(port, "127.0.40.1");
        if (fd != -1)
            idle.fds.push_back(fd);
    }
    ASSERT_GT(idle.fds.size(), IDLE / 2) << "the connections could not be made";
    ASSERT_TRUE(v.wait_log("refused: 16 connections from its address already", 5000, from)) << v.log();

    /* A browser from elsewhere loads the page and plays meanwhile. */
    program_result r = run_browser(port, artifact("browser-beside-idle"), register_and_play("Beside Idle"));
    EXPECT_TRUE(r.exited_with(0)) << r.out;

    /* The refusals are logged a few at a time, not one line each. */
    EXPECT_LE(log_lines(v, "127.0.40.1", from).size(), 5u)
        << v.log().substr(from);
}

TEST(WebGuard, ANameThatIsNotThisServersOpensNoWebSocket)
{
    vantord_proc v;
    game_dir d;
    int port = start_web_bbs(v, d, 2, {"--web-name", "bbs.example.org"});
    ASSERT_GT(port, 0) << v.log();
    std::string p = std::to_string(port), response;
    /* A DNS-rebinding page: its Origin and its Host agree, on a name that
     * points here from elsewhere. */
    EXPECT_EQ(ws_open(port, "http://rebind.example:" + p, &response, "/ws", "", "rebind.example:" + p), -1)
        << response;
    EXPECT_TRUE(v.wait_log("refused: the host 'rebind.example:" + p + "' is not this server's")) << v.log();
    int fd = ws_open(port, "http://bbs.example.org:" + p, &response, "/ws", "", "bbs.example.org:" + p);
    EXPECT_NE(fd, -1) << "a --web-name is this server's\n" << response;
    if (fd != -1)
        close(fd);
}

TEST(WebGuard, AGatewayOutOfDescriptorsShedsConnectionsAndKeepsServing)
{
    /* vantord, and so its gateway, start with few descriptors: the soft
     * limit, which anyone may lower and raise again up to the hard one. */
    struct rlimit old, few;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    few = old;
    few.rlim_cur = 96;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    vantord_proc v;
    game_dir d;
    int port = start_web_bbs(v, d, 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_GT(port, 0) << v.log();
    pid_t gateway = gateway_of(v);
    ASSERT_GT(gateway, 0);

    /* One connection from each of many networks: no cap stops them, the
     * descriptors run out. */
    held idle;
    for (int net = 0; net < 150; net++) {
        int fd = tcp_connect(port, "127.0." + std::to_string(60 + net) + ".1");
        if (fd != -1)
            idle.fds.push_back(fd);
    }
    ASSERT_TRUE(v.wait_log("web: no descriptor left; a connection was shed")) << v.log();
    long before = cpu_ticks(gateway);
    usleep(2000 * 1000);
    long spent = cpu_ticks(gateway) - before;
    EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 2) << "the gateway spun: " << spent << " ticks in 2 s";

    /* Once they go, a browser caller is served again. */
    for (int fd : idle.fds)
        close(fd);
    idle.fds.clear();
    tn_client web;
    bool served = eventually([&] { return http_get(port, "/").find(" 200 OK") != std::string::npos; }, 10000) &&
                  ws_connect(web, port) && web.wait_text("User name: ");
    EXPECT_TRUE(served) << v.log();
}
