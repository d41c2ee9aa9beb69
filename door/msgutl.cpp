/*
 * msgutl.cpp - the BBS's indexed message files.
 */
#include "door.h"

/* Close the message files, when they were ever opened. */
void close_msg_file() {}
