/*
 * keys.cpp - the key reader. Control characters and whole escape sequences
 * are keys of their own, which the editor drops, so no caller can put escape
 * codes on another caller's screen. Characters beyond ASCII come as UTF-8:
 * a well-formed sequence is one character, anything else is dropped, and so
 * are the C1 control characters. Only ESC itself starts an escape sequence.
 */
#include "terminal/keys.h"

#include "terminal/utf8.h"

enum key_state {
    KS_GROUND,
    KS_ESC,        /* after ESC */
    KS_CSI,        /* inside ESC [ ... */
    KS_SS3,        /* after ESC O: one more byte */
    KS_STRING,     /* inside ESC ] / P / _ / ^ / X ... up to BEL or ESC \ */
    KS_STRING_ESC, /* an ESC inside such a string */
    KS_UTF8,       /* inside a UTF-8 character */
};

constexpr unsigned char ESC = 27;
constexpr unsigned char BEL = 7;
constexpr unsigned char CTRL_U = 21;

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
    case 8:
    case 127:
        return KEY_ERASE;
    case CTRL_U:
        return KEY_KILL;
    default:
        break;
    }
    if (c >= 32 && c < 127) {
        k->ch[0] = static_cast<char>(c);
        k->ch_len = 1;
        return KEY_CHAR;
    }
    if (utf8_lead_length(c) < 2)
        return KEY_OTHER;
    k->ch[0] = static_cast<char>(c);
    k->ch_len = 1;
    k->state = KS_UTF8;
    return KEY_NONE;
}

/* The next byte of a UTF-8 character. */
static key_kind utf8_key(keyreader *k, unsigned char c)
{
    unsigned char lead = static_cast<unsigned char>(k->ch[0]);
    if (!utf8_may_follow(lead, k->ch_len, c)) {
        /* The character is cut short: it is dropped, and the byte counts
         * on its own. */
        k->state = KS_GROUND;
        return ground_key(k, c);
    }
    k->ch[k->ch_len++] = static_cast<char>(c);
    if (k->ch_len < utf8_lead_length(lead))
        return KEY_NONE;
    k->state = KS_GROUND;
    /* U+0080 to U+009F are control characters. */
    if (lead == 0xc2 && c < 0xa0)
        return KEY_OTHER;
    return KEY_CHAR;
}

key_kind key_read(keyreader *k, unsigned char c)
{
    switch (k->state) {
    case KS_GROUND:
        return ground_key(k, c);
    case KS_UTF8:
        return utf8_key(k, c);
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
        if (c == BEL) {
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
