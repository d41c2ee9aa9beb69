/*
 * output.cpp - line output: wrapping a text to a caller's screen, staging it
 * and queueing it for the BBS in blocks, and the small entry points around it.
 */
#include "door.h"
#include "door_private.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

/* Widths a caller's account may hold; anything else is repaired to the default. */
static const int WIDTH_MIN = 35;
static const int WIDTH_MAX = 128;
static const int WIDTH_DEFAULT = 80;

/* A piece never holds more bytes than this, before its line end. */
static const int PIECE_LIMIT = 250;

/* The room wrap needs behind a piece: a line end of two bytes and the NUL. */
static const int PIECE_TAIL = 3;

/* The width of a graphics line, one that begins "!|": it is cut only at the limit. */
static const int GRAPHICS_WIDTH = 250;

static const char LINE_FEED = 10;

/* Nonzero for a line the BBS runs: 0 to numlines - 1. */
static int valid_line(int line) { return line >= 0 && line < numlines; }

/* Send text to the line, wrapped to the caller's width, in blocks of at most
 * MAX_BLOCK bytes that each end at a piece boundary. Text for a line out of
 * range or with nobody on it is dropped; so are blocks the pools cannot hold. */
void transmit(int line, const char *text)
{
    if (!valid_line(line))
        return;
    TCB *t = &user[line];
    acct_record *a = &acnt[line];
    if (t->state == 0)
        return;
    if (a->width < WIDTH_MIN || a->width > WIDTH_MAX)
        a->width = WIDTH_DEFAULT;
    int width = a->width;
    int lf = a->linefeed == 'y' ? LINE_FEED : 0;
    int keep = t->ansi != 0;
    int pagelen = t->pagelen;
    if (text == nullptr)
        return;

    const char *p = text;
    int staged = 0;
    int page = 0;
    while (*p != 0) {
        /* The piece is written behind the staged bytes before we know whether
         * it still fits the block, so it must fit the room left in stagebuf. */
        int room = STAGEBUF_SIZE - staged - PIECE_TAIL;
        int limit = room < PIECE_LIMIT ? room : PIECE_LIMIT;
        char *piece = stagebuf + staged;
        int n;
        if (p[0] == '!' && p[1] == '|') {
            page = 0;
            n = wrap(p, piece, GRAPHICS_WIDTH, &p, 1, lf, limit, 1);
        } else {
            n = wrap(p, piece, width, &p, keep, lf, limit, 1);
        }
        if (n == 0)
            continue;
        if (staged + n > MAX_BLOCK) {
            btuxct(line, stagebuf, staged);
            memmove(stagebuf, piece, static_cast<size_t>(n));
            staged = 0;
        }
        staged += n;
        if (pagelen != 0 && ++page == pagelen - 1) {
            if (*p == 0)
                break;
            btuxct(line, stagebuf, staged + PAGE_FLAG_CODE);
            staged = 0;
            page = 0;
        }
    }
    if (staged != 0)
        btuxct(line, stagebuf, staged);
}

/* Queue one block for the line as a 201 MDB. The length code is the byte
 * count (cut to MAX_BLOCK), plus PAGE_FLAG_CODE when the block ends a page.
 * Returns 0; without a free MDB, or for a line out of range, nothing is sent. */
int btuxct(int line, const char *bytes, int lencode)
{
    if (!valid_line(line))
        return 0;
    int count = lencode % PAGE_FLAG_CODE;
    if (count > MAX_BLOCK)
        count = MAX_BLOCK;
    int page_end = lencode >= PAGE_FLAG_CODE ? 1 : 0;
    MDB *m = a_mdb();
    if (m == nullptr)
        return 0;
    copy_to_buffers(bytes, count, m);
    m->command = CMD_TEXT;
    m->line = static_cast<int16_t>(line);
    m->extra = static_cast<int16_t>(page_end);
    m->link = 0;
    queue_mdb(line, m);
    return 0;
}

/* Send text to the current line. */
void send(const char *text) { transmit(who, text); }

/* Send text to the given line. */
void sendtoline(int line, const char *text) { transmit(line, text); }

/* Send text to the current line, then a line end. */
void qputs(const char *text)
{
    transmit(who, text);
    transmit(who, "\r");
}

/* Format into wrkbuf, cut at WRKBUF_SIZE - 1 characters. Returns the length
 * kept; a format error leaves an empty text. */
static int format_work(const char *fmt, va_list ap)
{
    int n = vsnprintf(wrkbuf, sizeof wrkbuf, fmt, ap);
    if (n < 0) {
        wrkbuf[0] = 0;
        return 0;
    }
    return n < WRKBUF_SIZE ? n : WRKBUF_SIZE - 1;
}

/* Send a formatted text to the current line. Returns its length. */
int qprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = format_work(fmt, ap);
    va_end(ap);
    transmit(who, wrkbuf);
    return n;
}

/* Send a formatted text to the given line. Returns its length. */
int qnprintf(int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = format_work(fmt, ap);
    va_end(ap);
    transmit(line, wrkbuf);
    return n;
}

/* Send text to each line of the list. The list ends at its first entry that
 * is negative or not below numlines, or after numlines entries. */
void broadcast(const char *text, const int *lines)
{
    for (int i = 0; i < numlines; i++) {
        if (!valid_line(lines[i]))
            break;
        transmit(lines[i], text);
    }
}

/* Set the page length of the current line; 0 turns paging off. */
void setpagelen(int len) { setnpagelen(who, len); }

/* Set the page length of the given line; a line out of range is ignored. */
void setnpagelen(int line, int len)
{
    if (valid_line(line))
        user[line].pagelen = len;
}

/* Discard the output still queued for the line, then yield. */
void clear_output_buffer(int line)
{
    if (!valid_line(line))
        return;
    clean_queue(line);
    relinq();
}

/* Ask the BBS to report when the line's output has drained and wait for its
 * 244 on our input queue; the caller releases the returned MDB. Lines typed
 * meanwhile are put back at the head of the queue, in their order, for the
 * next read; other input arriving meanwhile is dropped, and a 243 ends the
 * process. Returns null at once when no MDB is free. */
MDB *waitforempty(int line)
{
    MDB *m = a_mdb();
    if (m == nullptr)
        return nullptr;
    m->command = CMD_REPORT_DRAINED;
    m->line = static_cast<int16_t>(line);
    message_out(BBS_QUEUE, m);
    relinq();
    MDB *typed = nullptr, *typed_last = nullptr;
    for (;;) {
        m = waitformsg(inq);
        if (m->command == CMD_END_TASK) {
            release_mdb(typed);
            release_mdb(m);
            end_task();
        }
        if (m->command == CMD_DRAINED) {
            requeue_front(inq, typed);
            return m;
        }
        if (m->command != CMD_TYPED_LINE) {
            release_mdb(m);
            continue;
        }
        if (typed_last == nullptr)
            typed = m;
        else
            typed_last->link = to_link(m);
        typed_last = m;
    }
}
