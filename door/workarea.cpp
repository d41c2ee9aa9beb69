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

constexpr int WORK_PATH_SIZE = 100;

/* The configuration fields may fill all their bytes without a NUL, so they are
 * read bounded; the longest path (a full workdir, "node", the most negative
 * line number) then always fits the path buffer. */
static_assert(CFG_DIR_SIZE + sizeof "node" - 1 + sizeof "-2147483648" <= WORK_PATH_SIZE);
static_assert(sizeof(int) == 4);

/* The length of a configuration directory field, at most its size. */
static int field_len(const char *field) { return static_cast<int>(strnlen(field, CFG_DIR_SIZE)); }

/* The work area of line who. */
static void work_area_path(char *path)
{
    snprintf(path, WORK_PATH_SIZE, "%.*snode%d", field_len(cfg->workdir), cfg->workdir, who);
}

/* Make the work area. Returns 0, or -1 (for example when it exists). */
int create_work_area()
{
    char path[WORK_PATH_SIZE];
    work_area_path(path);
    return mkdir(path, 0777);
}

/* Remove the work area, which must be empty. Returns 0, or -1. */
int remove_work_area()
{
    char path[WORK_PATH_SIZE];
    work_area_path(path);
    return rmdir(path);
}

/* Remove every file of the work area (subdirectories stay), then change to
 * bbsdir. Returns 0 when the area cannot be opened (the current directory
 * stays), else chdir's result: 0, or -1. */
int clear_work_area()
{
    char path[WORK_PATH_SIZE];
    work_area_path(path);
    DIR *d = opendir(path);
    if (d == nullptr)
        return 0;
    int fd = dirfd(d);
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        unlinkat(fd, e->d_name, 0);
    }
    closedir(d);

    char bbsdir[CFG_DIR_SIZE + 1];
    snprintf(bbsdir, sizeof bbsdir, "%.*s", field_len(cfg->bbsdir), cfg->bbsdir);
    return chdir(bbsdir);
}

/* Make the work area the current directory. Returns 1 on success, else 0. */
int change_to_work_area()
{
    char path[WORK_PATH_SIZE];
    work_area_path(path);
    return chdir(path) == 0 ? 1 : 0;
}
