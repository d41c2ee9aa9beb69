/*
 * ownership.cpp - the state directory's and the host's files' owner and
 * mode.
 */
#include "base/ownership.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* A mode as ls shows its octal digits: "0775". */
static std::string octal(mode_t mode)
{
    char text[8];
    // st_mode also carries the file type, so the mask keeps only the permission and special bits:
    // a directory's 040775 prints as 0775.
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

int state_dir_check(const std::string &dir, std::string *why)
{
    // EEXIST is let through, and the checks below decide whether what already stands there may be
    // used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make the state directory " + dir + ": " + strerror(errno);
        return -1;
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        *why = "cannot use the state directory " + dir + ": " + strerror(errno);
        return -1;
    }
    // lstat described the link itself; stat overwrites st with its target, so the type, owner and
    // mode tests below judge what the link leads to. A dangling link fails here.
    if (S_ISLNK(st.st_mode) && stat(dir.c_str(), &st) != 0) {
        *why = "cannot use the state directory " + dir + ": " + strerror(errno);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "the state directory " + dir + " is not a directory";
        return -1;
    }
    if (st.st_uid != geteuid()) {
        *why = "the state directory " + dir + " belongs to uid " + std::to_string(st.st_uid) +
               ", not to this user (uid " + std::to_string(geteuid()) + "): give it to this user (chown " +
               std::to_string(geteuid()) + " " + dir + ") or choose another with --state";
        return -1;
    }
    // Others may still read: 0755 passes, while 0775 is refused for its group write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = "the state directory " + dir + " may be written by others (mode " + octal(st.st_mode) +
               "): take that away with chmod go-w " + dir;
        return -1;
    }
    return 0;
}

int owned_file_check(int fd, const std::string &path, file_privacy privacy, std::string *why)
{
    struct stat st;
    // Asking the descriptor rather than the path ties the answer to the file already open, even if
    // the name now leads elsewhere.
    if (fstat(fd, &st) != 0) {
        *why = "cannot look at " + path + ": " + strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a regular file";
        return -1;
    }
    if (st.st_uid != geteuid()) {
        *why = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
               std::to_string(geteuid()) + "): move it away, or give it to this user";
        return -1;
    }
    int secret = privacy == FILE_SECRET;
    // The mask is 077 for FILE_SECRET and 022 otherwise, so 0640 is refused for a secret file but
    // passes as FILE_PUBLIC. FILE_ANY_MODE skips only this test, not those of type and owner.
    mode_t others = secret ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    if (privacy != FILE_ANY_MODE && (st.st_mode & others)) {
        *why = path + " may be " + (secret ? "read or written" : "written") + " by others (mode " +
               octal(st.st_mode) + "): chmod " + (secret ? "0600 " : "go-w ") + path;
        return -1;
    }
    return 0;
}
