/*
 * key_line.h - one SSH public key as an authorized_keys line gives it: its
 * type, its base64 text, an optional comment. The types taken are
 * Ed25519, ECDSA and RSA of RSA_BITS_MIN bits or more; options before the
 * type are refused, since nothing here would honour them.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_KEY_LINE_H
#define HOST_ACCOUNTS_KEY_LINE_H

#include <cstddef>
#include <string>

/* The longest key line taken, in bytes (a long comment makes it long). */
constexpr size_t KEY_LINE_MAX = 16 * 1024;
/* RSA keys take at least this many bits. */
constexpr int RSA_BITS_MIN = 2048;

struct public_key {
    std::string type;        /* "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ... */
    std::string base64;      /* the key's blob, base64 as the line has it */
    std::string blob;        /* the blob: the key as SSH sends it */
    std::string comment;     /* may be empty */
    int bits;                /* as ssh-keygen counts them */
    std::string fingerprint; /* "SHA256:..." */
};

/* Read one key line into k. Returns an empty string, or why it is refused
 * (a sentence to show the caller). */
std::string key_parse(const std::string &text, public_key *k);

/* The key as an authorized_keys line: type, base64 and the comment. */
std::string key_line(const public_key &k);

/* The key as ssh-keygen -l shows it: "256 SHA256:... comment (ED25519)". */
std::string key_listing(const public_key &k);

/* Decode base64 with its padding into out. Returns 0, or -1 for anything
 * that is not that. */
int base64_decode(const std::string &text, std::string *out);

#endif
