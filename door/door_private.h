/*
 * door_private.h - helpers shared by the door library's sources and its
 * tests; not part of the library's interface for doors.
 */
#ifndef DOOR_PRIVATE_H
#define DOOR_PRIVATE_H

#include "door.h"

/* abuf.cpp */

/* Put a chain of MDBs (linked through link) back at the head of queue q, in
 * their order, ahead of whatever arrived on the queue since they were taken. */
void requeue_front(int q, MDB *first);

/* process.cpp */

/* Room of a door's command line and its argument vector (the last entry
 * closes the vector). */
constexpr int CMDLINE_SIZE = 256;
constexpr int CMD_ARGV_SIZE = 20;

/* Split work into words in place: blanks separate words, a word that starts
 * with ' or " runs to the same quote. Fills argv with at most max - 1 words
 * and a closing null entry. Returns the number of words, or -1 when there
 * are more words than that (argv then holds no closing entry). */
int split_command(char *work, char **argv, int max);

/* The largest process id a 16-bit request field carries unchanged. */
constexpr int MAX_REQUEST_PID = 32767;

/* The MDB field of a request that carries a process id. */
enum pid_field { PID_IN_VALUE, PID_IN_EXTRA };

/* Queue a request with command and line on BBS_QUEUE, carrying pid in the
 * given field. A pid that does not fit the field is never cut: nothing is
 * queued and one line saying why goes to the BBS log. Returns 0 when the
 * request was queued, -1 when it was not (pid too large, or no free MDB). */
int send_pid_request(int command, int line, pid_field field, int pid);

#endif
