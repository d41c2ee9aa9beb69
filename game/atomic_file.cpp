/* Replacing a file whole through a temporary file, a sync and a rename. */
#include "atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

const char ATOMIC_TEMP_SUFFIX[] = ".tmp";

/* Sync the directory that holds name, which makes a rename in it last. A
 * failure is not reported: the new file is in place either way. */
static void sync_parent(int dir_fd, const std::string &name)
{
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    int fd = openat(dir_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

/* Give the whole temporary file temp the name name. Returns 0, or -1 with
 * errno set (temp is still there). */
static int put_in_place(int dir_fd, const char *temp, const char *name, int flags)
{
    if ((flags & ATOMIC_NO_REPLACE) == 0)
        return renameat(dir_fd, temp, dir_fd, name);
    /* A link is never made over a file that is there; a rename would be. */
    if (linkat(dir_fd, temp, dir_fd, name, 0) != 0)
        return -1;
    unlinkat(dir_fd, temp, 0);
    return 0;
}

int atomic_write(int dir_fd, const char *name, mode_t mode, int flags, atomic_writer fill, void *arg)
{
    std::string temp = std::string(name) + ATOMIC_TEMP_SUFFIX;
    unlinkat(dir_fd, temp.c_str(), 0);
    int fd = openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd == -1)
        return -1;
    FILE *fp = fdopen(fd, "wb");
    int rc = fp != nullptr && fill(fp, arg) == 0 && fflush(fp) == 0 && !ferror(fp) && fsync(fd) == 0 ? 0 : -1;
    int err = errno;
    if ((fp != nullptr ? fclose(fp) : close(fd)) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc == 0 && put_in_place(dir_fd, temp.c_str(), name, flags) != 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0) {
        unlinkat(dir_fd, temp.c_str(), 0);
        errno = err;
        return -1;
    }
    sync_parent(dir_fd, name);
    return 0;
}

/* What atomic_write_text hands to its writer. */
struct text_span {
    const char *text;
    size_t len;
};

/* Write the span arg to fp. */
static int write_span(FILE *fp, void *arg)
{
    const text_span *s = static_cast<const text_span *>(arg);
    return fwrite(s->text, 1, s->len, fp) == s->len ? 0 : -1;
}

int atomic_write_text(int dir_fd, const char *name, mode_t mode, int flags, const char *text, size_t len)
{
    text_span s{text, len};
    return atomic_write(dir_fd, name, mode, flags, write_span, &s);
}
