/*
 * abuf.cpp - the MDB and buffer pools, the queues, the BBS log line, and the
 * owner's operations that create, format and dump the segment.
 */
#include "door.h"
#include "door_private.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

/* Take a buffer off the free list. Returns null when the pool is empty. */
buf_block *a_buf()
{
    bbs_segment *seg = segment();
    lock_wait(semid, SEM_BUF);
    buf_block *b = from_link<buf_block>(seg->free_bufs);
    if (b != nullptr) {
        seg->free_bufs = b->next;
        b->next = 0;
        b->len = 0;
        seg->nfree_bufs--;
    }
    lock_rel(semid, SEM_BUF);
    return b;
}

/* Put one buffer back on the free list. */
void d_buf(buf_block *b)
{
    bbs_segment *seg = segment();
    lock_wait(semid, SEM_BUF);
    b->next = seg->free_bufs;
    seg->free_bufs = to_link(b);
    seg->nfree_bufs++;
    lock_rel(semid, SEM_BUF);
}

/* Take an MDB off the free list, its chain and link cleared. Returns null when
 * the pool is empty. */
MDB *a_mdb()
{
    bbs_segment *seg = segment();
    lock_wait(semid, SEM_MDB);
    MDB *m = from_link<MDB>(seg->free_mdbs);
    if (m != nullptr) {
        seg->free_mdbs = m->link;
        seg->nfree_mdbs--;
        m->link = 0;
        m->buffers = 0;
    }
    lock_rel(semid, SEM_MDB);
    return m;
}

/* Put one MDB back on the free list. */
void d_mdb(MDB *m)
{
    bbs_segment *seg = segment();
    lock_wait(semid, SEM_MDB);
    m->link = seg->free_mdbs;
    seg->free_mdbs = to_link(m);
    seg->nfree_mdbs++;
    lock_rel(semid, SEM_MDB);
}

/* Append count bytes to the MDB's text in new buffers. Returns the bytes
 * stored, fewer than count when the buffer pool ran dry. */
int copy_to_buffers(const char *src, int count, MDB *m)
{
    buf_block *tail = from_link<buf_block>(m->buffers);
    while (tail != nullptr && tail->next != 0)
        tail = from_link<buf_block>(tail->next);

    int stored = 0;
    while (count > 0) {
        int k = count < BUF_DATA ? count : BUF_DATA;
        count -= k;
        buf_block *b = a_buf();
        if (b == nullptr)
            break;
        b->len = k;
        memcpy(b->data, src + stored, static_cast<size_t>(k));
        if (tail == nullptr)
            m->buffers = to_link(b);
        else
            tail->next = to_link(b);
        tail = b;
        stored += k;
    }
    return stored;
}

/* Copy the MDB's text into dst, at most room bytes, without a NUL. Buffers
 * whose len is out of range are skipped. Returns the bytes copied. */
int copy_from_buffers(char *dst, int room, MDB *m)
{
    int copied = 0;
    for (buf_block *b = from_link<buf_block>(m->buffers); b != nullptr && room > 0;
         b = from_link<buf_block>(b->next)) {
        int k = b->len < room ? b->len : room;
        if (k >= 1 && k <= BUF_DATA) {
            memcpy(dst + copied, b->data, static_cast<size_t>(k));
            copied += k;
            room -= k;
        }
    }
    return copied;
}

/* Append the MDB (and whatever is chained behind it) to queue q. */
int queue_mdb(int q, MDB *m)
{
    bbs_segment *seg = segment();
    lock_wait(semid, SEM_LOCK);
    if (seg->queues[q] == 0) {
        seg->queues[q] = to_link(m);
    } else {
        MDB *t = from_link<MDB>(seg->queues[q]);
        while (t->link != 0)
            t = from_link<MDB>(t->link);
        t->link = to_link(m);
    }
    return lock_rel(semid, SEM_LOCK);
}

/* Take the first MDB off queue q. Returns null when the queue is empty. */
MDB *dequeue_mdb(int q)
{
    bbs_segment *seg = segment();
    lock_wait(semid, SEM_LOCK);
    MDB *m = from_link<MDB>(seg->queues[q]);
    if (m != nullptr) {
        seg->queues[q] = m->link;
        m->link = 0;
    }
    lock_rel(semid, SEM_LOCK);
    return m;
}

int message_out(int q, MDB *m) { return queue_mdb(q, m); }

/* Put the chain back at the head of queue q. The chain is ours alone, so its
 * end is found before the lock is taken. */
void requeue_front(int q, MDB *first)
{
    if (first == nullptr)
        return;
    MDB *last = first;
    while (last->link != 0)
        last = from_link<MDB>(last->link);
    bbs_segment *seg = segment();
    lock_wait(semid, SEM_LOCK);
    last->link = seg->queues[q];
    seg->queues[q] = to_link(first);
    lock_rel(semid, SEM_LOCK);
}

/* Give every buffer of the chain back. */
void release_buffers(buf_block *first)
{
    while (first != nullptr) {
        buf_block *next = from_link<buf_block>(first->next);
        d_buf(first);
        first = next;
    }
}

/* Give back the MDB, its buffers, and every MDB chained behind it. */
void release_mdb(MDB *m)
{
    while (m != nullptr) {
        if (m->buffers != 0)
            release_buffers(from_link<buf_block>(m->buffers));
        MDB *next = from_link<MDB>(m->link);
        d_mdb(m);
        m = next;
    }
}

/* Send a line for the BBS log. Returns the text's length; 0, with nothing
 * sent, when no MDB was free or the buffers could not hold the whole text
 * (a log line cut short would read as another event). */
int send_bbslog(const char *text)
{
    MDB *m = a_mdb();
    if (m == nullptr)
        return 0;
    int len = static_cast<int>(strlen(text));
    if (copy_to_buffers(text, len, m) != len) {
        release_mdb(m);
        return 0;
    }
    m->line = static_cast<int16_t>(who);
    m->command = CMD_LOG;
    message_out(BBS_QUEUE, m);
    return len;
}

MDB *recvmsg(int q) { return dequeue_mdb(q); }

/* Wait, polling, until queue q has an MDB and take it. */
MDB *waitformsg(int q)
{
    MDB *m;
    while ((m = dequeue_mdb(q)) == nullptr)
        relinq();
    return m;
}

/* Release everything on queue q. */
void clean_queue(int q)
{
    MDB *m;
    while ((m = dequeue_mdb(q)) != nullptr)
        release_mdb(m);
}

void empty_queue(int q) { clean_queue(q); }

/* Attach the segment at its fixed address, or anywhere when the kernel
 * refuses that address (links are converted on use). Returns null on failure. */
char *attach_segment(int shmid)
{
    void *p = shmat(shmid, reinterpret_cast<void *>(static_cast<uintptr_t>(SHM_BASE)), 0);
    if (p == reinterpret_cast<void *>(-1))
        p = shmat(shmid, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1))
        return nullptr;
    return static_cast<char *>(p);
}

/* Owner's mode of the segment: the BBS's user and group, nobody else. */
static const int SHM_OWNER_MODE = 0660;

/* Create (or open) and attach the segment; ends the process on failure. */
char *shm_init()
{
    int id = shmget(SHM_KEY, SHM_SIZE, IPC_CREAT | SHM_OWNER_MODE);
    if (id == -1) {
        int err = errno;
        printf("Error allocating shared mem struct : %d\n", err);
        fflush(stdout);
        errno = err;
        perror("Error allocating shared mem struct ");
        exit(0);
    }
    shm = attach_segment(id);
    if (shm == nullptr) {
        printf("Error attaching to shared memory. %d\n", errno);
        exit(0);
    }
    return shm;
}

/* Open the semaphore set, or create it; ends the process on failure. */
void sem_init()
{
    semid = sem_open(SEM_KEY, SEM_COUNT);
    if (semid == -1)
        semid = sem_create(SEM_KEY, SEM_COUNT);
    if (semid == -1) {
        printf("Error attaching to Vantor semaphores.  Errno = %d\n", errno);
        exit(0);
    }
}

/* Format the pools and queues of a fresh segment. The segment must not be in use. */
void clear_shared_mem()
{
    bbs_segment *seg = segment();
    seg->bbs_word0 = 0;
    seg->bbs_word1 = 0;
    for (term_entry &t : seg->term) {
        t.bbs_w72 = 0;
        t.bbs_w74 = 0;
        t.bbs_w76 = 0;
    }
    for (int i = 0; i < NUM_BUFS; i++)
        seg->bufs[i].next = i + 1 < NUM_BUFS ? to_link(&seg->bufs[i + 1]) : 0;
    seg->free_bufs = to_link(&seg->bufs[0]);
    seg->nfree_bufs = NUM_BUFS;
    for (int i = 0; i < NUM_MDBS; i++)
        seg->mdbs[i].link = i + 1 < NUM_MDBS ? to_link(&seg->mdbs[i + 1]) : 0;
    seg->free_mdbs = to_link(&seg->mdbs[0]);
    seg->nfree_mdbs = NUM_MDBS;
    for (uint32_t &q : seg->queues)
        q = 0;
}

/* Print the pools and the non-empty queues. Addresses are shown as links,
 * that is as they are in the fixed mapping, wherever this process attached. */
void show_shared_mem()
{
    bbs_segment *seg = segment();
    MDB *fm = from_link<MDB>(seg->free_mdbs);
    buf_block *fb = from_link<buf_block>(seg->free_bufs);
    printf("Shared memory at %lx\n", static_cast<unsigned long>(to_link(shm)));
    printf("MDBS at %lx,  FREE = %lx, link = %lx\n", static_cast<unsigned long>(to_link(seg->mdbs)),
           static_cast<unsigned long>(seg->free_mdbs), static_cast<unsigned long>(fm ? fm->link : 0));
    printf("Buffer at %lx, FREE = %lx, link = %lx\n", static_cast<unsigned long>(to_link(seg->bufs)),
           static_cast<unsigned long>(seg->free_bufs), static_cast<unsigned long>(fb ? fb->next : 0));
    for (int q = 0; q < NUM_QUEUES; q++) {
        if (seg->queues[q] != 0) {
            MDB *m = from_link<MDB>(seg->queues[q]);
            printf("MDB on queue %d,  mdb=%lx, command = %d\n", q,
                   static_cast<unsigned long>(seg->queues[q]), m->command);
        }
    }
}
