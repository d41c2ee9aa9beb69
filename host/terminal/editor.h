/*
 * editor.h - the line a caller is typing, and what they see of it: the host
 * echoes, so the caller's keys come back as the editor says. The cursor moves
 * inside the line, and the lines typed before come back with the arrows.
 *
 * Layer: terminal
 */
#ifndef HOST_TERMINAL_EDITOR_H
#define HOST_TERMINAL_EDITOR_H

#include "terminal/keys.h"

#include <cstddef>
#include <deque>
#include <string>

/* The longest line a caller can type, in bytes, at a prompt that sets no
 * limit of its own. */
constexpr int MAX_TYPED = 999;

/* How many typed lines the arrows bring back. */
constexpr size_t RECALL_MAX = 20;

enum echo_mode { ECHO_ON, ECHO_OFF, ECHO_MASKED };

struct editor {
    std::string text;
    echo_mode echo;
    size_t limit; /* the longest line the prompt takes, in bytes; 0: MAX_TYPED */
    size_t pos;  /* the cursor: a byte offset into text, at a character's start */
    int recall;  /* finished lines are kept, and the arrows bring them back */
    std::deque<std::string> past; /* the kept lines, oldest first */
    size_t browsing;              /* past.size() when not browsing, else the line shown */
    std::string draft;            /* the line being typed when browsing began */
};

/* Apply one key (for KEY_CHAR, the character the reader holds); what the
 * caller should see goes to echo. Returns 1 when a line is finished: it is
 * then in done, and the editor is empty again. Only lines typed with echo
 * on and recall set are kept, so a password never is. */
int editor_key(editor *e, key_kind k, const keyreader *r, std::string *echo, std::string *done);

/* What the caller sees of the text typed so far: the text, stars, or nothing. */
std::string editor_shown(const editor *e);

/* The characters shown before the cursor. */
size_t editor_cursor(const editor *e);

/* Empty the line, keeping the kept lines and the echo mode. */
void editor_clear(editor *e);

#endif
