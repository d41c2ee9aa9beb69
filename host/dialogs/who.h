/*
 * who.h - vantord --who: the line table of the host that runs on this
 * machine, read from its segment.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_WHO_H
#define HOST_DIALOGS_WHO_H

#include <string>

/* Print the lines of the running host, after its state directory when it
 * is known (empty: not). Returns the exit status: 0, or 1 when no BBS runs
 * (or its segment cannot be read). */
int who_main(const std::string &state_dir);

#endif
