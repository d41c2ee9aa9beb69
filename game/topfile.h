/* The score file qvxt.top: the top-20 table followed by one record per
 * player who has left the game. */
#ifndef QVXT_TOPFILE_H
#define QVXT_TOPFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int TOP_COUNT = 20;
constexpr int TOP_NAME_SIZE = 32;       /* a name, NUL included */
constexpr int TOP_ENTRY_SIZE = 36;
constexpr int SCORE_RECORD_SIZE = 36;
constexpr long TOP_TABLE_SIZE = (long)TOP_COUNT * TOP_ENTRY_SIZE;

/* The file's name in the data directory. */
extern const char TOP_FILE_NAME[];

/* The name of a table slot that no player has taken yet (score 0). */
extern const char TOP_PLACEHOLDER_NAME[];

/* The file:
 *
 *   OFFSET       SIZE  DESCRIPTION
 *   0            720   20 top entries, best score first
 *   720 + 36*k   36    score record k, in the order players first left
 *
 * Top entry (also the layout of the in-memory table):
 *
 *   OFFSET  SIZE  DESCRIPTION
 *   0       4     score, unsigned 32-bit little-endian
 *   4       32    name, NUL-terminated
 *
 * Score record (the fields in the other order):
 *
 *   OFFSET  SIZE  DESCRIPTION
 *   0       32    name, NUL-terminated
 *   32      4     score, unsigned 32-bit little-endian
 *
 * Bytes after a name's terminator mean nothing; the writers here zero them.
 */
struct top_entry {
    uint32_t score;
    char name[TOP_NAME_SIZE];
};
static_assert(offsetof(top_entry, score) == 0, "top entry layout");
static_assert(offsetof(top_entry, name) == 4, "top entry layout");
static_assert(sizeof(top_entry) == TOP_ENTRY_SIZE, "top entry size");

struct score_record {
    char name[TOP_NAME_SIZE];
    uint32_t score;
};
static_assert(offsetof(score_record, name) == 0, "score record layout");
static_assert(offsetof(score_record, score) == 32, "score record layout");
static_assert(sizeof(score_record) == SCORE_RECORD_SIZE, "score record size");

/* Decode the 36-byte top entry at p. Returns 0, or -1 when the name has no
 * terminator in its 32 bytes; the name is then cut to 31 bytes. */
int get_top_entry(const unsigned char *p, top_entry *e);

/* Encode e as the 36-byte top entry at p, zeros after the name. */
void put_top_entry(unsigned char *p, const top_entry *e);

/* Decode the 36-byte score record at p. Returns 0, or -1 when the name has
 * no terminator in its 32 bytes; the name is then cut to 31 bytes. */
int get_score_record(const unsigned char *p, score_record *r);

/* Encode r as the 36-byte score record at p, zeros after the name. */
void put_score_record(unsigned char *p, const score_record *r);

/* Fill the table with placeholder entries. */
void fill_placeholder_tops(top_entry *tops);

/* Read the table from the start of an open score file. Entries that the file
 * does not cover are left zero (score 0, empty name). Returns the number of
 * whole entries read, or -1 when a name has no terminator. */
int read_tops(FILE *fp, top_entry *tops);

/* Encode the table as the 720 bytes at the start of the file. */
void put_tops(unsigned char *table, const top_entry *tops);

/* Write the table at the start of an open score file. Returns 0, or -1. */
int write_tops(FILE *fp, const top_entry *tops);

/* Whether c is a control character, which no user name holds. */
int is_name_control(unsigned char c);

/* Read the score record at the stream's position. Returns SCORE_RECORD_SIZE
 * for a whole record, the bytes read (0 at the end, less than a record for a
 * trailing partial one), or -1 when the record's name has no terminator. */
int read_score_record(FILE *fp, score_record *r);

#endif
