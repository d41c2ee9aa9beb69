/*
 * ssh_client.h - the OpenSSH client as a caller of the tests. ssh runs on
 * a pty of its own, with a known-hosts file of the test's and options that
 * keep it away from the user's configuration, keys and agent; it offers
 * only the keys a test gives it. A relay
 * process copies between the pty and a socket, so the caller is read and
 * typed at like a telnet caller (tn_client), and every helper made for
 * those serves it too.
 */
#ifndef TESTS_SUPPORT_SSH_CLIENT_H
#define TESTS_SUPPORT_SSH_CLIENT_H

#include "files.h"
#include "telnet_client.h"
#include "vantord_runner.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct ssh_settings {
    std::string known_hosts;              /* empty: a file of the client's own */
    std::string host_check = "accept-new"; /* StrictHostKeyChecking */
    std::string methods;                  /* PreferredAuthentications; empty: the client's order */
    std::string term = "xterm";           /* TERM; empty: unset */
    int width = 80, height = 24;
    int password_prompts = 3;             /* NumberOfPasswordPrompts */
    bool tty = true;                      /* ask for a terminal (-tt), or not (-T) */
    std::vector<std::string> identities;  /* key files offered (-i, IdentitiesOnly); none: no keys */
    std::vector<std::string> extra;       /* more -o options, "Name=value" */
    std::string host = "127.0.0.1";       /* where the host listens */
    std::vector<std::string> run_in;      /* a command ssh runs under, such as ip netns exec NAME */
};

class ssh_client : public tn_client {
  public:
    ~ssh_client();
    /* Start ssh to the loopback port as user. Returns false when it cannot
     * be started; a refused connection shows in text and in wait_exit. */
    bool connect_ssh(int port, const std::string &user, const ssh_settings &s = {});
    /* Hang up as a caller who closes the terminal: ssh gets its SIGHUP. */
    void hang_up();
    /* Give the pty a new size, as a resized window does. */
    void resize(int width, int height);
    /* Wait for ssh to end, reading what it says meanwhile; returns its exit
     * status, or -1 when it still runs after timeout_ms. */
    int wait_exit(int timeout_ms = 5000);

    pid_t ssh_pid = -1, relay_pid = -1;
    int master = -1;

  private:
    scratch_dir home;
    int status = -1;
};

/* The port of the running vantord's SSH listener, from its log; 0 when it
 * has none. */
int ssh_port_of(vantord_proc &v);

/* Start ssh as name, answer the password prompt and wait for the menu. */
bool ssh_login(ssh_client &c, int port, const std::string &name, const std::string &password,
               const ssh_settings &s = {});
/* Start ssh as NEW, register name with password and wait for the menu. */
bool ssh_register(ssh_client &c, int port, const std::string &name, const std::string &password,
                  const ssh_settings &s = {});
/* Make a key pair with ssh-keygen, no passphrase, at dir/name (the public
 * key at dir/name.pub). Returns the private key's path, or "" on failure. */
std::string make_ssh_key(const scratch_dir &dir, const std::string &name, const std::string &type, int bits,
                         const std::string &comment);
/* The public key line of such a key, as authorized_keys takes it, without
 * its line end (or the blank ssh-keygen leaves after an empty comment). */
std::string public_line(const std::string &key);

/* At the menu: turn paging on or off, as the menu's P does. */
bool set_paging(tn_client &c, bool on);

#endif
