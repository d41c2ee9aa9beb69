/*
 * signup.cpp - making an account. Neither a password nor a hash ever
 * reaches the log or the screen.
 */
#include "dialogs/signup.h"

#include "accounts/names.h"
#include "accounts/passwords.h"
#include "base/log.h"
#include "terminal/utf8.h"

#include <cerrno>
#include <cstring>
#include <ctime>

/* The prompt of a step that takes typing: the owner's words, then the rule. */
static std::string prompt_of(const signup_owner *o, signup_step s)
{
    switch (s) {
    case SU_NAME:
        return std::string(o->name_prompt) + " (" + std::to_string(NAME_LEN_MIN) + " to " +
               std::to_string(NAME_LEN_MAX) + " characters; Enter to go back): ";
    case SU_PASSWORD:
        return std::string(o->password_prompt) + " (" + std::to_string(PASSWORD_MIN) + " to " +
               std::to_string(PASSWORD_MAX) + " characters; Enter to go back): ";
    case SU_AGAIN:
        return std::string(o->again_prompt) + ": ";
    case SU_HASH:
        break;
    }
    return "";
}

/* Show the prompt of a step; the passwords are echoed as stars. */
static void ask(line *ln, signup_step s)
{
    ln->signup.step = s;
    editor_clear(&ln->term.ed);
    ln->term.ed.echo = s == SU_NAME ? ECHO_ON : ECHO_MASKED;
    line_prompt(ln, prompt_of(ln->signup.owner, s));
}

/* Forget the steps (the name is no longer held) and hand the line back to
 * the owner. */
static const signup_owner *finish(line *ln)
{
    const signup_owner *o = ln->signup.owner;
    wipe(&ln->signup.secret);
    password_job_drop(ln->signup.job);
    ln->signup = line_signup{};
    return o;
}

/* Say no, and ask the step again unless the owner has ended the call. */
static void refuse(line *ln, const std::string &why, signup_step again)
{
    out_str(ln, why + "\r\n");
    if (!ln->signup.owner->refused(ln)) {
        finish(ln);
        return;
    }
    ask(ln, again);
}

/* The account cannot be made just now (the log says why). */
static void fail(line *ln)
{
    out_str(ln, "The account could not be made just now.\r\n");
    finish(ln)->failed(ln);
}

void signup_start(line *ln, const signup_owner *owner)
{
    finish(ln);
    ln->signup.owner = owner;
    ask(ln, SU_NAME);
}

/* Nonzero when another caller, on a line or in the lobby, holds the name:
 * its signup is past the name. */
static int held_elsewhere(const line *self, const std::string &name)
{
    for (int i = 0; i < line_slots(); i++) {
        const line *o = line_slot(i);
        if (o != self && o->signup.step != SU_NAME && same_name(o->signup.name, name))
            return 1;
    }
    return 0;
}

/* Why the name cannot be made, or null when it can. */
static const char *name_refusal(const line *ln, const std::string &name)
{
    static const char RESERVED[] = "That name is reserved.";
    int by_sysop = ln->signup.owner->by_sysop;
    const char *problem = name_problem(name);
    if (problem != nullptr)
        return problem;
    if (name_reserved_word(name))
        return by_sysop ? "That name is the system's own." : RESERVED;
    if (!by_sysop && name_kept_back(name))
        return RESERVED;
    if (account_find(name) != nullptr)
        return "That name is taken.";
    if (held_elsewhere(ln, name))
        return "Somebody else is registering that name just now.";
    return nullptr;
}

static void name_typed(line *ln, const std::string &text)
{
    if (text.empty()) {
        finish(ln)->back(ln);
        return;
    }
    const char *why = name_refusal(ln, text);
    if (why != nullptr) {
        refuse(ln, why, SU_NAME);
        return;
    }
    ln->signup.name = text;
    ask(ln, SU_PASSWORD);
}

static void password_typed(line *ln, const std::string &text)
{
    if (text.empty()) {
        ln->signup.name.clear();
        ask(ln, SU_NAME);
        return;
    }
    size_t n = utf8_chars(text);
    if (n < PASSWORD_MIN || n > PASSWORD_MAX) {
        refuse(ln,
               n < PASSWORD_MIN ? "A password has at least " + std::to_string(PASSWORD_MIN) + " characters."
                                : "A password has at most " + std::to_string(PASSWORD_MAX) + " characters.",
               SU_PASSWORD);
        return;
    }
    ln->signup.secret = text;
    ask(ln, SU_AGAIN);
}

static void hashed(void *ctx, const worker_answer &w);

static void again_typed(line *ln, const std::string &text)
{
    int same = text == ln->signup.secret;
    wipe(&ln->signup.secret);
    if (!same) {
        refuse(ln, "The two passwords differ.", SU_PASSWORD);
        return;
    }
    ln->signup.job = password_hash_start(text, hashed, ln);
    if (ln->signup.job == nullptr) {
        log_event(ln->n, "cannot make a password hash: %s", strerror(errno));
        fail(ln);
        return;
    }
    /* Nothing typed counts while the worker hashes. */
    ln->signup.step = SU_HASH;
    ln->term.ed.echo = ECHO_OFF;
    ln->term.prompt.clear();
}

/* The worker has made the hash: store the account. */
static void hashed(void *ctx, const worker_answer &w)
{
    line *ln = static_cast<line *>(ctx);
    ln->signup.job = nullptr;
    if (ln->link.c == nullptr || ln->link.closing || ln->signup.step != SU_HASH)
        return;
    if (!w.ok) {
        log_event(ln->n, "cannot make a password hash: crypt failed");
        fail(ln);
        return;
    }
    account a = account_new(ln->signup.name);
    a.created = time(nullptr);
    if (!ln->signup.owner->by_sysop)
        a.last_login = a.created;
    int rc = account_create(a, w.hash);
    if (rc == 1) {
        ln->signup.name.clear();
        refuse(ln, "That name has just been taken.", SU_NAME);
        return;
    }
    if (rc != 0) {
        fail(ln);
        return;
    }
    finish(ln)->made(ln, a);
}

void signup_line(line *ln, const std::string &text)
{
    switch (ln->signup.step) {
    case SU_NAME:
        name_typed(ln, text);
        break;
    case SU_PASSWORD:
        password_typed(ln, text);
        break;
    case SU_AGAIN:
        again_typed(ln, text);
        break;
    case SU_HASH:
        break;
    }
}
