/*
 * signup.h - making an account: a name, a password typed twice (echoed as
 * stars), and its hash made by a worker. A caller registering at the login
 * and the sysop making an account from the tools take the same steps under
 * the same rules; the owner of the steps says where they lead. From the
 * password on, the name is held for the line, so two lines making one name
 * at once never both get it.
 *
 * Layer: dialogs
 */
#ifndef HOST_DIALOGS_SIGNUP_H
#define HOST_DIALOGS_SIGNUP_H

#include "accounts/accounts.h"
#include "dialogs/steps.h"

#include <cstddef>
#include <string>

/* A password has PASSWORD_MIN to PASSWORD_MAX characters (UTF-8 characters,
 * not bytes). */
constexpr size_t PASSWORD_MIN = 8;
constexpr size_t PASSWORD_MAX = 128;

/* Who takes the steps, and where they lead. */
struct signup_owner {
    /* How the prompts begin; the rule and the way back follow. */
    const char *name_prompt;
    const char *password_prompt;
    const char *again_prompt;
    /* The sysop makes an account for someone else: a name kept back by
     * --reserve may be made, and nobody logs in with it now. */
    int by_sysop;
    /* A name or password was refused, and the caller told why. Returns 0
     * when the owner has ended the call, else the step is asked again. */
    int (*refused)(line *ln);
    /* Enter at the name: the caller goes back. */
    void (*back)(line *ln);
    /* The account is made and stored. */
    void (*made)(line *ln, const account &a);
    /* The account could not be made: logged and told already. */
    void (*failed)(line *ln);
};

/* Begin with the name. */
void signup_start(line *ln, const signup_owner *owner);
/* A line typed while the line is at one of the signup's steps. */
void signup_line(line *ln, const std::string &text);

#endif
