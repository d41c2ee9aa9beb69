/*
 * rlogin_client.h - an RLogin client for the tests, on a real socket from a
 * source address of the test's choice (so that one test can be two
 * boards): it sends a handshake of the test's own strings, reads the
 * server's answer, answers the urgent byte that asks for the window size,
 * and sends window changes. It is read and typed at like a telnet caller
 * (tn_client), so every helper made for those serves it too.
 */
#ifndef TESTS_SUPPORT_RLOGIN_CLIENT_H
#define TESTS_SUPPORT_RLOGIN_CLIENT_H

#include "telnet_client.h"
#include "vantord_runner.h"

#include <string>

class rl_client : public tn_client {
  public:
    /* Connect from source (empty: any loopback address) to the loopback
     * port and send bytes as the handshake. Returns false when the
     * connection cannot be made. */
    bool open_raw(int port, const std::string &source, const std::string &bytes);
    /* The same with the handshake of the three strings: a NUL, then each
     * string with its NUL. */
    bool open(int port, const std::string &source, const std::string &first, const std::string &second,
              const std::string &term);
    /* Wait for the server's answer: true for the NUL that lets the caller
     * in; false for a refusal (its line in refusal) or none. */
    bool accepted(int timeout_ms = 5000);
    /* Wait for the urgent byte that asks for the window size and answer it
     * with width x height. */
    bool answer_window(int timeout_ms = 5000);
    /* A window change, as a client sends one when its window is resized. */
    void resize(int new_width, int new_height);

    std::string refusal;
};

/* Open, be let in and answer the window's size: a caller of a listed
 * system on its way to its door. */
bool rlogin_call(rl_client &c, int port, const std::string &source, const std::string &first,
                 const std::string &second, const std::string &term);

/* The port of the running vantord's RLogin listener, from its log; 0 when
 * it has none. */
int rlogin_port_of(vantord_proc &v);

#endif
