/*
 * accounts.h - the callers' accounts, kept in the file "accounts" of the
 * state directory. The password hashes stay inside accounts.cpp but for
 * account_hash.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_ACCOUNTS_H
#define HOST_ACCOUNTS_ACCOUNTS_H

#include <cstdint>
#include <string>

enum ansi_pref { ANSI_AUTO, ANSI_ON, ANSI_OFF };

/* Page length settings besides a number of lines. */
constexpr int PAGE_OFF = 0;
constexpr int PAGE_SCREEN = -1;
constexpr int PAGE_MIN = 5, PAGE_MAX = 255;
/* A width override: 0 (the terminal's) or WIDTH_MIN to WIDTH_MAX columns. */
constexpr int WIDTH_MIN = 20, WIDTH_MAX = 255;

/* What the host keeps of a caller between visits. */
struct account {
    std::string name;
    int64_t created, last_login; /* Unix time */
    int width;                   /* 0: the terminal's */
    ansi_pref ansi;
    char linefeed; /* 'y': a line feed follows every carriage return */
    int pagelen;   /* lines per page, PAGE_OFF or PAGE_SCREEN */
    int hotkeys;   /* the menu takes a key without Enter */
    std::string board; /* the tag of the system whose caller this is (it has no
                          password and comes in through that system alone);
                          empty for the host's own callers */
};

/* The hash of an account that cannot log in with a password (the console's). */
extern const char NO_PASSWORD[];

/* Make the state directory when it is missing (mode 0700), lock it against a
 * second host, and read the accounts file and then the SSH keys file
 * (ssh_keys.h); damaged lines are logged and skipped, and the file is
 * copied beside itself before it is ever rewritten.
 * With crash_hook set, a rewrite kills the host between the sync and the
 * rename (a test's way to crash at the worst moment). Returns 0, or -1 with
 * the reason in why. */
int accounts_open(const std::string &dir, int crash_hook, std::string *why);
/* Forget every account and let the directory go (for tests). */
void accounts_close();
/* An account with the defaults, not stored. */
account account_new(const std::string &name);
/* The account of a name in any letter case, or null. */
const account *account_find(const std::string &name);
/* The password hash of a name's account, or null. */
const char *account_hash(const std::string &name);
/* Store a new account and rewrite the file. Returns 0; 1 when the name is
 * taken in any case; -1 when the file could not be written (nothing is
 * stored, and the log says why). */
int account_create(const account &a, const std::string &hash);
/* Store an account's times and preferences and rewrite the file. Returns 0,
 * or -1 when the file could not be written (kept in memory; logged). */
int account_save(const account &a);
/* The number of accounts. */
size_t accounts_count();

#endif
