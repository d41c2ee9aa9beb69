/*
 * files.h - files for the tests: scratch directories, whole-file reads and
 * writes, and the places of the build and the source tree.
 */
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>

/* A directory of the test's own under /tmp, removed with all it holds
 * unless keep is set (to leave a failed test's files for a look). */
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    /* A path inside it. */
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
    bool keep = false;
};

/* Remove path and everything below it, symbolic links not followed.
 * Returns false when path is missing or anything could not be removed. */
bool remove_tree(const std::string &path);

/* The whole of a file, or an empty string when it cannot be read. */
std::string read_file(const std::string &path);
/* Write the whole of a file with the given mode. Returns false on failure. */
bool write_file(const std::string &path, const std::string &data, unsigned mode = 0644);

/* Copy the program at from into dir as a file every user may run, and open
 * dir to every user (mode 0755): a test that runs a program as another user
 * runs this copy, which that user reaches wherever the checkout lies.
 * Returns the copy's path, or an empty string when the copy failed. */
std::string copy_for_every_user(const scratch_dir &dir, const std::string &from);

/* A path inside the build tree (QVXT_BUILD_DIR) or the source tree
 * (QVXT_SOURCE_DIR). */
std::string build_path(const std::string &rel);
std::string source_path(const std::string &rel);

#endif
