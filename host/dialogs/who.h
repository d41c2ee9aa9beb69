/*
 * who.h - vantord --who: the line table of the host that runs on this
 * machine, asked over its console socket or read from its segment.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_WHO_H
#define HOST_DIALOGS_WHO_H

#include "core/core.h"

#include <string>

/* The table of seg's lines, after state_dir when it is known (empty: not). */
std::string who_table(const bbs_segment *seg, const std::string &state_dir);

/* The running host's own table, which it answers a who with. */
std::string who_here();

/* Print the lines of the running host: asked of the host behind the
 * console socket at socket_path, else read from the segment (then after
 * state_dir, the recorded one, when known). Returns the exit status: 0, or
 * 1 when no BBS runs (or it cannot be read). */
int who_main(const std::string &socket_path, const std::string &state_dir);

#endif
