/*
 * haproxy_run.cpp - haproxy for the tests.
 */
#include "haproxy_run.h"

#include "clock.h"
#include "program.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs haproxy as a child on loopback ports. start writes the configuration into the object's own
// directory, has haproxy check it, then spawns the proxy and polls the kernel's socket table until
// the ports listen. text holds the output of a failed check or what said has drained from the
// pipe. The destructor reaps the child before the member dir removes its files.
bool have_haproxy() { return run_program({"sh", "-c", "command -v haproxy"}).exited_with(0); }

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    // sin_port is still 0 here, so the kernel picks the port and getsockname reads it back. If
    // either call fails, the result is 0.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

/* Whether a socket listens on the loopback port. */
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

haproxy_proc::~haproxy_proc()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (out != -1)
        close(out);
}

bool haproxy_proc::start(const std::string &config, const std::vector<int> &ports)
{
    if (!write_file(dir.file("haproxy.cfg"), config))
        return false;
    program_options o;
    o.merge_err = true;
    program_result check = run_program({"haproxy", "-c", "-q", "-f", dir.file("haproxy.cfg")}, o);
    if (!check.exited_with(0)) {
        text = check.out;
        return false;
    }
    // With -db haproxy stays in the foreground, so pid remains the process that the destructor
    // signals.
    pid = spawn_program({"haproxy", "-db", "-f", dir.file("haproxy.cfg")}, &out);
    return pid > 0 && eventually([&] {
               for (int p : ports)
                   if (!listening(p))
                       return false;
               return true;
           });
}

std::string haproxy_proc::said()
{
    char buf[4096];
    ssize_t n;
    // out is non-blocking: read returns -1 once the pipe is drained, so this does not wait for
    // haproxy to end.
    while (out != -1 && (n = read(out, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}
