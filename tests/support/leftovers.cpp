/*
 * leftovers.cpp - the end-of-test check of the segment's pools and queues.
 */
#include "leftovers.h"

#include "door.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

/* The daemon's tests leave their players' output for the BBS to take, as the
 * daemon itself does: for them, what the lines' output queues hold at the end
 * is no leftover. */
static bool output_left_for_the_bbs(int q)
{
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    return q < MAX_LINES && t != nullptr && std::string(t->file()).find("/tests/game/") != std::string::npos;
}

/* The index of the pool entry that link names, or -1 when it names none. */
template <typename T> static int pool_index(uint32_t link, const T *pool, int count)
{
    const char *p = reinterpret_cast<const char *>(from_link<T>(link));
    const char *base = reinterpret_cast<const char *>(pool);
    if (p < base || p >= base + count * static_cast<long>(sizeof(T)) || (p - base) % sizeof(T) != 0)
        return -1;
    return static_cast<int>((p - base) / static_cast<long>(sizeof(T)));
}

/* Walk a free list from head along next_of, checking that every link names
 * an entry of the pool, none twice. Returns what is wrong, or "". */
template <typename T, typename Next>
static std::string walk_free_list(const char *what, uint32_t head, int nfree, const T *pool, int count, Next next_of)
{
    std::vector<bool> seen(static_cast<size_t>(count));
    int n = 0;
    for (uint32_t link = head; link != 0; link = next_of(*from_link<T>(link))) {
        int i = pool_index(link, pool, count);
        if (i < 0 || seen[static_cast<size_t>(i)]) {
            std::ostringstream s;
            s << what << " free list: entry " << n << (i < 0 ? " outside the pool" : " seen twice");
            return s.str();
        }
        seen[static_cast<size_t>(i)] = true;
        n++;
    }
    std::ostringstream s;
    if (n != count || nfree != count)
        s << what << ": " << n << " on the free list, count " << nfree << ", pool " << count;
    return s.str();
}

void expect_nothing_left()
{
    bbs_segment *seg = segment();
    for (int num : {SEM_LOCK, SEM_MDB, SEM_BUF})
        EXPECT_EQ(sem_getval(semid, num), 1) << "semaphore " << num << " is still held";

    for (int q = 0; q < NUM_QUEUES; q++) {
        if (seg->queues[q] == 0)
            continue;
        if (output_left_for_the_bbs(q)) {
            clean_queue(q);
            continue;
        }
        std::ostringstream held;
        int n = 0;
        for (MDB *m = from_link<MDB>(seg->queues[q]); m != nullptr && n < NUM_MDBS; m = from_link<MDB>(m->link), n++)
            held << " " << m->command;
        ADD_FAILURE() << "queue " << q << " still holds the commands" << held.str();
        clean_queue(q);
    }

    std::string mdbs = walk_free_list("MDB", seg->free_mdbs, seg->nfree_mdbs, seg->mdbs, NUM_MDBS,
                                      [](const MDB &m) { return m.link; });
    std::string bufs = walk_free_list("buffer", seg->free_bufs, seg->nfree_bufs, seg->bufs, NUM_BUFS,
                                      [](const buf_block &b) { return b.next; });
    EXPECT_EQ(mdbs, "") << "not every MDB is back in its pool";
    EXPECT_EQ(bufs, "") << "not every buffer is back in its pool";
}
