/*
 * wrap.cpp - cutting the next screen line off a text for a caller's width.
 */
#include "door.h"

/* A word that reaches the width moves whole to the next line only while this
 * many of its bytes or fewer stand on the line; a longer one is cut. */
static const int TAKE_BACK_MAX = 29;

/* The word count after an escape sequence: above TAKE_BACK_MAX, so a line is
 * never broken back into a word that holds a sequence. */
static const int WORD_HAS_ESCAPE = 99;

static const char ESC = 27;

/* The letters that end an escape sequence, whatever the locale. */
static int is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/* Write the next piece (one screen line) of src into dst, NUL-terminated, and
 * store in *next where the following piece starts. Returns the bytes written.
 * The piece holds at most limit bytes and a line end of up to two bytes, so
 * dst needs limit + 3 bytes. Every call on a non-empty text advances. A null
 * src returns 0 and leaves *next alone. */
int wrap(const char *src, char *dst, int width, const char **next, int keep, int lf, int limit, int parse)
{
    if (src == nullptr)
        return 0;
    if (limit < 1)
        limit = 1;
    const char *p = src;
    int written = 0;
    int visible = 0;
    int word = 0;
    for (;;) {
        char c = *p;
        if (c == 0)
            break;
        if (c == '\r') {
            dst[written++] = '\r';
            if (lf != 0)
                dst[written++] = static_cast<char>(lf);
            p++;
            break;
        }
        /* Only kept escape sequences can fill a piece before its visible
         * bytes do; the byte that finds it full starts the next piece. */
        if (written >= limit)
            break;
        if (c == ESC && parse && p[1] == '[') {
            for (;;) {
                char e = *p;
                if (e == 0 || e == '\r' || (keep && written >= limit))
                    break;
                if (keep)
                    dst[written++] = e;
                p++;
                if (is_ascii_letter(e))
                    break;
            }
            word = WORD_HAS_ESCAPE;
            continue;
        }
        word = c == ' ' ? 0 : word + 1;
        dst[written++] = c;
        visible++;
        p++;
        if (visible >= width) {
            if (word <= TAKE_BACK_MAX && p - word > src) {
                p -= word;
                while (*p == ' ')
                    p++;
                written -= word;
                while (written > 0 && dst[written - 1] == ' ')
                    written--;
            }
            dst[written++] = '\r';
            if (lf != 0)
                dst[written++] = static_cast<char>(lf);
            break;
        }
        if (visible >= limit)
            break;
    }
    dst[written] = 0;
    *next = p;
    return written;
}
