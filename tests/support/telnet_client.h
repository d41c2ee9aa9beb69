/*
 * telnet_client.h - a telnet client for the tests, on a real socket, with
 * its decoder: it answers the host's negotiation like a terminal and keeps
 * the data bytes apart from the telnet commands.
 */
#ifndef TESTS_SUPPORT_TELNET_CLIENT_H
#define TESTS_SUPPORT_TELNET_CLIENT_H

#include <functional>
#include <string>
#include <vector>

/* The telnet protocol's framing: data bytes apart from commands and
 * subnegotiations, whatever way the bytes are cut. */
class telnet_decoder {
  public:
    /* Append the data bytes of p to data; report every WILL, WONT, DO and
     * DONT, and every whole subnegotiation, through the hooks when set. */
    void feed(const char *p, size_t n, std::string *data);
    std::function<void(unsigned char verb, unsigned char opt)> on_negotiation;
    std::function<void(const std::string &sub)> on_subnegotiation;

  private:
    int state = 0;
    unsigned char verb = 0;
    std::string sub;
};

/* A telnet client that answers the host's negotiation like a terminal:
 * WILL NAWS with the size below, WILL TTYPE with the type below, DO ECHO and
 * DO SGA. */
class tn_client {
  public:
    ~tn_client();
    bool connect_to(int port);
    /* The same from a source address of the test's choice, such as
     * 127.0.0.2, so that a caller can come from another address. */
    bool connect_from(const std::string &source, int port);
    /* The same to an IPv4 address of the host's other than loopback (source
     * empty: the kernel's choice). */
    bool connect_host(const std::string &source, const std::string &host, int port);

    /* Bytes as they are: telnet commands in them are not escaped. */
    void send(const std::string &bytes);
    /* Wait until the text (telnet commands taken out) holds needle after the
     * cursor; the cursor then moves past it. */
    bool wait_text(const std::string &needle, int timeout_ms = 5000);
    /* The same for whichever needle comes first; returns its index, or -1. */
    int wait_first(const std::vector<std::string> &needles, int timeout_ms = 5000);
    /* Read for timeout_ms and return the text that came after the cursor. */
    std::string text_for(int timeout_ms);
    /* Wait until the host closes the connection. */
    bool wait_closed(int timeout_ms = 5000);
    /* Read whatever arrives within timeout_ms. */
    void pump(int timeout_ms);
    void close_now();

    int answer = 1;
    int refuse = 0; /* answer every DO with WONT */
    int width = 80, height = 24;
    std::string ttype = "XTERM";

    int fd = -1;
    int closed = 0;
    std::string raw;  /* every byte received */
    std::string text; /* the data bytes */
    size_t cursor = 0;

  private:
    void take(const char *p, size_t n);
    telnet_decoder decoder;
    bool hooked = false;
};

#endif
