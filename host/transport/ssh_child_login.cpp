/*
 * ssh_child_login.cpp - an SSH connection's login, in its child process:
 * each method's request is put to the host, which holds the accounts, and
 * answered with the host's verdict after its pause.
 */
#include "transport/ssh_child_conn.h"

#include "base/clock.h"
#include "transport/ssh_relay.h"
#include "transport/transport.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

/* Wait for the host's verdict on the login request just sent. Returns the
 * verdict with its pause and text, or 0 when the host has gone or the login
 * time is up (the stop is set then). */
static int await_verdict(child *ch, int64_t *pause, std::string *text)
{
    char buf[RELAY_PACKET_MAX + 1];
    while (!ch->host_gone) {
        int64_t left = ch->deadline - now_ms();
        if (left <= 0) {
            set_stop(ch, "no login within the time", "login timed out");
            return 0;
        }
        struct pollfd pf = {ch->relay, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = recv(ch->relay, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            ch->host_gone = 1;
            break;
        }
        if (buf[0] != RELAY_VERDICT || n < 6)
            continue;
        const unsigned char *u = reinterpret_cast<const unsigned char *>(buf);
        *pause = static_cast<int64_t>(u[2] | u[3] << 8 | u[4] << 16 | static_cast<uint32_t>(u[5]) << 24);
        text->assign(buf + 6, static_cast<size_t>(n - 6));
        return buf[1];
    }
    set_stop(ch, "the host has gone", nullptr);
    return 0;
}

/* Ask the host about a name and password, and wait for its verdict (as
 * await_verdict returns it). */
static int ask_host(child *ch, char method, const std::string &name, const std::string &password, int64_t *pause,
                    std::string *text)
{
    std::string body(1, method);
    body += static_cast<char>(name.size());
    body += name;
    body.append(password, 0, std::min(password.size(), RELAY_PASSWORD_MAX));
    relay_send(ch, RELAY_AUTH, body);
    std::fill(body.begin(), body.end(), '\0');
    return await_verdict(ch, pause, text);
}

/* Wait out the host's pause after a failed login, within the login time. */
static void pause_for(child *ch, int64_t ms)
{
    int64_t end = std::min(now_ms() + ms, ch->deadline);
    for (int64_t left; (left = end - now_ms()) > 0;)
        poll(nullptr, 0, static_cast<int>(left));
}

/* The host's verdict on a login, after its pause. Returns 1 when the
 * caller is let in, 0 for a refusal; a disconnect ends the process here,
 * instead of a refusal (which makes a client ask for the next password). */
static int decide(child *ch, char method, const std::string &name, std::string *password)
{
    int64_t pause = 0;
    std::string text;
    int v = ask_host(ch, method, name, *password, &pause, &text);
    std::fill(password->begin(), password->end(), '\0');
    if (v == VERDICT_ACCEPT) {
        ch->authed = 1;
        return 1;
    }
    if (v == 0)
        leave(ch);
    pause_for(ch, pause);
    ch->idle_end = now_ms() + ch->idle_ms;
    if (v == VERDICT_REJECT)
        return 0;
    set_stop(ch, "the host ended the login", text.c_str());
    leave(ch);
}

static int on_auth_none(ssh_session, const char *user, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 1);
    std::string name = user != nullptr ? user : "", none;
    if (name.size() > RELAY_NAME_MAX)
        return SSH_AUTH_DENIED;
    return decide(ch, METHOD_NONE, name, &none) ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

static int on_auth_password(ssh_session, const char *user, const char *pass, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 1);
    std::string name = user != nullptr ? user : "", password = pass != nullptr ? pass : "";
    if (name.size() > RELAY_NAME_MAX)
        return SSH_AUTH_DENIED;
    return decide(ch, METHOD_PASSWORD, name, &password) ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

/* A public key offered. Without a signature the client asks whether the
 * key would do; with one, which libssh has checked, it logs in. The host
 * answers from the account's keys; a key it refuses costs no pause and is
 * no failed login, so the client goes on to the password. */
static int on_auth_pubkey(ssh_session, const char *user, struct ssh_key_struct *pubkey, char state, void *ud)
{
    child *ch = static_cast<child *>(ud);
    count_request(ch, 1);
    if (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID)
        return SSH_AUTH_DENIED;
    relay_key k;
    k.is_signed = state == SSH_PUBLICKEY_STATE_VALID;
    k.name = user != nullptr ? user : "";
    const char *type = ssh_key_type_to_char(ssh_key_type(pubkey));
    char *b64 = nullptr;
    if (type == nullptr || ssh_pki_export_pubkey_base64(pubkey, &b64) != SSH_OK)
        return SSH_AUTH_DENIED;
    k.type = type;
    k.key = b64;
    ssh_string_free_char(b64);
    std::string body;
    if (relay_key_encode(k, &body) != 0)
        return SSH_AUTH_DENIED;
    relay_send(ch, RELAY_KEY, body);
    int64_t pause = 0;
    std::string text;
    int v = await_verdict(ch, &pause, &text);
    if (v == 0)
        leave(ch);
    if (v != VERDICT_ACCEPT)
        return SSH_AUTH_DENIED;
    if (k.is_signed)
        ch->authed = 1;
    return SSH_AUTH_SUCCESS;
}

int child_kbdint(child *ch, ssh_message m)
{
    count_request(ch, 1);
    std::string password;
    if (ssh_message_auth_kbdint_is_response(m)) {
        const char *a = ssh_userauth_kbdint_getnanswers(ch->s) >= 1 ? ssh_userauth_kbdint_getanswer(ch->s, 0) : "";
        password = a != nullptr ? a : "";
        if (!decide(ch, METHOD_PASSWORD, ch->kbd_user, &password))
            return 1;
        ssh_message_auth_reply_success(m, 0);
        return 0;
    }
    const char *u = ssh_message_auth_user(m);
    std::string name = u != nullptr ? u : "";
    if (name.size() > RELAY_NAME_MAX)
        return 1;
    if (decide(ch, METHOD_NONE, name, &password)) {
        ssh_message_auth_reply_success(m, 0);
        return 0;
    }
    ch->kbd_user = name;
    const char *prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
    return 0;
}

void child_login_callbacks(struct ssh_server_callbacks_struct *cb)
{
    cb->auth_none_function = on_auth_none;
    cb->auth_password_function = on_auth_password;
    cb->auth_pubkey_function = on_auth_pubkey;
}
