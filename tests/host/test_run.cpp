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
#include <sys/stat.h>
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

/* scripts/run on a build directory of the test's own: the programs are the
 * build's; the data directory holds only the settings file, when given. */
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

    bool start(int port, const std::vector<std::string> &args, const std::string &cfg)
    {
        if (symlink(build_path("host").c_str(), build.file("host").c_str()) != 0 ||
            mkdir(build.file("data").c_str(), 0755) != 0)
            return false;
        if (!cfg.empty() && !write_file(build.file("data/qvxt.cfg"), cfg))
            return false;
        std::vector<std::string> argv{source_path("scripts/run"), build.path};
        argv.insert(argv.end(), args.begin(), args.end());
        program_options o;
        o.env = {"PORT=" + std::to_string(port), "SSH_PORT=" + std::to_string(free_port()),
                 "WEB_PORT=" + std::to_string(free_port())};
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

/* The port, the arguments, and the game operator's name kept back from
 * callers: the settings file's, or the game's default without one. */
TEST(RunScript, ListensOnTheGivenPortPassesTheArgumentsAndReservesTheOperator)
{
    struct row {
        std::string cfg, reserved, free;
    };
    const row cases[] = {
        {"", "Fox Hunter", "Quiz Boss"},
        {"# the cheat is mine\noperator = Fox\n operator =  Quiz Boss  \n", "Quiz Boss", "Fox Hunter"},
    };
    for (const row &c : cases) {
        int port = free_port();
        ASSERT_GT(port, 0);
        run_script r;
        ASSERT_TRUE(r.start(port, {"--lines", "3"}, c.cfg));
        EXPECT_TRUE(r.wait_output("telnet localhost " + std::to_string(port) + ","));
        ASSERT_TRUE(r.wait_output("listening on 127.0.0.1 port " + std::to_string(port) + " with 3 lines"));
        EXPECT_TRUE(access(r.build.file("vantord-state").c_str(), F_OK) == 0)
            << "the accounts belong in the build directory it was given";
        tn_client caller;
        ASSERT_TRUE(caller.connect_to(port));
        ASSERT_TRUE(caller.wait_text("User name: "));
        caller.send("NEW\r\n" + c.reserved + "\r\n");
        EXPECT_TRUE(caller.wait_text("That name is reserved.")) << c.reserved;
        caller.send(c.free + "\r\n");
        EXPECT_TRUE(caller.wait_text("Choose a password")) << c.free;
    }
}
