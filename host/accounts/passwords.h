/*
 * passwords.h - password hashes, made and checked by crypt_r with yescrypt
 * salts. crypt is slow on purpose (tens of milliseconds), too slow for the
 * one event loop that moves every caller's text, so each job runs in a
 * child process that answers through a pipe and exits.
 *
 * Layer: accounts
 */
#ifndef HOST_ACCOUNTS_PASSWORDS_H
#define HOST_ACCOUNTS_PASSWORDS_H

#include <string>

/* A worker's answer: whether a password matched, or a new hash. */
struct worker_answer {
    int ok;
    std::string hash;
};

/* Called once with the answer, when the worker has finished. */
typedef void (*password_done)(void *ctx, const worker_answer &a);

/* A job that runs; null when none. */
struct password_job;

/* Check a password against a hash, or make a hash with a fresh yescrypt
 * salt. The answer reaches done(ctx, ...) from the event loop. Returns the
 * job, or null with errno set. */
password_job *password_check_start(const std::string &password, const char *hash, password_done done, void *ctx);
password_job *password_hash_start(const std::string &password, password_done done, void *ctx);
/* Forget a job; its answer never comes (the worker ends by itself). */
void password_job_drop(password_job *job);
/* Overwrite a secret before its memory is given back. */
void wipe(std::string *s);

#endif
