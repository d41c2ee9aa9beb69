/*
 * ssh_keys.h - the SSH public keys the accounts log in with, kept in the
 * file "ssh_keys" of the state directory, beside the accounts file. An
 * account has at most KEYS_PER_ACCOUNT; an account that logs in only at
 * the console has none.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_SSH_KEYS_H
#define HOST_ACCOUNTS_SSH_KEYS_H

#include "accounts/key_line.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t KEYS_PER_ACCOUNT = 8;

/* The keys file in the state directory. */
extern const char KEYS_FILE[];

/* Read the keys file of the state directory dir_fd (dir names it in
 * messages), after the accounts: damaged lines, and keys of accounts that
 * are not there, are logged and skipped, and the file is kept beside itself
 * as it was. With the test hook crash-before-keys-rename set, a rewrite
 * kills the host between the sync and the rename. Returns 0, or -1 with the
 * reason in why. */
int keys_open(int dir_fd, const std::string &dir, std::string *why);
/* Forget every key (for tests). */
void keys_close();

/* The keys of the account name, in the order they were added. */
std::vector<public_key> keys_of(const std::string &name);
/* Add k to the account's keys and rewrite the file. Returns an empty
 * string, or why it is not added (a sentence for the caller; a file that
 * could not be written is logged too, and nothing is stored). */
std::string keys_add(const std::string &name, const public_key &k);
/* Take the account's key at index away and rewrite the file; the key is
 * put in gone. Returns 0, or -1 when there is no such key or the file could
 * not be written (nothing changes; logged). */
int keys_remove(const std::string &name, size_t index, public_key *gone);
/* The account's key with this type and blob (base64), or null. */
const public_key *keys_match(const std::string &name, const std::string &type, const std::string &base64);

#endif
