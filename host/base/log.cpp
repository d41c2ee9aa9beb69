/*
 * log.cpp - the host's event log: one line per event on standard output and,
 * when asked, appended to a file.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

static FILE *log_file;
static int to_stdout = 1;

int log_open(const char *path)
{
    /* The log names callers and their addresses: not for every local user. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd == -1)
        return -1;
    log_file = fdopen(fd, "a");
    if (log_file == nullptr) {
        close(fd);
        return -1;
    }
    setvbuf(log_file, nullptr, _IOLBF, 0);
    return 0;
}

void log_to_stdout(int on) { to_stdout = on; }

/* Copy text into out with every byte outside printable ASCII shown as \xNN. */
static void escape_text(const char *text, char *out, size_t room)
{
    static const char hex[] = "0123456789abcdef";
    size_t o = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0 && o + 5 < room; p++) {
        if (*p >= 32 && *p < 127) {
            out[o++] = static_cast<char>(*p);
        } else {
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = hex[*p >> 4];
            out[o++] = hex[*p & 15];
        }
    }
    out[o] = 0;
}

void log_event(int line, const char *fmt, ...)
{
    char text[2048], clean[4 * sizeof text + 1], stamp[32], where[16];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    escape_text(text, clean, sizeof clean);

    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    if (line == LOG_HOST)
        snprintf(where, sizeof where, "L-");
    else
        snprintf(where, sizeof where, "L%d", line);

    if (to_stdout) {
        printf("%s %s %s\n", stamp, where, clean);
        fflush(stdout);
    }
    if (log_file != nullptr)
        fprintf(log_file, "%s %s %s\n", stamp, where, clean);
}
