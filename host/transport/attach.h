/*
 * attach.h - the operator's console over a Unix socket in the state
 * directory: `vantord --attach` makes the operator's terminal the console
 * caller of a running host, and `vantord --stop` asks the host to shut
 * down. Only the host's user and root may use the socket.
 *
 * What the client sends is framed: a type byte, a length byte and that many
 * bytes. The host answers a hello or a stop with ACK (or NAK and the
 * reason); after an ACK to a hello it sends the caller's screen as it is.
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
    AF_SIZE = 'W'   /* width and height, as in the hello */
};
constexpr unsigned char ATTACH_ACK = 0x06;
constexpr unsigned char ATTACH_NAK = 0x15;
constexpr size_t ATTACH_PAYLOAD_MAX = 255;

/* What the socket asks of the host. */
struct attach_hooks {
    /* An operator attaches: take c as the console caller and return null,
     * or return why not (c is then turned away). */
    const char *(*console)(conn *c);
    /* An operator asks the host to stop. */
    void (*stop)(unsigned uid);
};

/* The socket's path in a state directory. */
std::string attach_socket_path(const std::string &state_dir);

/* Listen on path, mode 0600, replacing a socket left there by a host that
 * is gone. Returns 0, or -1 with a message for the operator in why. */
int attach_listen(const std::string &path, const attach_hooks &h, std::string *why);
/* Stop listening, remove the socket, and end the connections that asked
 * for a stop (they learn so that the host has gone). */
void attach_close();

/* The client: attach this terminal to the host behind path (stop: ask it to
 * stop and wait until it has gone). Returns the exit status for main. */
int attach_main(const std::string &path, int stop);

#endif
