/*
 * globals.cpp - the text buffers every part of the daemon shares, and the
 * names of the files in the data directory.
 */
#include "qvxt.h"

char path[PATH_SIZE] = "./";
char buf[BUF_SIZE];
char *text = buf;
char out_text[OUT_TEXT_SIZE];
char cb[CB_SIZE];
char cb2[CB2_SIZE];

/* Compose path followed by name into dst (PATH_SIZE bytes). Returns 0, or -1
 * when the whole name does not fit; dst then holds as much as fits, and is
 * never a file to open. */
int data_file_name(char *dst, const char *name)
{
    int n = snprintf(dst, PATH_SIZE, "%s%s", path, name);
    return n >= 0 && n < PATH_SIZE ? 0 : -1;
}
