/*
 * ssh_login.h - the SSH transport's login requests, answered by the same
 * rules as the telnet login (auth.h): an account's name and password, with
 * the same pauses, tries and name lock, and NEW let in without a password
 * to register. SSH callers who are still logging in count against the caps
 * on connections and logins, per address and in all, as callers on lines do.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_SSH_LOGIN_H
#define HOST_DIALOGS_SSH_LOGIN_H

#include "transport/ssh.h"

/* The hooks for ssh_listen; connected is where a logged-in caller goes. */
ssh_hooks ssh_login_hooks(void (*connected)(conn *c));

#endif
