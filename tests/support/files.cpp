/*
 * files.cpp - files for the tests.
 */
#include "files.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Gives each scratch_dir object a uniquely named directory and reads, writes, copies and removes
// files for the tests. When mkdtemp fails, path stays empty and the destructor removes nothing.
// Build and source paths come from environment variables, or start at the current directory when
// those are unset.
scratch_dir::scratch_dir()
{
    char tmpl[] = "/tmp/qvxt-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        path = tmpl;
}

scratch_dir::~scratch_dir()
{
    if (!path.empty() && !keep)
        remove_tree(path);
}

bool remove_tree(const std::string &path)
{
    // FTW_DEPTH visits a directory's contents before the directory itself, since remove deletes
    // only empty directories. A nonzero result from remove ends the walk.
    return nftw(
               path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
               FTW_DEPTH | FTW_PHYS) == 0;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_file(const std::string &path, const std::string &data, unsigned mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd == -1)
        return false;
    // The umask cuts the mode given to open, and an existing file keeps its old one; fchmod sets
    // it exactly.
    bool ok = fchmod(fd, mode) == 0;
    for (size_t off = 0; ok && off < data.size();) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        ok = n > 0;
        // A write may take only part of the data, so the next one starts at the new offset.
        off += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return close(fd) == 0 && ok;
}

std::string copy_for_every_user(const scratch_dir &dir, const std::string &from)
{
    std::string program = read_file(from);
    std::string to = dir.file(from.substr(from.rfind('/') + 1));
    if (program.empty() || chmod(dir.path.c_str(), 0755) != 0 || !write_file(to, program, 0755))
        return "";
    return to;
}

static std::string tree_path(const char *var, const std::string &rel)
{
    const char *b = getenv(var);
    return std::string(b != nullptr ? b : ".") + "/" + rel;
}

std::string build_path(const std::string &rel) { return tree_path("QVXT_BUILD_DIR", rel); }

std::string source_path(const std::string &rel) { return tree_path("QVXT_SOURCE_DIR", rel); }
