/*
 * ssh_relay.h - what an SSH connection's child process and the host say to
 * each other over their socketpair (SOCK_SEQPACKET: one message a packet).
 * The first byte of a packet is its type; numbers are little-endian.
 *
 *   child to host
 *     RELAY_AUTH     method (1), name length (1), name, password
 *     RELAY_SESSION  width (2), height (2), terminal type
 *     RELAY_WINDOW   width (2), height (2)
 *     RELAY_DATA     what the caller typed
 *     RELAY_END      why the connection ended before its session began
 *   host to child
 *     RELAY_VERDICT  verdict (1), pause in ms (4), disconnect text
 *     RELAY_DATA     bytes for the caller's screen
 *
 * The host closing its end ends the connection.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SSH_RELAY_H
#define HOST_TRANSPORT_SSH_RELAY_H

#include <cstddef>

enum relay_type : char {
    RELAY_AUTH = 'A',
    RELAY_SESSION = 'S',
    RELAY_WINDOW = 'W',
    RELAY_DATA = 'D',
    RELAY_END = 'E',
    RELAY_VERDICT = 'V'
};

enum relay_method : char { METHOD_NONE = 'n', METHOD_PASSWORD = 'p' };

/* The largest packet either side sends. */
constexpr size_t RELAY_PACKET_MAX = 16 * 1024;

/* Bytes of a name, a password and a terminal type that the child passes on;
 * a longer one is refused in the child. */
constexpr size_t RELAY_NAME_MAX = 64;
constexpr size_t RELAY_PASSWORD_MAX = 1024;
constexpr size_t RELAY_TERM_MAX = 64;

#endif
