/*
 * audit.cpp - the pool audit: counting what the free lists and the queues
 * hold, and taking back what a door killed while holding it left behind.
 */
#include "core/core_private.h"

#include <cstdio>
#include <cstring>
#include <string>

/* The index of the item a link names in a pool of count items of size
 * bytes from first, -1 when the link names none (a damaged link is never
 * followed). */
static int pool_index(uint32_t link, const void *first, long size, int count)
{
    long off = static_cast<long>(link) - SHM_BASE - static_cast<long>(static_cast<const char *>(first) - shm);
    if (link == 0 || off < 0 || off % size != 0 || off / size >= count)
        return -1;
    return static_cast<int>(off / size);
}

static int mdb_index(uint32_t link) { return pool_index(link, segment()->mdbs, sizeof(MDB), NUM_MDBS); }

static int buf_index(uint32_t link) { return pool_index(link, segment()->bufs, sizeof(buf_block), NUM_BUFS); }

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
    if (host_alone()) {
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
    int alone = host_alone();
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
