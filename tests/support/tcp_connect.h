/*
 * tcp_connect.h - a plain TCP connection from the test to a listener, from
 * an address of the test's choice, for every client that speaks over one.
 */
#ifndef TESTS_SUPPORT_TCP_CONNECT_H
#define TESTS_SUPPORT_TCP_CONNECT_H

#include <string>

/* A blocking TCP connection to host:port, bound first to the IPv4 address
 * source when it is not empty (127.0.0.2 and the like, so that a caller
 * comes from another address). Returns the socket, or -1 with nothing left
 * open. */
int tcp_connect(int port, const std::string &source = "", const std::string &host = "127.0.0.1");

#endif
