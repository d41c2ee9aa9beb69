/*
 * main.cpp - the trivia daemon qvxt: qvxt [data directory].
 */
#include "qvxt.h"

/* Run the daemon; its status is 1 when it cannot start. */
int main(int argc, char **argv) { return qvxt_main(argc, argv); }
