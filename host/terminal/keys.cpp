/*
 * keys.cpp - the key reader. Control characters and whole escape sequences
 * are keys of their own, which the editor drops, so no caller can put escape
 * codes on another caller's screen. Characters beyond ASCII come as UTF-8:
 * a well-formed sequence is one character, anything else is dropped, and so
 * are the C1 control characters. Only ESC itself starts an escape sequence.
 */
#include "terminal/keys.h"

#include "terminal/utf8.h"

#include <string>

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

/* The key a CSI or SS3 sequence's last byte makes: the cursor keys with no
 * parameter (or a 1), and Home, End and Delete as VT220 numbers them. With a
 * modifier (Ctrl-Up is ESC [ 1 ; 5 A) it is no editing key. */
static key_kind sequence_key(const keyreader *k, unsigned char final)
{
    if (k->params_len > KEY_PARAMS_MAX)
        return KEY_OTHER;
    std::string p(k->params, static_cast<size_t>(k->params_len));
    if (final == '~') {
        if (p == "1" || p == "7")
            return KEY_HOME;
        if (p == "4" || p == "8")
            return KEY_END;
        return p == "3" ? KEY_DELETE : KEY_OTHER;
    }
    if (!p.empty() && p != "1")
        return KEY_OTHER;
    switch (final) {
    case 'A':
        return KEY_UP;
    case 'B':
        return KEY_DOWN;
    case 'C':
        return KEY_RIGHT;
    case 'D':
        return KEY_LEFT;
    case 'H':
        return KEY_HOME;
    case 'F':
        return KEY_END;
    default:
        return KEY_OTHER;
    }
}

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
            k->params_len = 0;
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
        if (c >= 0x20 && c <= 0x3f) {
            if (k->params_len < KEY_PARAMS_MAX)
                k->params[k->params_len] = static_cast<char>(c);
            if (k->params_len <= KEY_PARAMS_MAX)
                k->params_len++;
            return KEY_NONE;
        }
        k->state = KS_GROUND;
        return sequence_key(k, c);
    case KS_SS3:
        if (c < 32)
            break;
        k->state = KS_GROUND;
        k->params_len = 0;
        return sequence_key(k, c);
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
