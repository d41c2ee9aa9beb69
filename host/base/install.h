/*
 * install.h - an installed vantord: the prefix it runs from, the places
 * below it, and the game's data directory it fills from there.
 *
 * Layer: base
 */
#ifndef HOST_BASE_INSTALL_H
#define HOST_BASE_INSTALL_H

#include <string>

/* The install prefix vantord runs from, or empty when it runs from a build
 * tree: an installed one is PREFIX/bin/vantord beside PREFIX/lib/qvxt/. */
std::string installed_prefix();

/* Where the installed door programs are, and the shared files. */
std::string installed_doors_dir(const std::string &prefix);
std::string installed_share_dir(const std::string &prefix);

/* An installed game's data directory is written to (scores), so it is not
 * the read-only share/qvxt/: the first start makes it and fills it with
 * copies of what is there, and every start copies a file it lacks (one a
 * newer install brought) but never over one that is there, the operator's
 * own questions perhaps. It holds a link to the daemon, which the launcher
 * starts from it. Returns 0, or -1 with why. */
int prepare_data_dir(const std::string &prefix, const std::string &data, std::string *why);

#endif
