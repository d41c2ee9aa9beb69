/*
 * ssh_relay.h - what an SSH connection's child process and the host say to
 * each other over their socketpair (SOCK_SEQPACKET: one message a packet).
 * The first byte of a packet is its type; numbers are little-endian.
 *
 *   child to host
 *     RELAY_AUTH     method (1), name length (1), name, password
 *     RELAY_KEY      signed (1: 0 for a client asking whether the key would
 *                    do, 1 once libssh has checked its signature), name
 *                    length (1), name, type length (1), key type, the key's
 *                    blob in base64 (as libssh and authorized_keys write it)
 *     RELAY_SESSION  width (2), height (2), terminal type
 *     RELAY_WINDOW   width (2), height (2)
 *     RELAY_DATA     what the caller typed
 *     RELAY_END      why the connection ended before its session began
 *     RELAY_LOST     the caller's network went away (its session ends)
 *   host to child
 *     RELAY_VERDICT  verdict (1), pause in ms (4), disconnect text; to a
 *                    RELAY_KEY that asks, an accept means the key would do
 *     RELAY_DATA     bytes for the caller's screen
 *
 * The host closing its end ends the connection.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SSH_RELAY_H
#define HOST_TRANSPORT_SSH_RELAY_H

#include <cstddef>
#include <string>

enum relay_type : char {
    RELAY_AUTH = 'A',
    RELAY_KEY = 'K',
    RELAY_SESSION = 'S',
    RELAY_WINDOW = 'W',
    RELAY_DATA = 'D',
    RELAY_END = 'E',
    RELAY_LOST = 'L',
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
/* Bytes of a key's type name and of its base64 that the child passes on; a
 * key past them is no key of any account's, and the host is not asked. */
constexpr size_t RELAY_KEY_TYPE_MAX = 64;
constexpr size_t RELAY_KEY_MAX = 4096;
static_assert(3 + RELAY_NAME_MAX + 1 + RELAY_KEY_TYPE_MAX + RELAY_KEY_MAX <= RELAY_PACKET_MAX,
              "a key's login request fits a packet");

/* A key offered for a login, as RELAY_KEY carries it. */
struct relay_key {
    int is_signed;
    std::string name, type, key;
};

/* The body of a RELAY_KEY packet (without its type byte). Returns 0, or -1
 * when a field is past its bound. */
inline int relay_key_encode(const relay_key &k, std::string *body)
{
    if (k.name.size() > RELAY_NAME_MAX || k.type.size() > RELAY_KEY_TYPE_MAX || k.key.size() > RELAY_KEY_MAX)
        return -1;
    *body = std::string(1, k.is_signed ? '\1' : '\0');
    *body += static_cast<char>(k.name.size());
    *body += k.name;
    *body += static_cast<char>(k.type.size());
    *body += k.type + k.key;
    return 0;
}

/* Read the body of a RELAY_KEY packet. Returns 0, or -1 when it is not one
 * that relay_key_encode writes. */
inline int relay_key_decode(const char *p, size_t n, relay_key *k)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (n < 3 || u[0] > 1 || u[1] > RELAY_NAME_MAX || n < 3 + static_cast<size_t>(u[1]))
        return -1;
    size_t name_len = u[1], type_len = u[2 + name_len];
    size_t key_len = n - 3 - name_len;
    if (type_len > RELAY_KEY_TYPE_MAX || type_len > key_len || key_len - type_len > RELAY_KEY_MAX)
        return -1;
    key_len -= type_len;
    k->is_signed = u[0];
    k->name.assign(p + 2, name_len);
    k->type.assign(p + 3 + name_len, type_len);
    k->key.assign(p + 3 + name_len + type_len, key_len);
    return 0;
}

#endif
