/*
 * remote.h - the callers that another system sends and vouches for (the
 * callers of other BBSes that come to play here, whatever transport
 * brings them). Such a caller logs in with no password as name@TAG, on an
 * account made on the first visit and marked as that system's, which can
 * never log in any other way; it goes straight to the door it asks for by
 * code, or to the menu; and when the system takes its callers back, the
 * connection ends with that door.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_REMOTE_H
#define HOST_DIALOGS_REMOTE_H

#include "lines/line.h"
#include "transport/transport.h"

/* A vouched login request from c's transport (c->vouched_by names the
 * system): answered at once through c->ops->answer, with c->auth_user set
 * to the caller's name here when it is let in. */
void remote_login(conn *c, login_request *r);
/* Greet a vouched caller: instead of the login, the account, then the
 * door asked for or the menu. */
void remote_enter(line *ln);
/* A door has ended and its caller is still there: the menu, or the end of
 * the connection for a caller whose system takes it back. */
void remote_back_from_door(line *ln);

#endif
