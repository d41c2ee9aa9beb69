/*
 * paths.cpp - where vantord runs from.
 */
#include "base/paths.h"

#include <cstdlib>
#include <unistd.h>

std::string program_path()
{
    char path[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string build_tree()
{
    std::string path = program_path();
    // Each pass cuts the last component: /opt/v/build/host/vantord becomes /opt/v/build/host, then
    // /opt/v/build.
    for (int up = 0; up < 2; up++) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return "..";
        path.erase(slash);
    }
    return path.empty() ? "/" : path;
}

std::string absolute_path(const std::string &path)
{
    // realpath allocates its result, hence the free. It fails for a path that does not exist, and
    // the fallback below leaves any ".." in place.
    char *real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
        std::string out = real;
        free(real);
        return out;
    }
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".") + "/" + path;
}
