/*
 * core.cpp - the segment owner and the BBS side of the queues.
 */
#include "core/core.h"

#include <cerrno>
#include <cstdarg>
#include <dirent.h>
#include <map>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <pwd.h>
#include <string>
#include <sys/shm.h>
#include <unistd.h>

host_hooks host_hook;
const char HOST_VERSION[] = "vantord 1.0";
static_assert(sizeof(HOST_VERSION) <= VERSION_SIZE);

static char error_text[256];
static std::vector<host_block> collected[MAX_LINES];
static int drain_wanted[MAX_LINES];
static int monitor_pid[MAX_LINES];
/* The process behind each watch, found from the 16 bits the request holds:
 * -1 when no process of those bits lives, the watcher being gone already. */
static pid_t watch_pid[MAX_LINES];
static int shm_id = -1;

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

/* The input queue of each line, as the host numbers them. */
static int input_queue(int line) { return 64 + line; }

const char *host_error() { return error_text; }

static void host_log(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void host_log(int line, const char *fmt, ...)
{
    char text[1200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (host_hook.log != nullptr)
        host_hook.log(line, text);
}

/* The pid that created the segment with our key, or 0 when there is none. */
static pid_t segment_creator()
{
    int id = shmget(SHM_KEY, 0, 0);
    struct shmid_ds ds;
    if (id == -1 || shmctl(id, IPC_STAT, &ds) == -1)
        return 0;
    return ds.shm_cpid;
}

/* The state letter and the parent of pid, from /proc. Returns 0, or -1 when
 * it cannot be read. */
static int read_proc_stat(pid_t pid, char *state, pid_t *ppid)
{
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return -1;
    size_t n = fread(stat, 1, sizeof stat - 1, f);
    fclose(f);
    stat[n] = 0;
    /* The state follows the command name, which is in parentheses and may
     * itself hold any character. */
    const char *close = strrchr(stat, ')');
    int parent = 0;
    if (close == nullptr || sscanf(close + 1, " %c %d", state, &parent) != 2)
        return -1;
    *ppid = parent;
    return 0;
}

/* Nonzero while pid names a process that has not ended: a zombie has
 * ended, though kill(pid, 0) still finds it. */
static int process_alive(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return 0;
    char state;
    pid_t ppid;
    return read_proc_stat(pid, &state, &ppid) != 0 || state != 'Z';
}

/* Who holds one of our keys: nobody, or the owner and mode of the object. */
struct key_holder {
    int exists;
    uid_t uid;
    mode_t mode;
};

static key_holder sem_holder()
{
    key_holder h{};
    int sid = semget(SEM_KEY, 0, 0);
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    if (sid != -1 && semctl(sid, 0, IPC_STAT, arg) == 0)
        h = key_holder{1, ds.sem_perm.uid, static_cast<mode_t>(ds.sem_perm.mode & 0777)};
    else if (sid != -1 || errno == EACCES)
        h = key_holder{1, static_cast<uid_t>(-1), 0};
    return h;
}

static key_holder shm_holder()
{
    key_holder h{};
    int id = shmget(SHM_KEY, 0, 0);
    struct shmid_ds ds;
    if (id != -1 && shmctl(id, IPC_STAT, &ds) == 0)
        h = key_holder{1, ds.shm_perm.uid, static_cast<mode_t>(ds.shm_perm.mode & 0777)};
    else if (id != -1 || errno == EACCES)
        h = key_holder{1, static_cast<uid_t>(-1), 0};
    return h;
}

/* An object this host may not trust: another user's, or open to more than
 * its owner and group. Another user could have made it before the BBS
 * started, to hold its locks or read its callers' text. */
static int foreign(const key_holder &h) { return h.exists && (h.uid != geteuid() || (h.mode & ~0660u) != 0); }

/* Nonzero when the segment's creator is a live vantord. */
static int creator_is_a_bbs()
{
    pid_t pid = segment_creator();
    if (!process_alive(pid))
        return 0;
    char path[64], comm[64] = "";
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return 1;
    int got = fgets(comm, sizeof comm, f) != nullptr;
    fclose(f);
    return !got || strcmp(comm, "vantord\n") == 0;
}

int host_running_elsewhere()
{
    int sid = semget(SEM_KEY, 0, 0);
    if (sid == -1 || semctl(sid, SEM_ACTIVE, GETVAL) != 0)
        return 0;
    if (foreign(sem_holder()) || foreign(shm_holder()))
        return creator_is_a_bbs();
    return process_alive(segment_creator());
}

/* The name of a user id, for the operator. */
static std::string user_name(uid_t uid)
{
    if (uid == static_cast<uid_t>(-1))
        return "another user";
    struct passwd pw, *found = nullptr;
    char buf[1024];
    std::string id = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}

/* When another user holds our keys: as root, take them back (and log it),
 * unless a BBS holds them; otherwise say who holds them and how they go.
 * Returns 0 when the keys are free to use, -1 with error_text set. */
static int check_key_holders()
{
    key_holder sem = sem_holder(), shm = shm_holder();
    if (!foreign(sem) && !foreign(shm))
        return 0;
    if (geteuid() == 0 && !creator_is_a_bbs()) {
        int sid = semget(SEM_KEY, 0, 0), id = shmget(SHM_KEY, 0, 0);
        if (foreign(sem) && sid != -1 && semctl(sid, 0, IPC_RMID) == 0)
            host_log(-1, "removed the semaphore set with key %d of %s, mode %04o: it was not a BBS's", SEM_KEY,
                     user_name(sem.uid).c_str(), static_cast<unsigned>(sem.mode));
        if (foreign(shm) && id != -1 && shmctl(id, IPC_RMID, nullptr) == 0)
            host_log(-1, "removed the shared segment with key %d of %s, mode %04o: it was not a BBS's", SHM_KEY,
                     user_name(shm.uid).c_str(), static_cast<unsigned>(shm.mode));
        if (!foreign(sem_holder()) && !foreign(shm_holder()))
            return 0;
    }
    const key_holder &h = foreign(sem) ? sem : shm;
    const char *what = foreign(sem) ? "semaphore set" : "shared segment";
    int key = foreign(sem) ? SEM_KEY : SHM_KEY;
    snprintf(error_text, sizeof error_text,
             "the IPC key %d is taken by a %s of %s with mode %04o, which is not this host's to use; its owner or "
             "root can remove it with: ipcrm -S %d -M %d",
             key, what, user_name(h.uid).c_str(), static_cast<unsigned>(h.mode), SEM_KEY, SHM_KEY);
    return -1;
}

/* Remove a segment or set that a BBS which is gone left behind. */
static void remove_stale()
{
    int id = shmget(SHM_KEY, 0, 0);
    if (id != -1)
        shmctl(id, IPC_RMID, nullptr);
    int sid = semget(SEM_KEY, 0, 0);
    if (sid != -1)
        semctl(sid, 0, IPC_RMID);
}

static void copy_dir(char *dst, const char *src)
{
    snprintf(dst, CFG_DIR_SIZE, "%s", src);
}

int host_create(int nlines, const char *workdir, const char *bbsdir)
{
    error_text[0] = 0;
    if (nlines < 1 || nlines > MAX_LINES) {
        snprintf(error_text, sizeof error_text, "the number of lines must be 1 to %d", MAX_LINES);
        return -1;
    }
    if (strlen(workdir) >= CFG_DIR_SIZE || strlen(bbsdir) >= CFG_DIR_SIZE) {
        snprintf(error_text, sizeof error_text, "directory names must be under %d characters", CFG_DIR_SIZE);
        return -1;
    }
    if (host_running_elsewhere()) {
        snprintf(error_text, sizeof error_text,
                 "a BBS is already running with IPC keys %d/%d (segment owner pid %d)", SHM_KEY, SEM_KEY,
                 static_cast<int>(segment_creator()));
        return -1;
    }
    if (check_key_holders() != 0)
        return -1;
    remove_stale();
    if (semget(SEM_KEY, 0, 0) != -1 || shmget(SHM_KEY, 0, 0) != -1) {
        snprintf(error_text, sizeof error_text,
                 "the IPC keys %d/%d are still taken after an attempt to remove them; remove them with: ipcrm -S %d -M %d",
                 SHM_KEY, SEM_KEY, SEM_KEY, SHM_KEY);
        return -1;
    }
    semid = sem_create(SEM_KEY, SEM_COUNT);
    if (semid == -1) {
        snprintf(error_text, sizeof error_text, "cannot create the semaphore set: %s", strerror(errno));
        return -1;
    }
    shm_id = shmget(SHM_KEY, SHM_SIZE, IPC_CREAT | IPC_EXCL | 0660);
    if (shm_id == -1 || (shm = attach_segment(shm_id)) == nullptr) {
        snprintf(error_text, sizeof error_text, "cannot create the shared segment: %s", strerror(errno));
        if (shm_id != -1)
            shmctl(shm_id, IPC_RMID, nullptr);
        semctl(semid, 0, IPC_RMID);
        return -1;
    }

    bbs_segment *seg = segment();
    memset(seg, 0, sizeof *seg);
    clear_shared_mem();
    seg->numlines = nlines;
    for (int l = 0; l < MAX_LINES; l++) {
        seg->user[l].inq = input_queue(l);
        seg->user[l].outq = l;
        seg->acnt[l].width = 80;
        seg->acnt[l].linefeed = 'n';
        collected[l].clear();
        drain_wanted[l] = 0;
        monitor_pid[l] = 0;
        watch_pid[l] = 0;
        watchers[l] = watcher{};
    }
    memset(game_marks, 0, sizeof game_marks);
    copy_dir(seg->cfg.workdir, workdir);
    copy_dir(seg->cfg.bbsdir, bbsdir);
    memcpy(seg->version, HOST_VERSION, sizeof HOST_VERSION);

    /* Doors see the same globals a door's util_init would set. */
    numlines = nlines;
    who = 0;
    acnt = seg->acnt;
    user = seg->user;
    cfg = &seg->cfg;
    myuser = &seg->user[0];
    myacct = &seg->acnt[0];
    inq = myuser->inq;
    outq = myuser->outq;

    sem_setval(semid, SEM_ACTIVE, 0);
    return 0;
}

void host_destroy()
{
    if (semid != -1)
        sem_setval(semid, SEM_ACTIVE, 1);
    if (shm != nullptr)
        shmdt(shm);
    if (shm_id != -1)
        shmctl(shm_id, IPC_RMID, nullptr);
    if (semid != -1)
        semctl(semid, 0, IPC_RMID);
    shm = nullptr;
    shm_id = -1;
    semid = -1;
}

void host_set_terminal(int line, const char *tty)
{
    term_entry &t = segment()->term[line];
    snprintf(t.tty, TTY_SIZE, "%s", tty);
    t.active = 1;
}

void host_clear_terminal(int line) { segment()->term[line].active = 0; }

void host_open_line(int line, const char *username, int width, int ansi, char linefeed)
{
    bbs_segment *seg = segment();
    snprintf(seg->acnt[line].username, USERNAME_SIZE, "%s", username);
    seg->acnt[line].width = width;
    seg->acnt[line].linefeed = linefeed;
    seg->user[line].ansi = ansi;
    seg->user[line].state = 1;
}

void host_close_line(int line)
{
    bbs_segment *seg = segment();
    seg->user[line].state = 0;
    seg->user[line].pid = 0;
    seg->user[line].name[0] = 0;
    seg->acnt[line].username[0] = 0;
    collected[line].clear();
    drain_wanted[line] = 0;
}

void host_end_door(int line)
{
    TCB &t = segment()->user[line];
    t.name[0] = 0;
    t.pid = 0;
    drain_wanted[line] = 0;
    monitor_pid[line] = 0;
    watch_pid[line] = 0;
    clean_queue(input_queue(line));
}

std::vector<host_block> &host_output(int line) { return collected[line]; }

std::string host_take_output(int line)
{
    std::string all;
    for (const host_block &b : collected[line])
        all += b.text;
    collected[line].clear();
    return all;
}

/* The text of an MDB, at most room - 1 bytes and a NUL. Returns the length. */
static int mdb_text(MDB *m, char *dst, int room)
{
    int n = copy_from_buffers(dst, room - 1, m);
    dst[n] = 0;
    return n;
}

int host_pump_output()
{
    char text[MAX_BLOCK + 1];
    int handled = 0;
    for (int l = 0; l < numlines; l++) {
        /* An unlocked look at the head spares the lock on every empty queue;
         * a block queued just after it is taken at the next tick. */
        if (__atomic_load_n(&segment()->queues[l], __ATOMIC_RELAXED) == 0)
            continue;
        MDB *m;
        while ((m = dequeue_mdb(l)) != nullptr) {
            handled++;
            if (m->command == CMD_TEXT) {
                int n = mdb_text(m, text, sizeof text);
                int page_end = m->extra == 1;
                release_mdb(m);
                if (host_hook.output != nullptr)
                    host_hook.output(l, text, n, page_end);
                else
                    collected[l].push_back(host_block{std::string(text, static_cast<size_t>(n)), page_end});
            } else {
                host_log(l, "dropped message %d on output queue %d", m->command, l);
                release_mdb(m);
            }
        }
    }
    return handled;
}

/* Send SIGUSR1 for a 239, but only to a door that runs on one of our lines:
 * a door must not be able to make the BBS signal any other process. */
static void serve_wakeup(const MDB *m)
{
    bbs_segment *seg = segment();
    unsigned want = static_cast<uint16_t>(m->extra);
    for (int l = 0; l < numlines; l++) {
        const TCB &t = seg->user[l];
        if (t.state == STATE_DOOR && t.pid > 0 && (static_cast<unsigned>(t.pid) & 0xffffu) == want) {
            kill(t.pid, SIGUSR1);
            return;
        }
    }
    host_log(m->line, "wake-up request for pid %u dropped: no door of ours runs as that process", want);
}

static int valid_line(int line) { return line >= 0 && line < numlines; }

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

/* The parent of pid, 0 when it cannot be read. */
static pid_t parent_of(pid_t pid)
{
    char state;
    pid_t ppid;
    return read_proc_stat(pid, &state, &ppid) == 0 ? ppid : 0;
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

/* A 238: line is watched by the process with the low 16 bits low16, or by
 * nobody for 0. */
static void set_watch(int line, unsigned low16)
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

int host_serve_requests()
{
    char text[4096];
    int handled = 0;
    if (__atomic_load_n(&segment()->queues[BBS_QUEUE], __ATOMIC_RELAXED) == 0)
        return 0;
    MDB *m;
    while ((m = dequeue_mdb(BBS_QUEUE)) != nullptr) {
        handled++;
        int n = mdb_text(m, text, sizeof text);
        int line = m->line;
        switch (m->command) {
        case CMD_LOG:
            host_log(line, "%s", text);
            break;
        case CMD_REPORT_DRAINED:
            if (valid_line(line))
                drain_wanted[line] = 1;
            else
                host_log(line, "drain report for a line out of range dropped");
            break;
        case CMD_PID_MONITOR:
            if (valid_line(line))
                set_watch(line, static_cast<uint16_t>(m->value));
            break;
        case CMD_WAKEUP:
            serve_wakeup(m);
            break;
        case CMD_CLEAR_INPUT:
            if (valid_line(line)) {
                clean_queue(input_queue(line));
                if (host_hook.input_cleared != nullptr)
                    host_hook.input_cleared(line);
            }
            break;
        default:
            if (host_hook.request != nullptr)
                host_hook.request(m, text, n);
            else
                host_log(line, "request %d dropped", m->command);
            break;
        }
        release_mdb(m);
    }
    return handled;
}

/* Answer the pending 210s whose line has nothing left to show. */
static void answer_drains()
{
    bbs_segment *seg = segment();
    for (int l = 0; l < numlines; l++) {
        if (!drain_wanted[l] || seg->queues[l] != 0)
            continue;
        if (host_hook.drained != nullptr && !host_hook.drained(l))
            continue;
        if (host_put_input(l, CMD_DRAINED, nullptr, 0) == 0)
            drain_wanted[l] = 0;
    }
}

int host_tick()
{
    int handled = host_pump_output();
    handled += host_serve_requests();
    answer_drains();
    return handled;
}

int host_put_input(int line, int command, const char *text, int len)
{
    MDB *m = a_mdb();
    if (m == nullptr)
        return -1;
    m->command = static_cast<int16_t>(command);
    m->line = static_cast<int16_t>(line);
    m->value = 0;
    m->extra = 0;
    if (len > 0 && copy_to_buffers(text, len, m) < len) {
        release_mdb(m);
        return -1;
    }
    queue_mdb(input_queue(line), m);
    return 0;
}

int host_monitor(int line) { return monitor_pid[line]; }

/* The index of the MDB or buffer a link names in its pool, -1 when the link
 * names none (a damaged link is never followed). */
static int mdb_index(uint32_t link)
{
    const bbs_segment *seg = segment();
    long off = static_cast<long>(link) - SHM_BASE - static_cast<long>(reinterpret_cast<const char *>(seg->mdbs) - shm);
    if (link == 0 || off < 0 || off % sizeof(MDB) != 0 || off / static_cast<long>(sizeof(MDB)) >= NUM_MDBS)
        return -1;
    return static_cast<int>(off / static_cast<long>(sizeof(MDB)));
}

static int buf_index(uint32_t link)
{
    const bbs_segment *seg = segment();
    long off = static_cast<long>(link) - SHM_BASE - static_cast<long>(reinterpret_cast<const char *>(seg->bufs) - shm);
    if (link == 0 || off < 0 || off % sizeof(buf_block) != 0 || off / static_cast<long>(sizeof(buf_block)) >= NUM_BUFS)
        return -1;
    return static_cast<int>(off / static_cast<long>(sizeof(buf_block)));
}

/* Marks of what an audit has found, each item once. */
struct pool_marks {
    unsigned char mdb[NUM_MDBS];
    unsigned char buf[NUM_BUFS];
};

/* Mark a chain of buffers; returns how many were new. */
static int mark_bufs(pool_marks *k, uint32_t link)
{
    int n = 0;
    for (int i = buf_index(link); i >= 0 && !k->buf[i]; i = buf_index(segment()->bufs[i].next)) {
        k->buf[i] = 1;
        n++;
    }
    return n;
}

/* Mark every MDB on queue q with its buffers. */
static void mark_queue(pool_marks *k, int q, pool_audit *a)
{
    bbs_segment *seg = segment();
    for (int i = mdb_index(seg->queues[q]); i >= 0 && !k->mdb[i]; i = mdb_index(seg->mdbs[i].link)) {
        k->mdb[i] = 1;
        a->queued_mdbs++;
        a->queued_bufs += mark_bufs(k, seg->mdbs[i].buffers);
    }
}

/* Count the pools into a, marking into k. The caller holds the locks or
 * accepts a count that a door may change under it. */
static void count_pools(pool_marks *k, pool_audit *a)
{
    bbs_segment *seg = segment();
    *a = pool_audit{};
    memset(k, 0, sizeof *k);
    for (int q = 0; q < NUM_QUEUES; q++)
        mark_queue(k, q, a);
    for (int i = mdb_index(seg->free_mdbs); i >= 0 && !k->mdb[i]; i = mdb_index(seg->mdbs[i].link)) {
        k->mdb[i] = 1;
        a->free_mdbs++;
    }
    a->free_bufs = mark_bufs(k, seg->free_bufs);
}

pool_audit host_audit_pools()
{
    static pool_marks k;
    pool_audit a;
    lock_wait(semid, SEM_LOCK);
    lock_wait(semid, SEM_MDB);
    lock_wait(semid, SEM_BUF);
    count_pools(&k, &a);
    lock_rel(semid, SEM_BUF);
    lock_rel(semid, SEM_MDB);
    lock_rel(semid, SEM_LOCK);
    return a;
}

int pool_audit_whole(const pool_audit &a)
{
    return a.free_mdbs + a.queued_mdbs == NUM_MDBS && a.free_bufs + a.queued_bufs == NUM_BUFS;
}

std::string pool_audit_text(const pool_audit &a)
{
    char text[200];
    snprintf(text, sizeof text, "MDBs %d free + %d queued = %d of %d, buffers %d free + %d queued = %d of %d",
             a.free_mdbs, a.queued_mdbs, a.free_mdbs + a.queued_mdbs, NUM_MDBS, a.free_bufs, a.queued_bufs,
             a.free_bufs + a.queued_bufs, NUM_BUFS);
    return text;
}

/* Nonzero when the host is the only process attached to the segment. */
static int only_host_attached()
{
    struct shmid_ds ds;
    return shm_id != -1 && shmctl(shm_id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 1;
}

/* Give every MDB and buffer that no queue holds back to the free lists,
 * rebuilt in address order. Only while no door is attached: nobody else can
 * hold any. Returns how many of each were outside both. */
static void take_back_unheld(int *mdbs, int *bufs)
{
    static pool_marks k;
    pool_audit a;
    bbs_segment *seg = segment();
    *mdbs = *bufs = 0;
    lock_wait(semid, SEM_LOCK);
    lock_wait(semid, SEM_MDB);
    lock_wait(semid, SEM_BUF);
    /* A door that attached since the caller looked may hold some now. */
    if (only_host_attached()) {
        count_pools(&k, &a);
        *mdbs = NUM_MDBS - a.free_mdbs - a.queued_mdbs;
        *bufs = NUM_BUFS - a.free_bufs - a.queued_bufs;
        memset(k.mdb, 0, sizeof k.mdb);
        memset(k.buf, 0, sizeof k.buf);
        pool_audit queued{};
        for (int q = 0; q < NUM_QUEUES; q++)
            mark_queue(&k, q, &queued);
        seg->free_mdbs = 0;
        seg->nfree_mdbs = 0;
        for (int i = NUM_MDBS - 1; i >= 0; i--)
            if (!k.mdb[i]) {
                seg->mdbs[i].link = seg->free_mdbs;
                seg->mdbs[i].buffers = 0;
                seg->free_mdbs = to_link(&seg->mdbs[i]);
                seg->nfree_mdbs++;
            }
        seg->free_bufs = 0;
        seg->nfree_bufs = 0;
        for (int i = NUM_BUFS - 1; i >= 0; i--)
            if (!k.buf[i]) {
                seg->bufs[i].next = seg->free_bufs;
                seg->free_bufs = to_link(&seg->bufs[i]);
                seg->nfree_bufs++;
            }
    }
    lock_rel(semid, SEM_BUF);
    lock_rel(semid, SEM_MDB);
    lock_rel(semid, SEM_LOCK);
}

/* Mismatches seen by the audits running, and whether the last is logged. */
static int audit_misses;
static int audit_logged;

pool_audit host_audit(int (*idle)(int line))
{
    /* A door may hold an MDB for a moment between taking it and queueing
     * it: with doors attached, only a mismatch that lasts counts. */
    int alone = only_host_attached();
    pool_audit a = host_audit_pools();
    if (pool_audit_whole(a)) {
        audit_misses = 0;
        audit_logged = 0;
    } else if ((++audit_misses >= 2 || alone) && !audit_logged) {
        audit_logged = 1;
        host_log(-1, "pool audit: %s", pool_audit_text(a).c_str());
    }
    if (!alone)
        return a;
    /* Nobody drains the queues of a line without a door, nor those of a
     * line past numlines. */
    int mdbs = 0, bufs = 0;
    for (int l = 0; l < MAX_LINES; l++) {
        if (l < numlines && idle != nullptr && !idle(l))
            continue;
        for (int q : {l, input_queue(l)}) {
            MDB *m;
            while ((m = dequeue_mdb(q)) != nullptr) {
                mdbs++;
                int n = 0;
                for (int i = buf_index(m->buffers); i >= 0 && n < NUM_BUFS; i = buf_index(segment()->bufs[i].next))
                    n++;
                bufs += n;
                release_mdb(m);
            }
        }
    }
    if (mdbs > 0)
        host_log(-1, "pool audit: took back %d MDBs and %d buffers stranded on the queues of idle lines", mdbs, bufs);
    if (!pool_audit_whole(host_audit_pools())) {
        take_back_unheld(&mdbs, &bufs);
        if (mdbs != 0 || bufs != 0)
            host_log(-1, "pool audit: took back %d MDBs and %d buffers that nobody held", mdbs, bufs);
    }
    return a;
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
        monitor_pid[l] = 0;
        watch_pid[l] = 0;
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

int host_input_waiting(int line)
{
    return __atomic_load_n(&segment()->queues[input_queue(line)], __ATOMIC_RELAXED) != 0;
}
