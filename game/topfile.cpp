/* The score file qvxt.top: encoding and reading of its records. */
#include "topfile.h"

#include <cstring>

#include "le.h"

// Converts between the packed 36-byte records of the score file and their structs. Both record
// kinds share get_name and put_name for the name and the four-byte helpers for the score,
// differing in which field comes first. read_tops and write_tops seek to the start themselves,
// while read_score_record goes on from where the stream stands, so its caller first seeks past the
// table and then calls it repeatedly.
const char TOP_FILE_NAME[] = "qvxt.top";
const char TOP_PLACEHOLDER_NAME[] = "........";

/* Copy a stored name into dst, always terminated. Returns 0, or -1 when the
 * stored bytes held no terminator. */
static int get_name(const unsigned char *p, char *dst)
{
    memcpy(dst, p, TOP_NAME_SIZE);
    if (memchr(dst, '\0', TOP_NAME_SIZE) == nullptr) {
        // The 32nd byte is given up for the terminator, so the name is usable even when -1 is
        // returned.
        dst[TOP_NAME_SIZE - 1] = '\0';
        return -1;
    }
    return 0;
}

/* Store name in the 32 bytes at p, cut to 31 bytes, zeros after it. */
static void put_name(unsigned char *p, const char *name)
{
    size_t len = strnlen(name, TOP_NAME_SIZE - 1);

    memset(p, 0, TOP_NAME_SIZE);
    memcpy(p, name, len);
}

int get_top_entry(const unsigned char *p, top_entry *e)
{
    e->score = get4byte(p);
    return get_name(p + 4, e->name);
}

void put_top_entry(unsigned char *p, const top_entry *e)
{
    put4byte(p, e->score);
    put_name(p + 4, e->name);
}

int get_score_record(const unsigned char *p, score_record *r)
{
    int status = get_name(p, r->name);

    r->score = get4byte(p + TOP_NAME_SIZE);
    return status;
}

void put_score_record(unsigned char *p, const score_record *r)
{
    put_name(p, r->name);
    put4byte(p + TOP_NAME_SIZE, r->score);
}

void fill_placeholder_tops(top_entry *tops)
{
    for (int i = 0; i < TOP_COUNT; i++) {
        memset(&tops[i], 0, sizeof tops[i]);
        strcpy(tops[i].name, TOP_PLACEHOLDER_NAME);
    }
}

int read_tops(FILE *fp, top_entry *tops)
{
    unsigned char table[TOP_TABLE_SIZE];
    size_t got;
    int whole, i, status = 0;

    memset(tops, 0, sizeof(top_entry) * TOP_COUNT);
    if (fseek(fp, 0, SEEK_SET) != 0)
        return 0;
    got = fread(table, 1, sizeof table, fp);
    // The division drops a trailing partial entry: 100 bytes give 2 entries and the last 28 are
    // ignored.
    whole = (int)(got / TOP_ENTRY_SIZE);
    for (i = 0; i < whole; i++) {
        // A bad name does not stop the loop; the remaining entries are still decoded, and only the
        // result changes.
        if (get_top_entry(table + (size_t)i * TOP_ENTRY_SIZE, &tops[i]) < 0)
            status = -1;
    }
    return status < 0 ? -1 : whole;
}

void put_tops(unsigned char *table, const top_entry *tops)
{
    for (int i = 0; i < TOP_COUNT; i++)
        put_top_entry(table + (size_t)i * TOP_ENTRY_SIZE, &tops[i]);
}

int write_tops(FILE *fp, const top_entry *tops)
{
    unsigned char table[TOP_TABLE_SIZE];

    put_tops(table, tops);
    if (fseek(fp, 0, SEEK_SET) != 0 || fwrite(table, 1, sizeof table, fp) != sizeof table)
        return -1;
    // Flushing brings out a write error still hidden in the stream's buffer.
    return fflush(fp) == 0 ? 0 : -1;
}

int read_score_record(FILE *fp, score_record *r)
{
    unsigned char record[SCORE_RECORD_SIZE];
    size_t got = fread(record, 1, sizeof record, fp);

    memset(r, 0, sizeof *r);
    // r is already zeroed, so a partial record leaves an empty name and score 0.
    if (got < sizeof record)
        return (int)got;
    // The whole record has been consumed here, so after -1 the next call reads the following
    // record.
    if (get_score_record(record, r) < 0)
        return -1;
    return SCORE_RECORD_SIZE;
}

int is_name_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
