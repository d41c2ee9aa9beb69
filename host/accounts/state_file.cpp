/*
 * state_file.cpp - the state directory's line files as they are read.
 */
#include "accounts/state_file.h"

#include "atomic_file.h"
#include "base/log.h"
#include "base/ownership.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Read the whole file into data; a missing file reads as empty. It must be
 * this user's alone (owned_file_check), never a symbolic link. Returns 0,
 * or -1 with errno set (and wrong, when the file is not the user's alone). */
static int read_file(int dir_fd, const std::string &path, const char *name, off_t max, std::string *data,
                     std::string *wrong)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    int err = 0;
    if (owned_file_check(fd, path, FILE_SECRET, wrong) != 0)
        err = EPERM;
    else if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_size > max)
        err = EFBIG;
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        data->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

/* Keep the damaged file as it was, beside it, under a name no other copy
 * has. Returns the name, or an empty string (errno set). */
static std::string keep_damaged_copy(int dir_fd, const char *name, const std::string &data)
{
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int i = 0; i < 100; i++) {
        std::string copy = std::string(name) + ".damaged-" + stamp + (i == 0 ? "" : "." + std::to_string(i));
        if (faccessat(dir_fd, copy.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        return atomic_write_text(dir_fd, copy.c_str(), 0600, 0, data.data(), data.size()) == 0 ? copy
                                                                                             : std::string();
    }
    errno = EEXIST;
    return std::string();
}

/* Hand every line of data to take. Returns the number of damaged lines. */
static int take_lines(const char *name, const std::string &data, state_line_taker take, void *ctx)
{
    int damaged = 0;
    size_t start = 0;
    for (int lineno = 1; start < data.size(); lineno++) {
        size_t nl = data.find('\n', start);
        std::string text = data.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? data.size() : nl + 1;
        if (text.empty() || (lineno == 1 && text[0] == '#'))
            continue;
        const char *why = text.find('\0') != std::string::npos ? "it holds a NUL byte" : take(text, ctx);
        if (why != nullptr) {
            log_event(LOG_HOST, "%s file line %d is damaged (%s); skipped", name, lineno, why);
            damaged++;
        }
    }
    return damaged;
}

int state_file_load(int dir_fd, const std::string &dir, const char *name, off_t max, state_line_taker take,
                    void *ctx, std::string *why)
{
    /* What a rewrite cut short left behind is never the file. */
    unlinkat(dir_fd, (std::string(name) + ATOMIC_TEMP_SUFFIX).c_str(), 0);
    std::string data, wrong, path = dir + "/" + name;
    if (read_file(dir_fd, path, name, max, &data, &wrong) != 0) {
        *why = !wrong.empty() ? wrong
                              : "cannot read " + path + ": " +
                                    (errno == ELOOP ? std::string("it is a symbolic link") : std::string(strerror(errno)));
        return -1;
    }
    int damaged = take_lines(name, data, take, ctx);
    if (damaged == 0)
        return 0;
    std::string copy = keep_damaged_copy(dir_fd, name, data);
    if (copy.empty()) {
        *why = "cannot keep a copy of the damaged " + std::string(name) + " file in " + dir + ": " + strerror(errno);
        return -1;
    }
    log_event(LOG_HOST, "%s file: %d damaged line%s skipped; the file as it was is kept as %s/%s", name, damaged,
              damaged == 1 ? "" : "s", dir.c_str(), copy.c_str());
    return 0;
}

/* What state_file_write hands atomic_write. */
struct fill_call {
    atomic_writer fill;
    int crash_hook;
};

/* The caller's fill, then the crash hook once all is written. */
static int fill_then_crash(FILE *fp, void *arg)
{
    const fill_call *f = static_cast<const fill_call *>(arg);
    int rc = f->fill(fp, nullptr);
    if (rc == 0 && f->crash_hook && fflush(fp) == 0)
        raise(SIGKILL);
    return rc;
}

int state_file_write(int dir_fd, const std::string &dir, const char *name, const char *what, atomic_writer fill,
                     int crash_hook)
{
    fill_call f{fill, crash_hook};
    if (atomic_write(dir_fd, name, 0600, 0, fill_then_crash, &f) != 0) {
        log_event(LOG_HOST, "cannot write the %s file in %s: %s", what, dir.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}
