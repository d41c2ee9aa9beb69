/*
 * msgutl.cpp - the BBS's indexed message files: numbered screen texts in
 * three forms (plain text, ANSI, RIP), each file led by a table of offsets.
 * Every failure here ends the process through catastro.
 */
#include "door.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

constexpr int MSG_FORMS = 3;
constexpr int MSG_COUNT = 588;                 /* messages 0 to 587 */
constexpr int MSG_TABLE = MSG_COUNT + 1;       /* their offsets and the end mark */
constexpr int MSG_TABLE_BYTES = 4 * MSG_TABLE; /* 2356 */
constexpr int32_t MSG_MAX_LEN = 8191;
constexpr int32_t MSG_NO_END = 20000;          /* length of a message with no larger offset */
constexpr int MSG_PATH_SIZE = 100;

static const char *const msg_file_names[MSG_FORMS] = {"msgtext.idx", "msgansi.idx", "msgrip.idx"};

/* A bbsdir within the room the header promises gives paths that fit. */
static_assert(CFG_DIR_SIZE - 1 + sizeof "msgtext.idx" <= MSG_PATH_SIZE);
static_assert(sizeof "msgansi.idx" == sizeof "msgtext.idx" && sizeof "msgrip.idx" < sizeof "msgtext.idx");

/* Room for an error text: the longest path there can be, and the words. */
constexpr int FAIL_TEXT_SIZE = BBSDIR_SIZE + 64;

/* One open message file: its descriptor, its offset table, and the length
 * of each message computed from the table. */
struct message_file {
    int fd;
    int32_t offsets[MSG_TABLE];
    int32_t lengths[MSG_TABLE];
};

static message_file msg_files[MSG_FORMS] = {{-1, {}, {}}, {-1, {}, {}}, {-1, {}, {}}};
static int files_are_open;

/* Print text in the fatal-error frame on standard error and exit with status 0. */
void catastro(const char *text)
{
    fprintf(stderr, "\r\nERROR : %s\r\nCan't continuue!\r\n", text);
    exit(0);
}

/* catastro with a formatted text. */
[[noreturn]] static void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char *fmt, ...)
{
    char text[FAIL_TEXT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    catastro(text);
}

/* A little-endian signed 32-bit value. */
static int32_t get4(const unsigned char *p)
{
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    int32_t s;
    memcpy(&s, &v, sizeof s);
    return s;
}

/* Read up to size bytes. Returns the count read, or -1 when the first read
 * failed; a failure after some bytes ends the read with what it has. */
static ssize_t read_upto(int fd, void *dst, size_t size)
{
    size_t have = 0;
    while (have < size) {
        ssize_t r = read(fd, static_cast<char *>(dst) + have, size - have);
        if (r > 0)
            have += static_cast<size_t>(r);
        else if (r == 0)
            break;
        else if (errno != EINTR)
            return have == 0 ? -1 : static_cast<ssize_t>(have);
    }
    return static_cast<ssize_t>(have);
}

/* Open the file at path as message form form (a form above 2, or negative,
 * is form 0) and compute every message's length; ends the process when the
 * file cannot be opened or read or holds a message over 8191 bytes. */
void opnmsg_file(int form, const char *path)
{
    message_file &f = msg_files[static_cast<unsigned>(form) < MSG_FORMS ? form : 0];
    int fd = open(path, O_RDONLY);
    if (fd == -1)
        fd = open(path, O_RDONLY);
    if (fd == -1)
        fail("INIMSG: CAN'T OPEN %s FOR INPUT", path);
    if (f.fd != -1)
        close(f.fd);
    f.fd = fd;

    /* A short table leaves the missing entries 0; a failed read leaves them all 0. */
    unsigned char raw[MSG_TABLE_BYTES] = {};
    if (read_upto(fd, raw, sizeof raw) == 0)
        fail("INIMSG: CAN'T READ POINTERS IN message file");
    for (int k = 0; k < MSG_TABLE; k++)
        f.offsets[k] = get4(raw + 4 * k);

    /* A message runs to the nearest larger offset anywhere in the table. */
    for (int n = 0; n < MSG_COUNT; n++) {
        int64_t len = MSG_NO_END;
        for (int k = 0; k < MSG_TABLE; k++) {
            int64_t diff = static_cast<int64_t>(f.offsets[k]) - f.offsets[n];
            if (diff > 0 && diff < len)
                len = diff;
        }
        f.lengths[n] = static_cast<int32_t>(len);
    }
    f.lengths[MSG_COUNT] = 0;
    for (int n = 0; n < MSG_COUNT; n++)
        if (f.lengths[n] > MSG_MAX_LEN)
            fail("INIMSG: Message %d too long!\n", n);
}

/* Open the text, ANSI and RIP message files of bbsdir, in that order; ends
 * the process when one of them fails, or when its path does not fit the
 * path buffer (a cut path would open another file). The field may fill all
 * its bytes without a NUL, so it is read bounded by its size. */
void opnmsg()
{
    int dir_len = static_cast<int>(strnlen(cfg->bbsdir, BBSDIR_SIZE));
    for (int form = 0; form < MSG_FORMS; form++) {
        char path[MSG_PATH_SIZE];
        int n = snprintf(path, sizeof path, "%.*s%s", dir_len, cfg->bbsdir, msg_file_names[form]);
        if (n < 0 || n >= MSG_PATH_SIZE)
            fail("INIMSG: CAN'T OPEN %.*s%s FOR INPUT", dir_len, cfg->bbsdir, msg_file_names[form]);
        opnmsg_file(form, path);
    }
    files_are_open = 1;
}

/* Copy message n of form form (form 0 for a form above 2) into out and
 * terminate it; out must hold 8192 bytes. Opens the files on the first call.
 * Ends the process when n is above 587 or the message cannot be read. A
 * file that ends early gives a message zero-filled to its length. */
void getmsg(unsigned form, unsigned n, char *out)
{
    if (!files_are_open)
        opnmsg();
    if (n >= MSG_COUNT)
        fail("GETMSG: MESSAGE NO. %d OUT OF RANGE", static_cast<int>(n));
    if (form >= MSG_FORMS)
        form = 0;
    const message_file &f = msg_files[form];
    if (lseek(f.fd, f.offsets[n], SEEK_SET) == -1)
        fail("GETMSG: ERROR SEEKING MESSAGE NO. %d", static_cast<int>(n));
    size_t len = static_cast<size_t>(f.lengths[n]);
    ssize_t got = read_upto(f.fd, out, len);
    if (got < 0)
        fail("GETMSG: ERROR SEEKING MESSAGE NO. %d", static_cast<int>(n));
    memset(out + got, 0, len - static_cast<size_t>(got) + 1);
}

/* Close the message files that are open; a later getmsg opens them again. */
void close_msg_file()
{
    for (message_file &f : msg_files) {
        if (f.fd != -1)
            close(f.fd);
        f.fd = -1;
    }
    files_are_open = 0;
}
