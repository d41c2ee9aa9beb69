/*
 * editor.h - the line a caller is typing, and what they see of it: the host
 * echoes, so the caller's keys come back as the editor says.
 *
 * Layer: terminal
 */
#ifndef HOST_TERMINAL_EDITOR_H
#define HOST_TERMINAL_EDITOR_H

#include "terminal/keys.h"

#include <string>

/* The longest line a caller can type, in bytes. */
constexpr int MAX_TYPED = 999;

enum echo_mode { ECHO_ON, ECHO_OFF, ECHO_MASKED };

struct editor {
    std::string text;
    echo_mode echo;
};

/* Apply one key (for KEY_CHAR, the character the reader holds); what the
 * caller should see goes to echo. Returns 1 when a line is finished: it is
 * then in done, and the editor is empty again. */
int editor_key(editor *e, key_kind k, const keyreader *r, std::string *echo, std::string *done);

/* What the caller sees of the text typed so far: the text, stars, or nothing. */
std::string editor_shown(const editor *e);

#endif
