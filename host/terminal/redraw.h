/*
 * redraw.h - keeping a caller's half-typed line whole while output arrives:
 * the typed text is taken off the screen, the output written, and the typed
 * text shown again below it with the cursor where it was. Pure: it works on
 * bytes and a small model of the caller's screen.
 *
 * Layer: terminal
 */
#ifndef HOST_TERMINAL_REDRAW_H
#define HOST_TERMINAL_REDRAW_H

#include "terminal/editor.h"

#include <cstddef>
#include <string>

/* What the host knows of the caller's screen. */
struct screen_model {
    int col;   /* characters of output since its last line end (CR counts as
                * one): where output goes on, past the width on a wrapped line */
    int below; /* the typed text was put on the line below that point */
};

/* The model after text has gone out (echo of typed text aside). */
void redraw_track(screen_model *s, const char *p, size_t n);

/* The bytes that take the typed text off the screen and put the cursor
 * where output goes on, before the output out: on an ANSI terminal the typed
 * rows are erased; on a plain one a line end leaves them behind, unless out
 * begins with one. Empty when nothing is shown. */
std::string redraw_take_off(screen_model *s, const editor *e, int ansi, int width, const char *out, size_t n);

/* The bytes that show the typed text again after output, the cursor at its
 * place in it; with fresh_line, on a line of its own unless the output
 * ended one. Empty when nothing is shown. */
std::string redraw_put_back(screen_model *s, const editor *e, int fresh_line);

/* Output text for a caller who may be typing: with nothing typed, the text
 * as it is; otherwise the typed text taken off, the text, and the typed text
 * again on a fresh line. The model follows. */
std::string redraw_output(screen_model *s, const std::string &out, const editor *e, int ansi, int width);

#endif
