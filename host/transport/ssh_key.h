/*
 * ssh_key.h - the SSH host key: an Ed25519 key kept in the state directory,
 * made on the first start and used from then on, so that callers see the
 * same fingerprint after every restart.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SSH_KEY_H
#define HOST_TRANSPORT_SSH_KEY_H

#include <libssh/libssh.h>
#include <string>

/* The key's file in the state directory. */
extern const char SSH_KEY_FILE[];

/* Read the host key from dir, or make a new one there (mode 0600, the
 * directory 0700) when there is none yet. A key file that exists but cannot
 * be read or is damaged is left as it is. Returns the key, or null with a
 * message for the operator in why. */
ssh_key ssh_key_load(const std::string &dir, std::string *why);

/* Read the host key from dir and never make one (what only a start does).
 * Returns the key, or null with a message for the operator in why. */
ssh_key ssh_key_read(const std::string &dir, std::string *why);

/* The key's fingerprint, "SHA256:..." as SSH clients show it. */
std::string ssh_key_fingerprint(ssh_key key);
/* The line ssh-keygen -l prints for the key file:
 * "256 SHA256:...  (ED25519)". */
std::string ssh_key_line(ssh_key key);

#endif
