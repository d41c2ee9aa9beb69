/*
 * memory_conn.h - a connection for the host's unit tests: what the host
 * writes to it collects in a string the test keeps, and the test hands it
 * typed bytes as a transport would.
 */
#ifndef TESTS_HOST_UNIT_MEMORY_CONN_H
#define TESTS_HOST_UNIT_MEMORY_CONN_H

#include "transport/transport.h"

#include <string>

/* A settled connection from addr whose output goes to *screen (which must
 * outlive it). */
conn *memory_conn_new(const std::string &addr, std::string *screen);

#endif
