/*
 * keys.h - the key reader: splits the bytes a caller sends into keys, whole
 * escape sequences as one key and every kind of line end as one Enter.
 *
 * Layer: terminal
 */
#ifndef HOST_TERMINAL_KEYS_H
#define HOST_TERMINAL_KEYS_H

/* What a byte from the caller completes. */
enum key_kind {
    KEY_NONE,  /* nothing yet: inside an escape sequence, or a swallowed line end */
    KEY_CHAR,  /* a printable character: ASCII, or a well-formed UTF-8 one */
    KEY_ERASE, /* BS or DEL */
    KEY_KILL,  /* Ctrl-U */
    KEY_ENTER, /* the end of a line */
    KEY_UP,    /* the arrow keys, Home, End and Delete, in their CSI and */
    KEY_DOWN,  /* SS3 forms */
    KEY_LEFT,
    KEY_RIGHT,
    KEY_HOME,
    KEY_END,
    KEY_DELETE,
    KEY_OTHER /* another control character or a whole escape sequence */
};

/* The most parameter bytes of a CSI sequence the reader keeps; a longer one
 * is no editing key. */
constexpr int KEY_PARAMS_MAX = 4;

/* The reader's state between bytes; start it as keyreader{}. */
struct keyreader {
    int state;
    int after_cr;
    int saw_csi; /* set once a CSI came from the caller */
    char ch[4];  /* the character of a KEY_CHAR, or one being read */
    int ch_len;
    char params[KEY_PARAMS_MAX]; /* the CSI sequence's parameters so far */
    int params_len;              /* past KEY_PARAMS_MAX: too long to be a key */
};

/* Take one byte: CR LF, CR NUL, bare CR and bare LF are each one Enter. */
key_kind key_read(keyreader *k, unsigned char c);

#endif
