/*
 * program.cpp - running programs from the tests.
 */
#include "program.h"

#include "clock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program by fork and exec, either to its end (run_program) or left running with a pipe to
// read (spawn_program). Both make their pipes and flush stdio before the fork, then the child goes
// into exec_child and does not come back. run_program moves data with poll until both outputs
// close, the ended program falls quiet or time runs out. The status stays -1 unless the program
// was reaped in time.
bool program_result::exited_with(int code) const
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

/* End a child whose program could not run with status, first saying on
 * report (when it is open) which step failed and why. */
[[noreturn]] static void not_run(int report, const char *step, int status)
{
    if (report >= 0) {
        std::string why = std::string(step) + ": " + strerror(errno);
        ssize_t n = write(report, why.data(), why.size());
        (void)n;
    }
    _exit(status);
}

/* The child's side: the descriptors in place, the directory and the user
 * changed, then the program. report is closed by a successful exec. */
[[noreturn]] static void exec_child(const std::vector<std::string> &argv, const program_options &o, int in, int out,
                                    int err, int report = -1)
{
    dup2(o.stdin_fd >= 0 ? o.stdin_fd : in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (report >= 0)
        report = dup2(report, 3);
    close_range(report >= 0 ? 4 : 3, ~0U, 0);
    if (report >= 0)
        fcntl(report, F_SETFD, FD_CLOEXEC);
    for (const std::string &e : o.env)
        putenv(strdup(e.c_str()));
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
        not_run(report, "chdir", 126);
    if (o.uid != 0 && (setgroups(o.groups.size(), o.groups.data()) != 0 || setgid(o.gid) != 0 || setuid(o.uid) != 0))
        not_run(report, "change of user", 126);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    not_run(report, "exec", 127);
}

pid_t spawn_program(const std::vector<std::string> &argv, int *out, const program_options &o)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        exec_child(argv, o, null, p[1], p[1]);
    }
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        return -1;
    }
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    *out = p[0];
    return pid;
}

program_result run_program(const std::vector<std::string> &argv, const program_options &o)
{
    program_result r{-1, "", "", ""};
    int in[2], out[2], err[2], report[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(report, O_CLOEXEC) != 0)
        return r;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, o, in[0], out[1], o.merge_err ? out[1] : err[1], report[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(report[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        close(report[0]);
        return r;
    }
    /* The exec closes the report pipe; a step that failed before it says
     * so there first. */
    char why[256];
    ssize_t n;
    while ((n = read(report[0], why, sizeof why)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            r.unrun.append(why, static_cast<size_t>(n));
    close(report[0]);
    /* Feed the input and read both outputs at once, so no pipe fills up. */
    signal(SIGPIPE, SIG_IGN);
    size_t fed = 0;
    int in_fd = in[1];
    if (o.input.empty() || o.stdin_fd >= 0) {
        close(in_fd);
        in_fd = -1;
    }
    long long end = ms_now() + o.timeout_ms;
    int open_outputs = 2;
    int status = 0, exited = 0;
    /* A program may leave a process of its own behind that keeps the pipes
     * open: once it has ended, what is left to read is read, and no more. */
    while (open_outputs > 0 && ms_now() < end) {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = 1;
        struct pollfd pf[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        int ready = poll(pf, 3, exited ? 20 : 50);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 && exited)
            break;
        for (int i = 0; i < 2; i++) {
            if (pf[i].fd < 0 || pf[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(pf[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(pf[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                open_outputs--;
            }
        }
        if (in_fd >= 0 && pf[2].revents != 0) {
            ssize_t n = write(in_fd, o.input.data() + fed, o.input.size() - fed);
            if (n > 0)
                fed += static_cast<size_t>(n);
            if (n < 0 || fed == o.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    for (int fd : {in_fd, out[0], err[0]})
        if (fd >= 0)
            close(fd);
    if (exited) {
        r.status = status;
        return r;
    }
    while (ms_now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.status = status;
            return r;
        }
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return r;
}

bool read_until(int out, std::string *text, const std::string &needle, int timeout_ms)
{
    return eventually(
        [&] {
            struct pollfd pf = {out, POLLIN, 0};
            char buf[4096];
            ssize_t n;
            if (poll(&pf, 1, 20) > 0)
                while ((n = read(out, buf, sizeof buf)) > 0)
                    text->append(buf, static_cast<size_t>(n));
            return text->find(needle) != std::string::npos;
        },
        timeout_ms);
}
