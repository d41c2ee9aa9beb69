/*
 * input.cpp - line input: reading the lines a caller types, blocking or with
 * a time-out.
 */
#include "door.h"

#include <cstring>
#include <ctime>

/* Copy the typed line of m into buf as a NUL-terminated text of at most
 * size - 1 bytes and release m; the rest of a longer line is lost. A size
 * below 1 stores nothing. Returns the length of the stored text as a string. */
static int store_line(MDB *m, char *buf, int size)
{
    if (size < 1) {
        release_mdb(m);
        return 0;
    }
    int n = copy_from_buffers(buf, size - 1, m);
    release_mdb(m);
    buf[n] = 0;
    return static_cast<int>(strlen(buf));
}

/* Wait without limit for a typed line on our input queue. Returns its length;
 * other input is dropped, and a 243 ends the process. */
int qgets(char *buf, int size)
{
    for (;;) {
        MDB *m = waitformsg(inq);
        if (m->command == CMD_END_TASK) {
            release_mdb(m);
            end_task();
        }
        if (m->command == CMD_TYPED_LINE)
            return store_line(m, buf, size);
        release_mdb(m);
    }
}

/* Whether the monotonic clock has reached deadline. */
static int reached(const struct timespec &deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

/* Poll queue q, a relinq between tries, until a typed line arrives or the
 * given seconds have passed on the monotonic clock, so the wait lasts at
 * least that long (whatever the wall clock does) and at most one pause
 * more. Returns the typed line's MDB, a 243 (which ends the process instead
 * when end_task_here is set), or null on time-out; other input is dropped. */
static MDB *poll_input(int q, int seconds, int end_task_here)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    for (;;) {
        MDB *m = recvmsg(q);
        if (m != nullptr) {
            if (m->command == CMD_END_TASK) {
                if (end_task_here) {
                    release_mdb(m);
                    end_task();
                }
                return m;
            }
            if (m->command == CMD_TYPED_LINE)
                return m;
            release_mdb(m);
        }
        relinq();
        if (reached(deadline))
            return nullptr;
    }
}

/* Wait up to the given seconds for a typed line on our input queue. Returns
 * its length, or -1 on time-out; a 243 ends the process. */
int tqgets(char *buf, int size, int seconds)
{
    MDB *m = poll_input(inq, seconds, 1);
    if (m == nullptr)
        return -1;
    return store_line(m, buf, size);
}

/* Wait up to the given seconds for a typed line on the given queue. Returns
 * CMD_TYPED_LINE with the line stored, CMD_END_TASK when the task is over
 * (the process goes on), or -1 on time-out or for a queue that does not exist. */
int tnqgets(char *buf, int size, int seconds, int queue)
{
    if (queue < 0 || queue >= NUM_QUEUES)
        return -1;
    MDB *m = poll_input(queue, seconds, 0);
    if (m == nullptr)
        return -1;
    if (m->command == CMD_END_TASK) {
        release_mdb(m);
        return CMD_END_TASK;
    }
    store_line(m, buf, size);
    return CMD_TYPED_LINE;
}
