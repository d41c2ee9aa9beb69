/*
 * install.cpp - where an installed vantord finds the rest, and the game's
 * data directory it fills.
 */
#include "base/install.h"

#include "atomic_file.h"
#include "base/log.h"
#include "base/paths.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Where an installed vantord finds the rest, relative to its prefix (the
 * directory above its bin/); the build sets them. */
#ifndef QVXT_BIN_REL
#define QVXT_BIN_REL "bin"
#endif
#ifndef QVXT_DOORS_REL
#define QVXT_DOORS_REL "lib/qvxt"
#endif
#ifndef QVXT_SHARE_REL
#define QVXT_SHARE_REL "share/qvxt"
#endif

std::string installed_prefix()
{
    std::string exe = program_path();
    std::string bin = "/" + std::string(QVXT_BIN_REL) + "/vantord";
    if (exe.size() <= bin.size() || exe.compare(exe.size() - bin.size(), bin.size(), bin) != 0)
        return "";
    std::string prefix = exe.substr(0, exe.size() - bin.size());
    if (access((installed_doors_dir(prefix) + "/playqvxt").c_str(), X_OK) != 0)
        return "";
    return prefix;
}

std::string installed_doors_dir(const std::string &prefix) { return prefix + "/" QVXT_DOORS_REL; }

std::string installed_share_dir(const std::string &prefix) { return prefix + "/" QVXT_SHARE_REL; }

/* Copy what the descriptor *arg reads to fp. Returns 0, or -1 with errno
 * set. */
static int copy_from(FILE *fp, void *arg)
{
    int in = *static_cast<const int *>(arg);
    char buf[65536];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0 || fwrite(buf, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n))
            return -1;
    }
    return 0;
}

/* Copy a file into place whole, so that a failed copy leaves no part of a
 * file that a next start would take as whole. Returns 0, or -1 with errno
 * set. */
static int copy_file(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in == -1)
        return -1;
    int rc = atomic_write(AT_FDCWD, to.c_str(), 0644, 0, copy_from, &in);
    int err = errno;
    close(in);
    errno = err;
    return rc;
}

int prepare_data_dir(const std::string &prefix, const std::string &data, std::string *why)
{
    std::string share = installed_share_dir(prefix) + "/";
    if (mkdir(data.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "cannot make the game's data directory " + data + ": " + strerror(errno);
        return -1;
    }
    DIR *s = opendir(share.c_str());
    for (struct dirent *e; s != nullptr && (e = readdir(s)) != nullptr;) {
        struct stat st;
        std::string from = share + e->d_name, to = data + e->d_name;
        if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || lstat(to.c_str(), &st) == 0)
            continue;
        if (copy_file(from, to) != 0) {
            *why = "cannot copy " + from + " into " + data + ": " + strerror(errno);
            closedir(s);
            return -1;
        }
        log_event(LOG_HOST, "the game's data directory got %s from %s", e->d_name, share.c_str());
    }
    if (s != nullptr)
        closedir(s);
    struct stat st;
    std::string daemon = data + "qvxt";
    if (lstat(daemon.c_str(), &st) != 0 &&
        symlink((installed_doors_dir(prefix) + "/qvxt").c_str(), daemon.c_str()) != 0) {
        *why = "cannot link the game's daemon into " + data + ": " + strerror(errno);
        return -1;
    }
    return 0;
}
