/*
 * requests.cpp - the requests a door sends to the BBS on its request queue,
 * the raw text send to any queue, and the BBS's version text.
 */
#include "door.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

/* Queue a request without text for the line on the BBS queue. Returns 1 when
 * it was sent, 0 when no MDB was free. */
static int request(int command, int line)
{
    MDB *m = a_mdb();
    if (m == nullptr)
        return 0;
    m->command = static_cast<int16_t>(command);
    m->line = static_cast<int16_t>(line);
    message_out(BBS_QUEUE, m);
    return 1;
}

/* Ask the BBS to log the line off. */
void bbs_logoff(int line) { request(CMD_LOGOFF, line); }

/* Ask the BBS to put the line into text mode. */
void settextmode(int line) { request(CMD_TEXT_MODE, line); }

/* Ask the BBS to put the line into binary mode. */
void setbinarymode(int line) { request(CMD_BINARY_MODE, line); }

/* Ask the BBS to discard the line's pending input. */
void clear_input_buffer(int line) { request(CMD_CLEAR_INPUT, line); }

/* Set the echo of the current line: 0 off, 2 the BBS's second mode, any other on. */
void setecho(int mode)
{
    int command = mode == 0 ? CMD_ECHO_OFF : mode == 2 ? CMD_ECHO_MASKED : CMD_ECHO_ON;
    request(command, who);
}

/* Send a formatted line for the BBS log, cut at WRKBUF_SIZE - 1 characters.
 * Nothing is formatted or sent when no MDB is free, and nothing is sent when
 * the buffers cannot hold the whole line, as with send_bbslog. */
void send_lprintf(const char *fmt, ...)
{
    MDB *m = a_mdb();
    if (m == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (vsnprintf(wrkbuf, sizeof wrkbuf, fmt, ap) < 0)
        wrkbuf[0] = 0;
    va_end(ap);
    int len = static_cast<int>(strlen(wrkbuf));
    if (copy_to_buffers(wrkbuf, len, m) != len) {
        release_mdb(m);
        return;
    }
    m->line = static_cast<int16_t>(who);
    m->command = CMD_LOG;
    message_out(BBS_QUEUE, m);
}

/* Ask the BBS to send a message for the line, then yield; without a free MDB
 * it returns at once. */
void bbs_sendmsg(int line, int value)
{
    MDB *m = a_mdb();
    if (m == nullptr)
        return;
    m->command = CMD_SENDMSG;
    m->line = static_cast<int16_t>(line);
    m->value = static_cast<int16_t>(value);
    message_out(BBS_QUEUE, m);
    relinq();
}

/* Ask the BBS to save the current line's account. */
void bbs_save_acct() { request(CMD_SAVE_ACCT, who); }

/* Put the text with its NUL on any queue as a 201 from the current line.
 * Returns the text's length without the NUL; 0 when no MDB was free, the
 * buffers could not hold the whole text and its NUL (its readers rely on the
 * NUL), or the queue does not exist, and then nothing is sent. */
int sendtoq(const char *text, int queue)
{
    if (queue < 0 || queue >= NUM_QUEUES)
        return 0;
    MDB *m = a_mdb();
    if (m == nullptr)
        return 0;
    int len = static_cast<int>(strlen(text));
    if (copy_to_buffers(text, len + 1, m) != len + 1) {
        release_mdb(m);
        return 0;
    }
    m->command = CMD_TEXT;
    m->line = static_cast<int16_t>(who);
    /* A page-end flag left by the MDB's last user would make the BBS pause
     * a line's screen for no reason. */
    m->extra = 0;
    message_out(queue, m);
    return len;
}

/* Copy the BBS's version text into out (at least VERSION_SIZE bytes),
 * NUL-terminated. Returns its length, never more than VERSION_SIZE - 1. */
int getversion(char *out)
{
    const char *v = segment()->version;
    int n = static_cast<int>(strnlen(v, VERSION_SIZE - 1));
    memcpy(out, v, static_cast<size_t>(n));
    out[n] = 0;
    return n;
}
