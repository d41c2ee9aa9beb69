/* scripts/run, the way `make run` starts the host: the port it is given is
 * the port it prints and the port vantord listens on. */
#include "program.h"
#include "vantord_runner.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* A loopback port nobody listens on just now. */
static int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

/* scripts/run on a build directory of the test's own: the programs and data
 * are the build's, the accounts the test's. */
struct run_script {
    scratch_dir build;
    pid_t pid = -1;
    int out = -1;
    std::string text;

    ~run_script()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out != -1)
            close(out);
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- output ----\n%s\n", text.c_str());
    }

    bool start(int port, const std::vector<std::string> &args)
    {
        if (symlink(build_path("host").c_str(), build.file("host").c_str()) != 0 ||
            symlink(build_path("data").c_str(), build.file("data").c_str()) != 0)
            return false;
        std::vector<std::string> argv{source_path("scripts/run"), build.path};
        argv.insert(argv.end(), args.begin(), args.end());
        program_options o;
        o.env = {"PORT=" + std::to_string(port)};
        o.merge_err = true;
        pid = spawn_program(argv, &out, o);
        return pid > 0;
    }

    bool wait_output(const std::string &needle)
    {
        return eventually([&] {
            struct pollfd pf = {out, POLLIN, 0};
            char buf[4096];
            ssize_t n;
            if (poll(&pf, 1, 20) > 0)
                while ((n = read(out, buf, sizeof buf)) > 0)
                    text.append(buf, static_cast<size_t>(n));
            return text.find(needle) != std::string::npos;
        });
    }
};

TEST(RunScript, ListensOnTheGivenPortAndPassesTheArguments)
{
    int port = free_port();
    ASSERT_GT(port, 0);
    run_script r;
    ASSERT_TRUE(r.start(port, {"--lines", "3"}));
    EXPECT_TRUE(r.wait_output("telnet localhost " + std::to_string(port) + " "));
    ASSERT_TRUE(r.wait_output("listening on 127.0.0.1 port " + std::to_string(port) + " with 3 lines"));
    tn_client c;
    ASSERT_TRUE(c.connect_to(port));
    EXPECT_TRUE(c.wait_text("User name: "));
    EXPECT_TRUE(eventually([&] { return access(r.build.file("vantord-state").c_str(), F_OK) == 0; }))
        << "the accounts belong in the build directory it was given";
}
