/*
 * workarea.cpp - the scratch directory of the current line, "node" plus the
 * line number below the BBS's work directory.
 */
#include "door.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* The work area's path holds at most WORK_PATH_SIZE - 1 characters. */
constexpr int WORK_PATH_SIZE = 100;

/* A workdir within the room the header promises gives paths that fit, for
 * every line there is. */
static_assert(CFG_DIR_SIZE - 1 + sizeof "node" - 1 + sizeof "63" <= WORK_PATH_SIZE);

/* Build the work area of line who into path. The configuration field may
 * fill all its bytes without a NUL, so it is read bounded by its size.
 * Returns 0, or -1 when the path does not fit: a cut path would name
 * another directory. */
static int work_area_path(char *path)
{
    int dir_len = static_cast<int>(strnlen(cfg->workdir, WORKDIR_SIZE));
    int n = snprintf(path, WORK_PATH_SIZE, "%.*snode%d", dir_len, cfg->workdir, who);
    return n >= 0 && n < WORK_PATH_SIZE ? 0 : -1;
}

/* Make the work area. Returns 0, or -1 (for example when it exists, or its
 * path is too long). */
int create_work_area()
{
    char path[WORK_PATH_SIZE];
    if (work_area_path(path) != 0)
        return -1;
    return mkdir(path, 0777);
}

/* Remove the work area, which must be empty. Returns 0, or -1. */
int remove_work_area()
{
    char path[WORK_PATH_SIZE];
    if (work_area_path(path) != 0)
        return -1;
    return rmdir(path);
}

/* Remove every file of the work area (subdirectories stay), then change to
 * bbsdir. Returns 0 when the area cannot be opened (the current directory
 * stays), else chdir's result: 0, or -1. A work-area path that is too long,
 * or a bbsdir that fills its whole field with no end, fails with -1 before
 * anything is touched. */
int clear_work_area()
{
    char path[WORK_PATH_SIZE];
    if (work_area_path(path) != 0)
        return -1;
    DIR *d = opendir(path);
    if (d == nullptr)
        return 0;
    size_t bbsdir_len = strnlen(cfg->bbsdir, BBSDIR_SIZE);
    if (bbsdir_len == BBSDIR_SIZE) {
        closedir(d);
        return -1;
    }
    char bbsdir[BBSDIR_SIZE];
    memcpy(bbsdir, cfg->bbsdir, bbsdir_len + 1);

    int fd = dirfd(d);
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        unlinkat(fd, e->d_name, 0);
    }
    closedir(d);
    return chdir(bbsdir);
}

/* Make the work area the current directory. Returns 1 on success, else 0. */
int change_to_work_area()
{
    char path[WORK_PATH_SIZE];
    if (work_area_path(path) != 0)
        return 0;
    return chdir(path) == 0 ? 1 : 0;
}
