/*
 * telnet_conn.h - the telnet layer between a caller's socket and its conn,
 * for every way in whose callers speak telnet: the telnet listener's, which
 * opens the negotiation itself, and the local doors' callers on a socket
 * their BBS has negotiated already. libtelnet frames the bytes: 0xFF is
 * escaped on the way out, and the caller's commands are taken out of what
 * it types (a window size among them is taken).
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_TELNET_CONN_H
#define HOST_TRANSPORT_TELNET_CONN_H

#include "transport/sock_conn.h"

#include <cstddef>
#include <string>

struct telnet_t;

/* Where the incoming filter is in the telnet framing. */
enum telnet_frame { FR_DATA, FR_IAC, FR_VERB, FR_SUB, FR_SUB_IAC };

struct telnet_conn : sock_conn {
    telnet_t *tn;
    int cr_out;                /* the last byte written was a CR */
    int naws_seen, ttype_seen; /* negotiation settled, either way */
    telnet_frame frame;        /* the incoming filter's place in the framing */
    unsigned char verb;
    std::string sub;            /* a subnegotiation held back until it is whole */
    size_t sub_len;             /* its length so far, when it is too long to hold */
    int in_recv;                /* libtelnet is working on the caller's bytes */
    unsigned char refused[256]; /* REFUSED_* bits: refusals already sent */
};

/* Give t (its sock_conn filled) its telnet layer. Returns 0, or -1. */
int telnet_conn_init(telnet_conn *t);
/* Start reading the caller's socket through the layer. Returns 0, or -1
 * with errno set. */
int telnet_conn_watch(telnet_conn *t);
/* Ask the caller's terminal for what the host needs of it: WILL ECHO,
 * WILL SGA, DO NAWS, DO TTYPE. */
void telnet_conn_negotiate(telnet_conn *t);
/* The write operation of a telnet conn. */
void telnet_conn_write(conn *c, const char *p, size_t n, int text_mode);
/* Free the layer and close the socket (never shut down: another process
 * may hold the connection too); the transport frees t. */
void telnet_conn_close(telnet_conn *t);

#endif
