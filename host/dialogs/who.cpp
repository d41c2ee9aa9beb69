/*
 * who.cpp - vantord --who. It asks the host over its console socket, which
 * reaches a host in an IPC namespace of its own (a service's). When no host
 * answers there (or the socket is not ours), it reads the segment instead:
 * it checks that a BBS runs the way the host's own start-up does (a host
 * killed outright leaves its semaphores behind, so the segment's creator
 * must be alive too), then attaches the segment read-only and takes no
 * lock, so it cannot disturb the host.
 */
#include "dialogs/who.h"

#include "base/options.h"
#include "base/paths.h"
#include "core/core.h"
#include "transport/attach.h"

#include <algorithm>
#include <cstdarg>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/shm.h>

/* A text field of the segment, at most size bytes, with everything outside
 * printable ASCII shown as '?': a door may have written anything there. */
static std::string field(const char *p, size_t size)
{
    std::string s;
    for (size_t i = 0; i < size && p[i] != 0; i++)
        s += p[i] >= 32 && p[i] < 127 ? p[i] : '?';
    return s;
}

static const char *state_text(int state)
{
    switch (state) {
    case 0:
        return "idle";
    case STATE_LOGIN:
        return "logging in";
    case STATE_MENU:
        return "at the menu";
    case STATE_DOOR:
        return "in a door";
    default:
        return "?";
    }
}

/* printf into a string: a row of the table. */
static void appendf(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void appendf(std::string *out, const char *fmt, ...)
{
    char row[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(row, sizeof row, fmt, ap);
    va_end(ap);
    if (n > 0)
        out->append(row, std::min(static_cast<size_t>(n), sizeof row - 1));
}

std::string who_table(const bbs_segment *seg, const std::string &state_dir)
{
    int n = seg->numlines < 0 ? 0 : seg->numlines > MAX_LINES ? MAX_LINES : seg->numlines;
    std::string out;
    appendf(&out, "%s, %d lines\n", field(seg->version, VERSION_SIZE).c_str(), n);
    if (!state_dir.empty())
        appendf(&out, "State directory: %s\n", state_dir.c_str());
    appendf(&out, "%-4s  %-30s  %-11s  %-7s  %-9s  %s\n", "Line", "User", "State", "Pid", "Task", "Terminal");
    for (int l = 0; l < n; l++) {
        const TCB &t = seg->user[l];
        std::string user = t.state == 0 ? "-" : field(seg->acnt[l].username, USERNAME_SIZE);
        std::string pid = t.state == STATE_DOOR && t.pid > 0 ? std::to_string(t.pid) : "-";
        std::string task = t.name[0] != 0 ? field(t.name, TCB_NAME_SIZE) : "-";
        appendf(&out, "%4d  %-30s  %-11s  %-7s  %-9s  %s\n", l, user.empty() ? "-" : user.c_str(),
                state_text(t.state), pid.c_str(), task.c_str(), field(seg->term[l].tty, TTY_SIZE).c_str());
    }
    return out;
}

std::string who_here() { return who_table(segment(), absolute_path(options().state_dir)); }

/* The table read from the segment at the BBS's keys in this process's IPC
 * namespace. */
static int who_from_segment(const std::string &state_dir)
{
    errno = 0;
    if (!is_active() || !host_running_elsewhere()) {
        if (errno == EACCES)
            fprintf(stderr, "vantord --who: the BBS's semaphores are not ours to read: %s\n", strerror(errno));
        else
            fprintf(stderr, "vantord --who: no BBS is running here\n");
        return 1;
    }
    int id = shmget(SHM_KEY, 0, 0);
    void *p = id == -1 ? reinterpret_cast<void *>(-1)
                       : shmat(id, reinterpret_cast<void *>(static_cast<uintptr_t>(SHM_BASE)), SHM_RDONLY);
    if (id != -1 && p == reinterpret_cast<void *>(-1))
        p = shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1)) {
        perror("vantord --who: cannot attach the BBS's segment");
        return 1;
    }
    fputs(who_table(static_cast<const bbs_segment *>(p), state_dir).c_str(), stdout);
    shmdt(p);
    return 0;
}

int who_main(const std::string &socket_path, const std::string &state_dir)
{
    int rc = attach_who(socket_path);
    return rc == 2 ? who_from_segment(state_dir) : rc;
}
