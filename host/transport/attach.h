/*
 * attach.h - the operator's console over a Unix socket in the state
 * directory: `vantord --attach` makes the operator's terminal the console
 * caller of a running host, and `vantord --stop` asks the host to shut
 * down. Only the host's user and root may use the socket. The host listens
 * on it (mode 0600) from its start, replacing a socket left by a host that
 * is gone, and at its exit removes it and ends the connections that asked
 * for a stop and the console's during the shutdown (they learn so that the
 * host has gone; a console that is left while the host goes on is closed
 * at once).
 *
 * What the client sends is framed: a type byte, a length byte and that many
 * bytes. The host answers a hello or a stop with ACK (or NAK and the
 * reason); after an ACK to a hello it sends the caller's screen as it is.
 * A who is answered with ACK and the line table as `vantord --who` prints
 * it, and the host then closes: that is how --who reaches a host whose
 * segment is in an IPC namespace of its own (a service's).
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_ATTACH_H
#define HOST_TRANSPORT_ATTACH_H

#include "transport/transport.h"

#include <string>

enum attach_frame {
    AF_HELLO = 'A', /* width (2 bytes, little-endian), height (2), ANSI (1) */
    AF_STOP = 'S',  /* no payload */
    AF_DATA = 'D',  /* typed bytes */
    AF_SIZE = 'W',  /* width and height, as in the hello */
    AF_WHO = '?'    /* no payload */
};
constexpr unsigned char ATTACH_ACK = 0x06;
constexpr unsigned char ATTACH_NAK = 0x15;
constexpr size_t ATTACH_PAYLOAD_MAX = 255;

/* The socket's path in a state directory. */
std::string attach_socket_path(const std::string &state_dir);

/* The client: attach this terminal to the host behind path (stop: ask it to
 * stop and wait until it has gone). Returns the exit status for main. */
int attach_main(const std::string &path, int stop);

/* The client of a who: print the line table of the host behind path.
 * Returns 0; 1 after saying why the host there would not answer or is not
 * to be trusted; or 2, saying nothing, when no host listens there or the
 * socket is not ours to use (the caller may then read the segment). */
int attach_who(const std::string &path);

#endif
