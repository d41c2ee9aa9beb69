/*
 * ipc_squatter.cpp - a local user who takes the BBS's IPC keys before it
 * starts: it makes the semaphore set and the segment, open to all, with
 * the lock held, says "ready", and waits until it is killed.
 */
#include "door.h"

#include <cstdio>
#include <initializer_list>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

int main()
{
    int sid = semget(SEM_KEY, SEM_COUNT, IPC_CREAT | 0666);
    int id = shmget(SHM_KEY, SHM_SIZE, IPC_CREAT | 0666);
    if (sid == -1 || id == -1) {
        perror("ipc_squatter");
        return 1;
    }
    /* As a BBS's would look: running, and the queue lock taken. */
    for (int n : {SEM_ACTIVE, SEM_LOCK})
        semctl(sid, n, SETVAL, 0);
    printf("ready\n");
    fflush(stdout);
    pause();
    return 0;
}
