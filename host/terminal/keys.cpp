/*
 * keys.cpp - the key reader. Control characters and whole escape sequences
 * are keys of their own, which the editor drops, so no caller can put escape
 * codes on another caller's screen.
 */
#include "terminal/keys.h"

enum key_state {
    KS_GROUND,
    KS_ESC,        /* after ESC */
    KS_CSI,        /* inside ESC [ ... */
    KS_SS3,        /* after ESC O: one more byte */
    KS_STRING,     /* inside ESC ] / P / _ / ^ / X ... up to BEL or ESC \ */
    KS_STRING_ESC, /* an ESC inside such a string */
};

constexpr unsigned char ESC = 27;
constexpr unsigned char BEL = 7;
constexpr unsigned char CTRL_U = 21;
constexpr unsigned char CSI_8BIT = 0x9b;
constexpr unsigned char ST_8BIT = 0x9c;

/* A byte outside any escape sequence. */
static key_kind ground_key(keyreader *k, unsigned char c)
{
    if (k->after_cr) {
        k->after_cr = 0;
        if (c == '\n' || c == 0)
            return KEY_NONE;
    }
    switch (c) {
    case '\r':
        k->after_cr = 1;
        return KEY_ENTER;
    case '\n':
        return KEY_ENTER;
    case ESC:
        k->state = KS_ESC;
        return KEY_NONE;
    case CSI_8BIT:
        k->state = KS_CSI;
        k->saw_csi = 1;
        return KEY_NONE;
    case 8:
    case 127:
        return KEY_ERASE;
    case CTRL_U:
        return KEY_KILL;
    default:
        return c >= 32 && c < 127 ? KEY_CHAR : KEY_OTHER;
    }
}

key_kind key_read(keyreader *k, unsigned char c)
{
    switch (k->state) {
    case KS_GROUND:
        return ground_key(k, c);
    case KS_ESC:
        if (c == ESC)
            return KEY_OTHER;
        if (c < 32)
            break;
        if (c == '[') {
            k->state = KS_CSI;
            k->saw_csi = 1;
        } else if (c == 'O') {
            k->state = KS_SS3;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            k->state = KS_STRING;
        } else {
            k->state = KS_GROUND;
            return KEY_OTHER;
        }
        return KEY_NONE;
    case KS_CSI:
        if (c < 32)
            break;
        if (c >= 0x20 && c <= 0x3f)
            return KEY_NONE;
        k->state = KS_GROUND;
        return KEY_OTHER;
    case KS_SS3:
        if (c < 32)
            break;
        k->state = KS_GROUND;
        return KEY_OTHER;
    case KS_STRING:
        if (c == BEL || c == ST_8BIT) {
            k->state = KS_GROUND;
            return KEY_OTHER;
        }
        if (c == ESC)
            k->state = KS_STRING_ESC;
        else if (c < 32)
            break;
        return KEY_NONE;
    case KS_STRING_ESC:
        if (c == '\\') {
            k->state = KS_GROUND;
            return KEY_OTHER;
        }
        k->state = KS_ESC;
        return key_read(k, c);
    }
    /* A control character cuts a sequence short and counts on its own, so a
     * stray ESC can never swallow the caller's Enter. */
    k->state = KS_GROUND;
    return ground_key(k, c);
}
