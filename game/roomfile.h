/* The status file qvxt.room: the room as the daemon last saw it (its
 * process, the question in play, how many were asked and answered right,
 * the lines that play), replaced whole by the daemon whenever it changes and
 * read by the host. */
#ifndef QVXT_ROOMFILE_H
#define QVXT_ROOMFILE_H

#include <cstddef>
#include <string>
#include <vector>

/* The file's name in the data directory. */
extern const char ROOM_FILE_NAME[];

/* A status file is never longer than this; a longer one is damaged. */
constexpr size_t ROOM_FILE_MAX = 1024;

/* The file, one "key value" line each, in this order:
 *
 *   pid 4242          the daemon's process
 *   question 57       the number in the bank of the question in play, 0
 *                     between questions
 *   asked 12          questions taken since the daemon started
 *   right 9           of them answered right
 *   lines 0 3         the lines that have a player, in order (none: "lines")
 */
struct room_status {
    long pid;
    long question, asked, right;
    std::vector<int> lines;
};

/* The text of the file for r. */
std::string format_room_status(const room_status &r);

/* Read the text of a file (n bytes at p) into *r. Returns 0, or -1 when it
 * is not a status file. */
int parse_room_status(const char *p, size_t n, room_status *r);

#endif
