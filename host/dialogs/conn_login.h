/*
 * conn_login.h - the logins a transport takes itself, before its caller has
 * a line (SSH asks for the name and password in its own protocol): an
 * account's name and password, answered by the same rules as the login
 * dialog (auth.h), or NEW, let in to register, or a caller another system
 * vouches for (remote.h). Callers who are still
 * logging in this way count against the caps on callers logging in
 * (limits.h).
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_CONN_LOGIN_H
#define HOST_DIALOGS_CONN_LOGIN_H

#include "transport/transport.h"

/* A login request from c's transport; the answer goes back through
 * c->ops->answer, at once or when the password has been checked. */
void conn_login(conn *c, login_request *r);
/* c has ended before it was let in: forget its login. */
void conn_login_dropped(conn *c);

#endif
