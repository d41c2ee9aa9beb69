/*
 * doors.h - the door table and the door lifecycle: start a door on its
 * line's pty (registered with the child registry, which hands its end back
 * here), and end a door whose caller has gone (243, then SIGHUP, SIGTERM
 * and SIGKILL).
 *
 * Layer: lines
 */
#ifndef HOST_LINES_DOORS_H
#define HOST_LINES_DOORS_H

#include "lines/line.h"

#include <string>
#include <vector>

struct door_entry {
    char key;
    std::string title;
    std::string command;
};

/* The menu's doors, in the order they were added. */
const std::vector<door_entry> &doors_list();
/* Set up the default entry from the binary's place and the data directory. */
void doors_default(const std::string &data_dir);
/* The data directory of the default entry's game, ending in '/'. */
const std::string &doors_game_dir();
/* Add or replace an entry from "KEY:Title:COMMAND". Returns 0, or -1 with
 * the reason in why. */
int doors_add(const char *spec, std::string *why);
const door_entry *door_find(char key);
/* Run a door on the caller's line. Returns 0, or -1 when it could not start
 * (the caller has been told why). */
int door_start(line *ln, const door_entry *d);
/* The caller left while a door runs: send its 243 and start the schedule. */
void door_hangup(line *ln);
/* Shutdown: every running door gets its 243 and the same schedule. */
void doors_stop_all();
/* Move the hang-up schedules on. */
void doors_tick();
/* Nonzero while any door runs. */
int doors_running();
/* The next moment doors_tick has something to do, INT64_MAX for none. */
int64_t doors_next();

#endif
