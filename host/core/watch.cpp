/*
 * watch.cpp - the pid watches (238) and the release of orphaned lines: when
 * the process that watched a line ends, or a game's line is left with no
 * process to serve it, the line's mark is cleared and its door woken.
 */
#include "core/core_private.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <unistd.h>

static int monitor_pid[MAX_LINES];
/* The process behind each watch, found from the 16 bits the request holds:
 * -1 when no process of those bits lives, the watcher being gone already. */
static pid_t watch_pid[MAX_LINES];

/* Processes that watched lines, with the mark their lines bore, kept until
 * the host reaps them: a watcher that ends after letting its last caller go
 * may leave behind a caller who marked a line in the meantime. */
struct watcher {
    pid_t pid;
    char mark[TCB_NAME_SIZE];
};
static watcher watchers[MAX_LINES];

/* The marks of lines that were ever watched: the marks of games served by
 * a daemon. A task name that no watcher ever served belongs to a door of
 * its own, which is never woken for want of one. */
constexpr int GAME_MARKS = 8;
static char game_marks[GAME_MARKS][TCB_NAME_SIZE];

/* The largest pid the system gives. */
static long max_pid()
{
    static long max = 0;
    if (max == 0) {
        FILE *f = fopen("/proc/sys/kernel/pid_max", "r");
        if (f == nullptr || fscanf(f, "%ld", &max) != 1 || max <= 0)
            max = 4194304;
        if (f != nullptr)
            fclose(f);
    }
    return max;
}

/* Nonzero when pid is one of ours: a door, or a process a door started,
 * which the host adopts when its parent ends. */
static int descends_from_us(pid_t pid)
{
    pid_t self = getpid();
    for (int depth = 0; depth < 8 && pid > 1; depth++) {
        pid = parent_of(pid);
        if (pid == self)
            return 1;
    }
    return 0;
}

/* The live process whose pid has the low 16 bits low16, one of ours before
 * any other; 0 when none lives. A watch request holds only 16 bits of the
 * pid, so on a system with larger pids several may match. */
static pid_t resolve_watcher(unsigned low16)
{
    pid_t other = 0;
    for (long p = low16; p > 0 && p <= max_pid(); p += 0x10000) {
        if (!process_alive(static_cast<pid_t>(p)))
            continue;
        if (descends_from_us(static_cast<pid_t>(p)))
            return static_cast<pid_t>(p);
        if (other == 0)
            other = static_cast<pid_t>(p);
    }
    return other;
}

/* Whether mark is the mark of a game that a daemon served. */
static int game_mark(const char *mark)
{
    for (const char *m : game_marks)
        if (m[0] != 0 && strncmp(m, mark, TCB_NAME_SIZE) == 0)
            return 1;
    return 0;
}

/* Remember pid as a watcher of lines marked mark. */
static void remember_watcher(pid_t pid, const char *mark)
{
    for (int i = 0; i < GAME_MARKS && !game_mark(mark); i++)
        if (game_marks[i][0] == 0)
            memcpy(game_marks[i], mark, TCB_NAME_SIZE);
    watcher *spare = nullptr;
    for (watcher &w : watchers) {
        if (w.pid == pid) {
            memcpy(w.mark, mark, TCB_NAME_SIZE);
            return;
        }
        if (w.pid == 0 && spare == nullptr)
            spare = &w;
    }
    if (spare != nullptr) {
        spare->pid = pid;
        memcpy(spare->mark, mark, TCB_NAME_SIZE);
    }
}

void set_watch(int line, unsigned low16)
{
    monitor_pid[line] = static_cast<int>(low16);
    watch_pid[line] = 0;
    if (low16 == 0)
        return;
    pid_t pid = resolve_watcher(low16);
    watch_pid[line] = pid > 0 ? pid : -1;
    if (pid > 0) {
        char mark[TCB_NAME_SIZE];
        hog();
        memcpy(mark, segment()->user[line].name, TCB_NAME_SIZE);
        nohog();
        if (mark[0] != 0)
            remember_watcher(pid, mark);
    }
}

int host_monitor(int line) { return monitor_pid[line]; }

void watch_forget(int line)
{
    monitor_pid[line] = 0;
    watch_pid[line] = 0;
}

void watches_reset()
{
    for (int l = 0; l < MAX_LINES; l++) {
        watch_forget(l);
        watchers[l] = watcher{};
    }
    memset(game_marks, 0, sizeof game_marks);
}

int host_watching()
{
    const bbs_segment *seg = segment();
    for (int l = 0; l < numlines; l++)
        if (monitor_pid[l] != 0 || (seg->user[l].state == STATE_DOOR && game_mark(seg->user[l].name)))
            return 1;
    for (const watcher &w : watchers)
        if (w.pid != 0)
            return 1;
    return 0;
}

/* Whether line l's watch has ended with gone, or, for gone 0, with any
 * process; gone -1 names no process. */
static int watch_ended(int l, pid_t gone)
{
    if (monitor_pid[l] == 0 || gone < 0)
        return 0;
    if (gone != 0)
        return watch_pid[l] == gone;
    return watch_pid[l] <= 0 || !process_alive(watch_pid[l]);
}

/* Release the lines watched by gone (any ended watcher for 0), and the
 * lines that bear mark, or their mark, with no live watcher. Returns the
 * number of lines released. */
static int release_watched(pid_t gone, const char *mark)
{
    bbs_segment *seg = segment();
    int hit[MAX_LINES] = {};
    pid_t by[MAX_LINES] = {};
    char marks[MAX_LINES][TCB_NAME_SIZE] = {};
    int nmarks = 0, released = 0;
    if (mark != nullptr && mark[0] != 0)
        memcpy(marks[nmarks++], mark, TCB_NAME_SIZE);

    hog();
    for (int l = 0; l < numlines; l++) {
        if (!watch_ended(l, gone))
            continue;
        hit[l] = 1;
        by[l] = watch_pid[l];
        const char *name = seg->user[l].name;
        int known = 0;
        for (int k = 0; k < nmarks; k++)
            known = known || strncmp(marks[k], name, TCB_NAME_SIZE) == 0;
        if (name[0] != 0 && !known && nmarks < MAX_LINES)
            memcpy(marks[nmarks++], name, TCB_NAME_SIZE);
    }
    for (int l = 0; l < numlines; l++) {
        const TCB &t = seg->user[l];
        if (hit[l] || t.state != STATE_DOOR || t.name[0] == 0)
            continue;
        if (monitor_pid[l] != 0 && watch_pid[l] > 0 && process_alive(watch_pid[l]))
            continue;
        for (int k = 0; k < nmarks && !hit[l]; k++)
            if (strncmp(marks[k], t.name, TCB_NAME_SIZE) == 0)
                hit[l] = 1;
    }
    for (int l = 0; l < numlines; l++)
        if (hit[l])
            seg->user[l].name[0] = 0;
    nohog();

    for (int l = 0; l < numlines; l++) {
        if (!hit[l])
            continue;
        released++;
        watch_forget(l);
        pid_t door = seg->user[l].pid;
        if (by[l] > 0)
            host_log(l, "process %d that watched the line has ended: the line's mark is cleared and its door %d woken",
                     static_cast<int>(by[l]), static_cast<int>(door));
        else
            host_log(l, "the process that was to serve the line has ended: the line's mark is cleared and its door %d "
                     "woken", static_cast<int>(door));
        if (door > 0)
            kill(door, SIGUSR1);
        if (host_hook.watch_lost != nullptr)
            host_hook.watch_lost(l);
    }
    return released;
}

/* Whether a live process watches a line that bears mark, or watched one
 * and has not been reaped. */
static int mark_served(const char *mark)
{
    const bbs_segment *seg = segment();
    for (int l = 0; l < numlines; l++)
        if (watch_pid[l] > 0 && strncmp(seg->user[l].name, mark, TCB_NAME_SIZE) == 0 && process_alive(watch_pid[l]))
            return 1;
    for (const watcher &w : watchers)
        if (w.pid != 0 && strncmp(w.mark, mark, TCB_NAME_SIZE) == 0 && process_alive(w.pid))
            return 1;
    return 0;
}

/* Whether a process that could yet serve a line is alive: one that descends
 * from the host and is neither a door nor a watcher of another mark (a
 * daemon on its way up, which watches nothing yet). */
static int starter_alive(const char *mark)
{
    std::map<pid_t, pid_t> parent;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return 1;
    for (struct dirent *de; (de = readdir(d)) != nullptr;) {
        pid_t pid = static_cast<pid_t>(atoi(de->d_name));
        if (pid > 0)
            parent[pid] = parent_of(pid);
    }
    closedir(d);
    const bbs_segment *seg = segment();
    pid_t self = getpid();
    for (const auto &[pid, ppid] : parent) {
        int door = 0, other = 0;
        for (int l = 0; l < numlines && !door; l++)
            door = seg->user[l].pid == pid;
        for (const watcher &w : watchers)
            other = other || (w.pid == pid && strncmp(w.mark, mark, TCB_NAME_SIZE) != 0);
        if (door || other || !process_alive(pid))
            continue;
        pid_t up = ppid;
        for (int depth = 0; depth < 16 && up > 1 && up != self; depth++)
            up = parent.count(up) != 0 ? parent[up] : 0;
        if (up == self)
            return 1;
    }
    return 0;
}

/* Whether pid has a handler for SIGUSR1: a door that waits to be woken, as
 * a launcher in suspend does. */
static int catches_wakeup(pid_t pid)
{
    char path[64], row[256];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return 0;
    unsigned long long caught = 0;
    while (fgets(row, sizeof row, f) != nullptr)
        if (sscanf(row, "SigCgt: %llx", &caught) == 1)
            break;
    fclose(f);
    return (caught >> (SIGUSR1 - 1) & 1) != 0;
}

/* Checks running in which a marked line was found that nothing serves. */
static int unserved_checks;

/* Release the lines marked for a game that nothing serves: no live process
 * watches a line of their mark and none is on its way up to, for two checks
 * running (a daemon that dies before it watches anything leaves its callers
 * so). A mark is a game's when a watched line bore it before, or when its
 * door waits to be woken (it catches SIGUSR1): a host that has just started
 * knows no game yet.
 * Returns the number of lines released. */
static int release_unserved()
{
    const bbs_segment *seg = segment();
    char mark[TCB_NAME_SIZE] = "";
    for (int l = 0; l < numlines && mark[0] == 0; l++) {
        const TCB &t = seg->user[l];
        if (t.state == STATE_DOOR && t.name[0] != 0 && monitor_pid[l] == 0 &&
            (game_mark(t.name) || catches_wakeup(t.pid)) && !mark_served(t.name))
            memcpy(mark, t.name, TCB_NAME_SIZE);
    }
    if (mark[0] == 0 || starter_alive(mark)) {
        unserved_checks = 0;
        return 0;
    }
    if (++unserved_checks < 2)
        return 0;
    unserved_checks = 0;
    return release_watched(-1, mark);
}

int host_check_watches()
{
    int any = 0;
    for (int l = 0; l < numlines && !any; l++)
        any = watch_ended(l, 0);
    return (any ? release_watched(0, nullptr) : 0) + release_unserved();
}

void host_reaped(pid_t pid)
{
    if (pid <= 0)
        return;
    for (watcher &w : watchers) {
        if (w.pid != pid)
            continue;
        char mark[TCB_NAME_SIZE];
        memcpy(mark, w.mark, TCB_NAME_SIZE);
        w = watcher{};
        release_watched(pid, mark);
        return;
    }
    for (int l = 0; l < numlines; l++)
        if (watch_ended(l, pid)) {
            release_watched(pid, nullptr);
            return;
        }
}
