/*
 * runtime.cpp - the running host's record in the runtime directory.
 */
#include "base/runtime.h"

#include "base/paths.h"

#include "atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char RECORD[] = "host";

/* A record is a pid and a path; anything longer is not one. */
constexpr size_t RECORD_MAX = 8192;

std::string runtime_dir()
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/vantord";
    if (geteuid() == 0)
        return "/run/vantord";
    return "/tmp/vantord-" + std::to_string(geteuid());
}

/* Open the runtime directory (made first when make is set), which must be
 * a directory of this user's that nobody else may enter: /tmp is everyone's,
 * and a record there that another user made could send our commands to a
 * host of theirs. Returns the descriptor, or -1 with why. */
static int open_dir(int make, std::string *why)
{
    std::string dir = runtime_dir();
    if (make && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make the runtime directory " + dir + ": " + strerror(errno);
        return -1;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) {
        *why = "cannot open the runtime directory " + dir + ": " + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        *why = "the runtime directory " + dir + " is not this user's alone (it must be mode 0700); not used";
        close(fd);
        return -1;
    }
    return fd;
}

/* The record's pid and state directory. Returns 0, or -1 when there is no
 * record or it is not one. */
static int read_record(int dir_fd, pid_t *pid, std::string *state_dir)
{
    int fd = openat(dir_fd, RECORD, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return -1;
    char buf[RECORD_MAX + 1];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0 || static_cast<size_t>(n) > RECORD_MAX)
        return -1;
    std::string text(buf, static_cast<size_t>(n));
    size_t nl = text.find('\n');
    if (nl == std::string::npos || nl == 0 || text.back() != '\n')
        return -1;
    std::string digits = text.substr(0, nl), path = text.substr(nl + 1, text.size() - nl - 2);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos || path.empty() ||
        path[0] != '/' || path.find('\n') != std::string::npos)
        return -1;
    *pid = static_cast<pid_t>(atol(digits.c_str()));
    *state_dir = path;
    return *pid > 0 ? 0 : -1;
}

/* The first line of /proc/PID/NAME, or an empty string. */
static std::string proc_text(pid_t pid, const char *name)
{
    std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return "";
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find('\n'));
}

/* Whether pid is a vantord that runs: a zombie has ended, and a pid taken
 * again by another program since is not the host. */
static int host_alive(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno != EPERM)
        return 0;
    std::string stat = proc_text(pid, "stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size() || stat[close_paren + 2] == 'Z')
        return 0;
    return proc_text(pid, "comm") == "vantord";
}

int runtime_record(const std::string &state_dir, std::string *why)
{
    int fd = open_dir(1, why);
    if (fd == -1)
        return -1;
    std::string text = std::to_string(getpid()) + "\n" + absolute_path(state_dir) + "\n";
    int rc = atomic_write_text(fd, RECORD, 0600, 0, text.data(), text.size());
    if (rc != 0)
        *why = "cannot write " + runtime_dir() + "/" + RECORD + ": " + strerror(errno);
    close(fd);
    return rc;
}

void runtime_forget()
{
    std::string why, state_dir;
    int fd = open_dir(0, &why);
    if (fd == -1)
        return;
    pid_t pid;
    if (read_record(fd, &pid, &state_dir) == 0 && pid == getpid())
        unlinkat(fd, RECORD, 0);
    close(fd);
}

int runtime_lookup(std::string *state_dir, pid_t *pid)
{
    std::string why;
    int fd = open_dir(0, &why);
    if (fd == -1)
        return -1;
    int rc = read_record(fd, pid, state_dir);
    close(fd);
    return rc == 0 && host_alive(*pid) ? 0 : -1;
}
