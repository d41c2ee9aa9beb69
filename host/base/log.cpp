/*
 * log.cpp - the host's event log: one line per event on standard output and,
 * when asked, appended to a file.
 */
#include "base/log.h"

#include "base/clock.h"
#include "base/ownership.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <unistd.h>

static FILE *log_file;
static int to_stdout = 1;

/* One address's minute: when it began, the lines logged in it, and those
 * only counted. */
struct budget {
    int64_t start;
    int logged, counted;
};
static std::map<std::string, budget> budgets;
static int64_t first_end = INT64_MAX; /* the end of the minute that ends first */
static int per_address = 5;


int log_open(const std::string &path, std::string *why)
{
    /* The log names callers and their addresses: not for every local user. */
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd == -1) {
        *why = "cannot open the log file " + path + ": " +
               (errno == ELOOP ? std::string("it is a symbolic link") : std::string(strerror(errno)));
        return -1;
    }
    if (owned_file_check(fd, path, FILE_ANY_MODE, why) != 0) {
        close(fd);
        return -1;
    }
    fchmod(fd, 0640);
    log_file = fdopen(fd, "a");
    if (log_file == nullptr) {
        *why = "cannot open the log file " + path + ": " + strerror(errno);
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

/* The address's minute, begun now when it has none running. */
static budget &budget_of(const std::string &addr)
{
    auto it = budgets.find(addr);
    if (it == budgets.end()) {
        int64_t now = now_ms();
        it = budgets.emplace(addr, budget{now, 0, 0}).first;
        first_end = std::min(first_end, now + LOG_WINDOW_MS);
    }
    return it->second;
}

void log_set_budget(int n) { per_address = n; }

int log_budget(const std::string &addr)
{
    budget &b = budget_of(addr);
    if (b.logged < per_address) {
        b.logged++;
        return 1;
    }
    b.counted++;
    return 0;
}

int64_t log_budget_next() { return first_end; }

void log_budget_flush()
{
    int64_t now = now_ms(), next = INT64_MAX;
    for (auto it = budgets.begin(); it != budgets.end();) {
        const budget &b = it->second;
        if (now < b.start + LOG_WINDOW_MS) {
            next = std::min(next, b.start + LOG_WINDOW_MS);
            ++it;
            continue;
        }
        if (b.counted > 0)
            log_event(LOG_HOST, "%d more connections and refusals from %s in the last minute (not logged one by one)",
                      b.counted, it->first.c_str());
        it = budgets.erase(it);
    }
    first_end = next;
}

static void log_text(int line, const char *text);

void log_eventv(int line, const char *fmt, va_list ap)
{
    char text[2048];
    vsnprintf(text, sizeof text, fmt, ap);
    log_text(line, text);
}

void log_event(int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_eventv(line, fmt, ap);
    va_end(ap);
}

/* Write one line: the time, the line's number, and the text shown safe. */
static void log_text(int line, const char *text)
{
    char clean[4 * 2048 + 1], stamp[32], where[16];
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
