/*
 * ssh_client.cpp - the OpenSSH client on a pty, relayed to a socket.
 */
#include "ssh_client.h"

#include "clock.h"
#include "program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* Wait for pid up to timeout_ms; its wait status, or -1. */
static int reap(pid_t pid, int timeout_ms)
{
    long long end = ms_now() + timeout_ms;
    int st;
    for (;;) {
        // The child is looked at before the clock, so a timeout of 0 still collects one that has
        // already ended.
        if (waitpid(pid, &st, WNOHANG) == pid)
            return st;
        if (ms_now() >= end)
            return -1;
        usleep(5000);
    }
}

/* End a process of ours: SIGTERM, then SIGKILL when it lingers. */
static void end_process(pid_t pid)
{
    // kill would take 0 or a negative pid as a process group or as every process, so a pid that
    // was never set must stop here.
    if (pid <= 0)
        return;
    if (reap(pid, 0) != -1)
        return;
    kill(pid, SIGTERM);
    if (reap(pid, 2000) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void ssh_client::hang_up()
{
    // The relay reads end of file on its socket and exits, which closes its copy of the master.
    // With the copy below closed too, no master is left and the kernel hangs up ssh's terminal.
    close_now();
    if (master != -1)
        close(master);
    master = -1;
}

ssh_client::~ssh_client()
{
    hang_up();
    // Once wait_exit has collected ssh its pid may belong to another process, so it is signalled
    // only while status is still -1. The relay is collected nowhere else.
    if (status == -1)
        end_process(ssh_pid);
    end_process(relay_pid);
}

/* Keep only fds a and b above standard error: moved to 3 and 4. */
static void keep_two(int *a, int *b)
{
    // Both are first copied out of the way, since one may already sit at the other's target: with
    // a at 5 and b at 3, a direct dup2 of a to 3 would destroy b.
    int x = fcntl(*a, F_DUPFD, 1000), y = fcntl(*b, F_DUPFD, 1000);
    dup2(x, 3);
    dup2(y, 4);
    // This also closes the relay's inherited copy of the test's socket end; while it held that, it
    // would not see the test hang up.
    close_range(5, ~0U, 0);
    *a = 3;
    *b = 4;
}

/* The relay's side: copy both ways until either side ends. */
[[noreturn]] static void run_relay(int pty, int sock)
{
    keep_two(&pty, &sock);
    char buf[8192];
    for (;;) {
        struct pollfd pf[2] = {{pty, POLLIN, 0}, {sock, POLLIN, 0}};
        if (poll(pf, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        for (int i = 0; i < 2; i++) {
            // A hangup or error counts as an event too: the read below then returns 0 or fails,
            // and the relay ends.
            if (pf[i].revents == 0)
                continue;
            ssize_t n = read(pf[i].fd, buf, sizeof buf);
            if (n <= 0)
                _exit(0);
            int to = i == 0 ? sock : pty;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
                if (w <= 0 && errno != EINTR)
                    _exit(0);
                // A write may take only part of the buffer, and an interrupted one adds nothing
                // and is tried again.
                done += w > 0 ? w : 0;
            }
        }
    }
}

bool ssh_client::connect_ssh(int port, const std::string &user, const ssh_settings &s)
{
    // What ssh shows is terminal output, so no telnet replies may be typed back into it.
    answer = 0;
    std::string known = s.known_hosts.empty() ? home.file("known_hosts") : s.known_hosts;
    std::vector<std::string> args = {"ssh", "-F", "/dev/null", "-p", std::to_string(port), "-l", user,
                                     s.tty ? "-tt" : "-T"};
    std::vector<std::string> opts = {"UserKnownHostsFile=" + known,
                                     "GlobalKnownHostsFile=/dev/null",
                                     "StrictHostKeyChecking=" + s.host_check,
                                     s.identities.empty() ? "PubkeyAuthentication=no" : "IdentitiesOnly=yes",
                                     "IdentityAgent=none",
                                     "NumberOfPasswordPrompts=" + std::to_string(s.password_prompts),
                                     "ConnectTimeout=10"};
    for (const std::string &key : s.identities)
        args.insert(args.end(), {"-i", key});
    if (!s.methods.empty())
        opts.push_back("PreferredAuthentications=" + s.methods);
    // ssh keeps the first value it gets for an option, so an entry in extra adds an option but
    // does not override one set above.
    opts.insert(opts.end(), s.extra.begin(), s.extra.end());
    for (const std::string &o : opts)
        args.insert(args.end(), {"-o", o});
    args.push_back(s.host);
    // The wrapping command goes in front and takes ssh as its arguments; ssh_pid is then the pid
    // of that command's process.
    args.insert(args.begin(), s.run_in.begin(), s.run_in.end());

    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(s.width);
    ws.ws_row = static_cast<unsigned short>(s.height);
    int slave;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        return false;
    fflush(stdout);
    fflush(stderr);
    ssh_pid = fork();
    if (ssh_pid == 0) {
        // Only a session leader can take a controlling terminal. ssh needs one to ask for the
        // password on /dev/tty and to get SIGHUP when the master closes.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // The child's copy of the master goes here; if ssh kept it, hang_up could not close the
        // last one.
        close_range(3, ~0U, 0);
        setenv("HOME", home.path.c_str(), 1);
        unsetenv("SSH_AUTH_SOCK");
        unsetenv("SSH_ASKPASS");
        unsetenv("DISPLAY");
        if (s.term.empty())
            unsetenv("TERM");
        else
            setenv("TERM", s.term.c_str(), 1);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // When the program cannot be run, wait_exit reports 127, as a shell does.
        _exit(127);
    }
    // The master reports the end only when no slave is open, so the parent must not keep its copy.
    close(slave);
    if (ssh_pid < 0)
        return false;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    relay_pid = fork();
    if (relay_pid == 0)
        run_relay(master, sv[1]);
    // With the relay as sole holder of this end, its exit reads as end of file on fd and sets
    // closed.
    close(sv[1]);
    if (relay_pid < 0) {
        close(sv[0]);
        return false;
    }
    fd = sv[0];
    // pump reads until EAGAIN, so a blocking socket would hold it past its timeout.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return true;
}

void ssh_client::resize(int width, int height)
{
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    // The kernel tells the pty's foreground processes of the change with SIGWINCH.
    ioctl(master, TIOCSWINSZ, &ws);
}

int ssh_client::wait_exit(int timeout_ms)
{
    // A status once collected is returned again on later calls; before a start the answer is -1.
    if (status != -1 || ssh_pid <= 0)
        return status;
    long long end = ms_now() + timeout_ms;
    for (;;) {
        // Reading goes on during the wait, or ssh could block on a full pty and not end.
        pump(10);
        int st;
        if (waitpid(ssh_pid, &st, WNOHANG) == ssh_pid) {
            // Death by a signal is given as a shell gives it: SIGHUP, number 1, becomes 129.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            /* What ssh said last is still on its way through the relay. */
            wait_closed(1000);
            return status;
        }
        if (ms_now() >= end)
            return -1;
    }
}

int ssh_port_of(vantord_proc &v) { return v.listener_port("SSH listening on "); }

bool ssh_login(ssh_client &c, int port, const std::string &name, const std::string &password, const ssh_settings &s)
{
    // Leaving out the first letter matches both "Password: " and "password: ".
    if (!c.connect_ssh(port, name, s) || !c.wait_text("assword: ", 10000))
        return false;
    c.send(password + "\n");
    return c.wait_text("Your choice: ");
}

bool ssh_register(ssh_client &c, int port, const std::string &name, const std::string &password,
                  const ssh_settings &s)
{
    if (!c.connect_ssh(port, "NEW", s) || !c.wait_text("Choose a user name", 10000))
        return false;
    c.send(name + "\r");
    if (!c.wait_text("Choose a password"))
        return false;
    c.send(password + "\r");
    if (!c.wait_text("again: "))
        return false;
    c.send(password + "\r");
    return c.wait_text("Your choice: ");
}

std::string make_ssh_key(const scratch_dir &dir, const std::string &name, const std::string &type, int bits,
                         const std::string &comment)
{
    std::string path = dir.file(name);
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", comment, "-f", path};
    // With bits at 0 the option is left out and ssh-keygen uses its own size for the type.
    if (bits > 0)
        argv.insert(argv.end(), {"-b", std::to_string(bits)});
    return run_program(argv).exited_with(0) ? path : "";
}

std::string public_line(const std::string &key)
{
    std::string line = read_file(key + ".pub");
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool set_paging(tn_client &c, bool on)
{
    for (int tries = 0; tries < 2; tries++) {
        // The last match belongs to the newest menu; older ones in text may show a state that has
        // since changed.
        size_t at = c.text.rfind("Paging (now ");
        if (at == std::string::npos)
            return false;
        // "Paging (now " is 12 characters long, so the two compared are "on", or "of" from "off".
        if ((c.text.compare(at + 12, 2, "on") == 0) == on)
            return true;
        c.send("p\r");
        // Waiting for the whole new menu lets the second pass read the changed state and return
        // true.
        if (!c.wait_text(on ? "Paging (now on)" : "Paging (now off)") || !c.wait_text("Your choice: "))
            return false;
    }
    return false;
}
