/*
 * login.h - the login dialog: a user name and its password (echoed as
 * stars), or NEW to register a name. A failed login costs the caller a
 * pause that doubles each time; the third ends the call, and ten for one
 * name within the lock window lock that name.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_LOGIN_H
#define HOST_DIALOGS_LOGIN_H

#include "lines/line.h"

#include <cstdint>
#include <string>

/* Greet a new caller once the terminal negotiation has settled. */
void login_start(line *ln);
/* A line typed at the login prompt. */
void login_line(line *ln, const std::string &text);
/* Log the console caller in as the sysop, without a password. */
void login_accept(line *ln, const std::string &name);
/* The pause after a failed login, when it is over. */
void login_tick(line *ln, int64_t now);
/* The next moment login_tick has something to do, INT64_MAX for none. */
int64_t login_next(const line *ln);

#endif
