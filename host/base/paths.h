/*
 * paths.h - where vantord finds the rest of the system: the build tree it
 * runs from (build/host/vantord), or the install around it; and paths made
 * absolute.
 *
 * Layer: base
 */
#ifndef HOST_BASE_PATHS_H
#define HOST_BASE_PATHS_H

#include <string>

/* The path of this program, or an empty string when it cannot be read. */
std::string program_path();

/* The build tree: two levels above this program (build/host/vantord). */
std::string build_tree();

/* path as an absolute path (its symbolic links resolved where it exists),
 * so that it holds from any working directory. */
std::string absolute_path(const std::string &path);

#endif
