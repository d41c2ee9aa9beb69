/*
 * requests.h - the host's side of the core: where the pump's text goes,
 * when a line counts as drained, and the requests the core leaves to us.
 *
 * Layer: lines
 */
#ifndef HOST_LINES_REQUESTS_H
#define HOST_LINES_REQUESTS_H

/* Connect the core's hooks to the lines. */
void requests_install();

#endif
