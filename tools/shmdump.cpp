/*
 * shmdump - show the pools and queues of a running BBS, and its lines.
 *
 * It attaches like a utility door (util_init) and only reads, so it can be run
 * against a live host at any time. With --audit it counts both pools under
 * their locks instead and says whether free and queued add up to each
 * pool's size (exit status 1 when not); a door that holds an MDB for a
 * moment shows as a mismatch that the next run no longer sees.
 */
#include "core.h"
#include "door.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/sem.h>
#include <sys/shm.h>

/* Print one row per line that has somebody on it. */
static void show_lines()
{
    bbs_segment *seg = segment();
    printf("Lines: %d\n", numlines);
    for (int l = 0; l < numlines; l++) {
        const TCB &t = seg->user[l];
        if (t.state == 0)
            continue;
        char name[TCB_NAME_SIZE];
        char username[USERNAME_SIZE];
        snprintf(name, sizeof name, "%.*s", TCB_NAME_SIZE - 1, t.name);
        snprintf(username, sizeof username, "%.*s", USERNAME_SIZE - 1, seg->acnt[l].username);
        printf("  line %2d  state %d  pid %d  task \"%s\"  user \"%s\"\n", l, t.state, t.pid, name, username);
    }
}

int main(int argc, char **argv)
{
    int lines = argc > 1 && strcmp(argv[1], "--lines") == 0;
    int audit = argc > 1 && strcmp(argv[1], "--audit") == 0;
    if (argc > 2 || (argc > 1 && !lines && !audit)) {
        fprintf(stderr, "usage: shmdump [--lines | --audit]\n");
        return 2;
    }
    /* A BBS that runs but is not ours to read is not "not running". */
    int sid = semget(SEM_KEY, 0, 0);
    struct shmid_ds ds;
    int id = shmget(SHM_KEY, 0, 0);
    if ((sid != -1 && semctl(sid, SEM_ACTIVE, GETVAL) == -1 && errno == EACCES) ||
        (id != -1 && shmctl(id, IPC_STAT, &ds) == -1 && errno == EACCES)) {
        fprintf(stderr, "shmdump: permission denied: this user may not read the BBS's semaphores and segment\n");
        return 1;
    }
    util_init();
    if (audit) {
        pool_audit a = host_audit_pools();
        int whole = pool_audit_whole(a);
        printf("Pool audit: %s: %s\n", pool_audit_text(a).c_str(), whole ? "whole" : "MISMATCH");
        return whole ? 0 : 1;
    }
    show_shared_mem();
    bbs_segment *seg = segment();
    printf("Free MDBs: %d  Free buffers: %d\n", seg->nfree_mdbs, seg->nfree_bufs);
    if (lines)
        show_lines();
    return 0;
}
