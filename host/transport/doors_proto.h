/*
 * doors_proto.h - what qvxt-door, run by other BBS software on this machine
 * for its caller, and the host say to each other over the doors socket
 * (doors.sock in the state directory; SOCK_SEQPACKET: one message a
 * packet). The first byte of a packet is its type.
 *
 *   qvxt-door to host
 *     DOOR_HELLO    the caller, as door_hello says, in "key=value" lines;
 *                   with the caller's socket (SCM_RIGHTS) when the caller
 *                   is on one
 *     DOOR_DATA     what the caller typed, for a caller whose bytes are
 *                   relayed
 *   host to qvxt-door
 *     DOOR_WELCOME  the caller has a line: the visit has begun
 *     DOOR_REFUSED  the caller is turned away, and one line saying why
 *     DOOR_DATA     bytes for a relayed caller's screen
 *
 * Either side closing its end ends the visit.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_DOORS_PROTO_H
#define HOST_TRANSPORT_DOORS_PROTO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

enum door_packet : char { DOOR_HELLO = 'H', DOOR_DATA = 'D', DOOR_WELCOME = 'K', DOOR_REFUSED = 'N' };

/* The largest packet either side sends, and the largest hello. */
constexpr size_t DOOR_PACKET_MAX = 16 * 1024;
constexpr size_t DOOR_HELLO_MAX = 1024;

/* A screen is 1 to DOOR_SIZE_MAX columns and rows, as a telnet window
 * size's 16 bits can say. */
constexpr int DOOR_SIZE_MAX = 65535;

/* The doors socket's path in a state directory. */
std::string doors_socket_path(const std::string &state_dir);

/* The caller qvxt-door hands over, from the BBS's drop file or its own
 * command line. */
struct door_hello {
    int on_socket = 0;   /* the caller's socket comes with the hello; else its bytes are relayed */
    std::string name;    /* the caller's name at the BBS */
    std::string tag;     /* the BBS's tag; empty for the host's --local-tag */
    std::string door;    /* the door's code */
    std::string bbs;     /* the BBS's name, for the caller's notices and the log */
    std::string node;    /* the BBS's node, for the log */
    int64_t seconds = 0; /* the time the BBS gives the visit; 0 for no limit */
    int ansi = 1;
    int cols = 80, rows = 24;
};

/* The hello's packet, type byte first. Returns 0, or -1 when a text holds
 * a line end or a NUL, or the packet would be past DOOR_HELLO_MAX. */
int door_hello_encode(const door_hello &h, std::string *packet);

/* Read a hello packet (type byte first). Keys it does not know are passed
 * over. Returns 0, or -1 with why it is no hello. */
int door_hello_decode(const char *p, size_t n, door_hello *h, std::string *why);

/* Read "COLSxROWS", each 1 to DOOR_SIZE_MAX. Returns 0, or -1. */
int door_size_parse(const std::string &text, int *cols, int *rows);

/* Send one packet on the doors socket fd, with descriptor pass (-1 for
 * none) as SCM_RIGHTS. Returns 0, or -1 with errno set. */
int door_send(int fd, const std::string &packet, int pass);

/* Read one packet of at most room bytes from the doors socket fd into
 * buf, and the descriptor that came with it into *passed (-1 for none;
 * more than one are closed and taken as none). Returns its length, 0 when
 * the peer has closed, or -1 with errno set. */
ssize_t door_recv(int fd, char *buf, size_t room, int *passed, int flags);

#endif
