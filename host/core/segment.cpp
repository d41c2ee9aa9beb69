/*
 * segment.cpp - the segment's owner: creating the segment and the semaphore
 * set (once sure that no live BBS and no other user holds the keys),
 * removing them, and the line records the host fills in them.
 */
#include "core/core_private.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

const char HOST_VERSION[] = "vantord 1.0";
static_assert(sizeof(HOST_VERSION) <= VERSION_SIZE);

static char error_text[256];
static int shm_id = -1;

const char *host_error() { return error_text; }

/* The pid that created the segment with our key, or 0 when there is none. */
static pid_t segment_creator()
{
    int id = shmget(SHM_KEY, 0, 0);
    struct shmid_ds ds;
    if (id == -1 || shmctl(id, IPC_STAT, &ds) == -1)
        return 0;
    return ds.shm_cpid;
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
        output_forget(l);
        drain_forget(l);
    }
    watches_reset();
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

int host_alone()
{
    struct shmid_ds ds;
    return shm_id != -1 && shmctl(shm_id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 1;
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
    output_forget(line);
    drain_forget(line);
}

void host_end_door(int line)
{
    TCB &t = segment()->user[line];
    t.name[0] = 0;
    t.pid = 0;
    drain_forget(line);
    watch_forget(line);
    clean_queue(input_queue(line));
}
